/*
 * Turns a job's text into a checked LightJob and does the pixel arithmetic on its pictures. `read`
 * parses the text and takes the keys in a fixed order, returning at the first that fails, so a
 * caller gets either a complete job or one message. Paths go through `inside`, which works on the
 * path's text and does not look at the disk. "out" is settled before the views, because their
 * files are placed against its parent folder. `sample` and `compare` depend only on the pictures
 * given and check the buffer lengths before they index.
 */
#include "dev/light_job.h"

#include <algorithm>
#include <cmath>

#include "platform/json_in.h"

namespace kiv {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The type is tested first because `get<double>` throws on a value that is not a number. Integers
// pass as well as fractions.
bool finite_number(const json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

// n finite numbers; none otherwise.
template <std::size_t N>
std::optional<std::array<double, N>> numbers(const json& v) {
  if (!v.is_array() || v.size() != N) return std::nullopt;
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    if (!finite_number(v[i])) return std::nullopt;
    out[i] = v[i].get<double>();
  }
  return out;
}

// A camera: six numbers whose position is not its target.
std::optional<std::array<double, 6>> camera_of(const json& v) {
  auto c = numbers<6>(v);
  if (!c) return std::nullopt;
  // The look direction is later made by normalizing target minus position, which needs some
  // length. Six zeros give a distance of 0 and are turned away.
  const double d = std::hypot((*c)[3] - (*c)[0], (*c)[4] - (*c)[1], (*c)[5] - (*c)[2]);
  if (!(d > 1e-6)) return std::nullopt;
  return c;
}

// The pointer leads into `object`, so it is good only while that object lives unchanged. A key
// holding JSON null still gives a pointer, which is why optional keys test `is_null` separately.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The lexical form of a path, for comparing where it lies.
fs::path plain(const fs::path& p) { return p.lexically_normal(); }

// Compares part by part, not by characters. Against /job/out, the path /job/out/a lies inside,
// /job/outer/a fails at "outer", and /job/out itself fails because no part is left over.
bool lies_in(const fs::path& path, const fs::path& folder) {
  const fs::path f = plain(folder), p = plain(path);
  auto a = f.begin(), b = p.begin();
  for (; a != f.end(); ++a, ++b) {
    if (a->empty()) continue;  // a trailing separator
    if (b == p.end() || *a != *b) return false;
  }
  return b != p.end();
}

// The weights add up to 1, so the result keeps the 0 to 255 scale of the bytes: white gives 255.
// They are applied to the stored values as they are.
double luminance(const std::uint8_t* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; }

}  // namespace

std::optional<fs::path> LightJob::inside(const fs::path& folder, std::string_view text) {
  // JSON text can carry a NUL character, and system calls that take C strings would end the name
  // there.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  // The prefix gets endings such as ".png" appended, so "pics/" would name a file called just
  // ".png" in that folder.
  const char last = text.back();
  if (last == '/' || last == '\\') return std::nullopt;
  const fs::path given(text);
  // This has to look at the parts as given: normalizing folds ".." away, so "a/../b" would arrive
  // as "b". It is refused even where the folded path would stay inside.
  for (const auto& part : given)
    if (part == "..") return std::nullopt;
  const fs::path whole = given.is_absolute() ? given : folder / given;
  // Relative and absolute texts take the same test. For the folder /job, "pics/a" becomes
  // /job/pics/a and passes, while /other/a fails at its second part.
  if (!lies_in(whole, folder)) return std::nullopt;
  return plain(whole);
}

std::variant<LightJob, std::string> LightJob::read(std::string_view text, const fs::path& folder) {
  if (text.size() > MOST_FILE) return std::string("the job file is larger than 64 MiB");
  json_in::Refusal why = json_in::Refusal::none;
  auto parsed = json_in::parse(text, {json_in::MAX_DEPTH, MOST_FILE}, &why);
  // A plain syntax error gets the bare message; any other refusal adds its description in
  // brackets.
  if (!parsed)
    return std::string("the job file is not JSON") +
           (why == json_in::Refusal::malformed ? "" : std::string(" (") + json_in::describe(why) + ")");
  const json& j = *parsed;
  if (!j.is_object()) return std::string("the job file is not a JSON object");

  LightJob job;
  const json* host = member(j, "host");
  if (!host || !host->is_string() || host->get<std::string>().empty())
    return std::string("\"host\" must be the content server's address");
  job.host = host->get<std::string>();

  const json* size = member(j, "size");
  auto wh = size ? numbers<2>(*size) : std::nullopt;
  // The empty case must come first, since the later conditions dereference `wh`. Whole numbers are
  // judged by value, so 640.0 passes and 640.5 does not. The range is tested while the sides are
  // still doubles, because converting a double too large for int is undefined.
  if (!wh || (*wh)[0] != std::floor((*wh)[0]) || (*wh)[1] != std::floor((*wh)[1]) || (*wh)[0] < LEAST_SIDE ||
      (*wh)[1] < LEAST_SIDE || (*wh)[0] > MOST_SIDE || (*wh)[1] > MOST_SIDE)
    return "\"size\" must be [width, height], whole numbers from " + std::to_string(LEAST_SIDE) + " to " +
           std::to_string(MOST_SIDE);
  job.width = int((*wh)[0]);
  job.height = int((*wh)[1]);

  // A null is refused here, unlike for "roofs" and "views": the default comes only from leaving
  // the key out.
  if (const json* fov = member(j, "fov")) {
    if (!finite_number(*fov) || fov->get<double>() <= 1 || fov->get<double>() >= 179)
      return std::string("\"fov\" must be a number of degrees between 1 and 179");
    job.fov = fov->get<double>();
  }
  const json* cam = member(j, "camera");
  auto c = cam ? camera_of(*cam) : std::nullopt;
  if (!c)
    return std::string("\"camera\" must be [x, y, z, target x, y, z] with the target apart from the camera");
  job.camera = *c;

  if (const json* roofs = member(j, "roofs"); roofs && !roofs->is_null()) {
    if (!roofs->is_object()) return std::string("\"roofs\" must be an object");
    job.roofs = *roofs;
  }
  // Only the outer shape is checked, a list here and an object for "roofs". The contents are
  // handed on as they are when the job runs.
  const json* ops = member(j, "ops");
  if (!ops || !ops->is_array()) return std::string("\"ops\" must be a list of replication ops");
  job.ops = *ops;

  const json* out = member(j, "out");
  std::optional<fs::path> where =
      out && out->is_string() ? inside(folder, out->get<std::string>()) : std::nullopt;
  if (!where) return std::string("\"out\" must be a file name prefix inside the job file's folder");
  job.out = *where;
  // With the folder /job and "out" as "night/a", this is /job/night, so a view's file "b" becomes
  // /job/night/b and an absolute /job/b is refused.
  const fs::path results = job.out.parent_path();

  const json* points = member(j, "points");
  if (!points || !points->is_object()) return std::string("\"points\" must be an object of name -> [x, y]");
  if (points->size() > MOST_POINTS) return "more than " + std::to_string(MOST_POINTS) + " points";
  // The name "views" is reserved because point colours and the views' numbers are written into one
  // result object, where the two would collide. Positions are not held to the picture's size;
  // `sample` deals with points outside it.
  for (const auto& [name, at] : points->items()) {
    auto xy = numbers<2>(at);
    if (!xy || name == "views") return "point \"" + name + "\" must be [x, y] (and not be named views)";
    job.points.emplace_back(name, *xy);
  }

  if (const json* views = member(j, "views"); views && !views->is_null()) {
    if (!views->is_array()) return std::string("\"views\" must be a list");
    if (views->size() > MOST_VIEWS) return "more than " + std::to_string(MOST_VIEWS) + " views";
    for (std::size_t i = 0; i < views->size(); ++i) {
      const json& v = (*views)[i];
      const std::string at = "view " + std::to_string(i + 1);
      if (!v.is_object()) return at + " must be an object";
      View view;
      const json* name = member(v, "name");
      if (!name || !name->is_string() || name->get<std::string>().empty()) return at + " needs a \"name\"";
      view.name = name->get<std::string>();
      if (const json* vops = member(v, "ops"); vops && !vops->is_null()) {
        if (!vops->is_array()) return at + ": \"ops\" must be a list";
        view.ops = *vops;
      }
      const json* vcam = member(v, "camera");
      auto vc = vcam ? camera_of(*vcam) : std::nullopt;
      if (!vc)
        return at + ": \"camera\" must be [x, y, z, target x, y, z] with the target apart from the camera";
      view.camera = *vc;
      if (const json* rest = member(v, "rest"); rest && !rest->is_null()) {
        if (!finite_number(*rest) || rest->get<double>() < 0 || rest->get<double>() > MOST_REST)
          return at + ": \"rest\" must be seconds from 0 to " + std::to_string(int(MOST_REST));
        view.rest = rest->get<double>();
      }
      const json* file = member(v, "file");
      std::optional<fs::path> prefix =
          file && file->is_string() ? inside(results, file->get<std::string>()) : std::nullopt;
      if (!prefix) return at + ": \"file\" must be a file name prefix inside the output folder";
      view.file = *prefix;
      job.views.push_back(std::move(view));
    }
  }
  return job;
}

std::array<int, 3> LightJob::sample(const Image& picture, double x, double y) {
  // Halves round away from zero: x = 10.5 gives column 11, and with SQUARE / 2 being 2 the square
  // covers columns 9 to 13.
  const long cx = std::lround(x), cy = std::lround(y);
  const int ch = picture.channels;
  double sum[3] = {0, 0, 0};
  int n = 0;
  if (ch >= 3 &&
      picture.pixels.size() >= std::size_t(picture.width) * std::size_t(picture.height) * std::size_t(ch))
    for (long py = cy - SQUARE / 2; py <= cy + SQUARE / 2; ++py)
      for (long px = cx - SQUARE / 2; px <= cx + SQUARE / 2; ++px) {
        // Pixels outside are left out of the count too, so an edge does not darken the mean: round
        // (0, 0), 9 of the 25 pixels are averaged.
        if (px < 0 || py < 0 || px >= picture.width || py >= picture.height) continue;
        const std::uint8_t* p =
            &picture
                 .pixels[(std::size_t(py) * std::size_t(picture.width) + std::size_t(px)) * std::size_t(ch)];
        for (int k = 0; k < 3; ++k) sum[k] += p[k];
        ++n;
      }
  // With nothing counted, from a point far outside or a buffer too short, this divides zero sums
  // by 1 and gives black.
  const double d = std::max(n, 1);
  return {int(std::lround(sum[0] / d)), int(std::lround(sum[1] / d)), int(std::lround(sum[2] / d))};
}

std::optional<std::array<double, 3>> LightJob::compare(const Image& ours, const Image& studio) {
  if (ours.width != studio.width || ours.height != studio.height || ours.channels < 3 || studio.channels < 3)
    return std::nullopt;
  const auto at = [](const Image& im, int x, int y) {
    return &im.pixels[(std::size_t(y) * std::size_t(im.width) + std::size_t(x)) * std::size_t(im.channels)];
  };
  // `at` does no checking of its own, so both buffers must be known to hold every pixel before the
  // loop.
  if (ours.pixels.size() < std::size_t(ours.width) * std::size_t(ours.height) * std::size_t(ours.channels) ||
      studio.pixels.size() <
          std::size_t(studio.width) * std::size_t(studio.height) * std::size_t(studio.channels))
    return std::nullopt;
  double diff = 0, ref = 0, own = 0;
  int n = 0;
  // A 32 × 32 picture has one grid point, (10, 20). A 320 × 240 one has columns 10 to 298 and rows
  // 20 to 212, which is 13 × 9 = 117 points.
  for (int y = GRID_Y; y < ours.height - GRID_END; y += GRID)
    for (int x = GRID_X; x < ours.width - GRID_END; x += GRID) {
      const std::uint8_t* a = at(ours, x, y);
      const std::uint8_t* b = at(studio, x, y);
      const double dr = (a[0] - b[0]) / 255.0, dg = (a[1] - b[1]) / 255.0, db = (a[2] - b[2]) / 255.0;
      // The distance is brought back to the byte scale: a pixel off by 3 in red and 4 in green
      // adds 5.
      diff += std::sqrt(dr * dr + dg * dg + db * db) * 255;
      ref += luminance(b);
      own += luminance(a);
      ++n;
    }
  if (n == 0) return std::nullopt;
  return std::array<double, 3>{diff / n, ref / n, own / n};
}

}  // namespace kiv
