/*
 * Keeps a volume of sky-openness bytes, answers single points from it and uploads the part around
 * the camera as a 3D texture for shaders. take decodes a map record into shared data and raises a
 * generation number. process notices a moved camera or a new generation, cuts the window on a
 * worker and uploads it once the coroutine resumes. start has to have added the global parameters
 * before the others set them.
 */
#include "world/seen.h"

#include <algorithm>
#include <cmath>

#include "assets.h"
#include "platform/camera.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "platform/task.h"
#include "world/mirror.h"
#include "world/map_head.h"

// Last: zlib defines FAR, a name the content layer uses.
#include <zlib.h>

namespace kiv {

using nlohmann::json;

namespace {

// Inflates to exactly `size` bytes; window bits 15 + 32 read a zlib or gzip wrapper, -15 raw data.
bool inflate_to(const std::vector<std::uint8_t>& in, std::size_t size, int window, std::vector<std::uint8_t>& out) {
  // The whole output has to fit in one call: a longer stream does not reach its end, and a shorter
  // one fails the total_out test.
  out.assign(size, 0);
  z_stream zs{};
  if (inflateInit2(&zs, window) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = uInt(in.size());
  zs.next_out = out.data();
  zs.avail_out = uInt(size);
  int rc = inflate(&zs, Z_FINISH);
  const bool ok = rc == Z_STREAM_END && zs.total_out == size;
  inflateEnd(&zs);
  return ok;
}

// Rounds toward minus infinity for positive b: -1 / 16 gives -1, -16 gives -1 and -17 gives -2.
// Plain division would put -1 into chunk 0.
int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

Seen::Seen(RenderServer* rs) : Node("Seen"), rs_(rs) {
  set_process(true);
  nodes_.push_back(this);
}

// take walks this list, so a node must leave it before it is gone.
Seen::~Seen() { std::erase(nodes_, this); }

void Seen::start(RenderServer* rs) {
  // Once per render server: its parameters, once added, tell.
  if (!rs || !std::holds_alternative<std::monostate>(rs->global_param("sky_from"))) return;
  rs->global_param_add("sky_seen", ValueType::sampler3d, TextureId::none);
  // The fourth component stays 0 until process has uploaded a window and sets it to 1; take
  // returns it to 0.
  rs->global_param_add("sky_from", ValueType::vec4, Float4{});
  rs->global_param_add("sky_fill", ValueType::vec3, Vec3{});
  rs->global_param_add("sky_air", ValueType::vec4, Float4{});
  rs->global_param_add("sky_edge", ValueType::vec4, Float4{});
  rs->global_param_add("sky_glare", ValueType::vec4, Float4{});
  rs->global_param_add("plates", ValueType::sampler2d, TextureId::none);
  rs->global_param_add("plates_n", ValueType::int_, 0);
  rs->global_param_add("sky_shine", ValueType::float_, 1.0f);
  rs->global_param_add("sky_sun", ValueType::vec3, Vec3{0, 1, 0});
  // The indoor reflections' plates and their mix.
  Mirror::start(rs);
}

bool Seen::take(const json& record) {
  // The old volume goes first, so a refused record leaves none and light answers 1 everywhere.
  data_.reset();
  ++generation_;
  for (Seen* n : nodes_) {
    n->at.reset();
    if (n->rs_) n->rs_->global_param_set("sky_from", Float4{});
  }
  // A record that is no object means the map has no volume, which counts as success.
  if (!record.is_object()) return true;
  auto fail = [](const std::string& why) {
    log::warning("MAP the sky-openness volume is not used: " + why);
    return false;
  };
  if (!record.contains("z") || !record["z"].is_string()) return fail("\"z\" is not a text");
  if (!record.contains("bytes") || !record["bytes"].is_number()) return fail("\"bytes\" is not a number");
  const double bytes = record["bytes"].get<double>();
  // Checked before the cast below, since converting a negative, huge or non-finite double to an
  // integer is undefined.
  if (!std::isfinite(bytes) || bytes < 0 || bytes > double(MOST_BYTES) || bytes != std::floor(bytes))
    return fail("\"bytes\" is not a size up to " + std::to_string(MOST_BYTES));
  const std::size_t size = std::size_t(bytes);
  if (!record.contains("at") || !record["at"].is_array() || record["at"].size() % 3 != 0)
    return fail("\"at\" is not a list of coordinate triples");
  const json& at = record["at"];
  const std::size_t chunks = at.size() / 3;
  // Guarantees every chunk a whole block inside the data; light indexes the bytes without a
  // further check and relies on this.
  if (chunks * CHUNK > size) return fail("\"at\" names more chunks than the data holds");
  auto d = std::make_shared<Data>();
  for (std::size_t i = 0; i < chunks; ++i) {
    std::array<int, 3> c{};
    for (int k = 0; k < 3; ++k) {
      const json& v = at[i * 3 + std::size_t(k)];
      if (!v.is_number()) return fail("a chunk coordinate is not a number");
      const double x = v.get<double>();
      if (!std::isfinite(x) || x != std::floor(x) || std::fabs(x) > 1.0e6) return fail("a chunk coordinate is not a whole number");
      c[std::size_t(k)] = int(x);
    }
    // Blocks lie in the order of the list. When a coordinate appears twice, the later block wins.
    d->chunks[c] = i * CHUNK;
  }
  const std::vector<std::uint8_t> packed = base64_bytes(record["z"].get<std::string>());
  // Tries a zlib or gzip wrapper first, then raw deflate; the second try refills the output from
  // scratch.
  if (!inflate_to(packed, size, 15 + 32, d->bytes) && !inflate_to(packed, size, -15, d->bytes))
    return fail("its data does not inflate to " + std::to_string(size) + " bytes");
  // Published only when complete, as each failure above returns earlier.
  data_ = std::move(d);
  return true;
}

// Bytes up to 15 give 0 and from 194 on give 1; between them the curve rises quickly and then
// flattens, so t = 0.5 already gives 0.75.
float Seen::openness(std::uint8_t b) {
  const float t = std::clamp(float(b) / 178.5f - 0.086f, 0.0f, 1.0f);
  const float v = 1 - t;
  return 1 - v * v;
}

float Seen::light(Vec3 p) {
  // This copy of the pointer keeps the volume alive for the whole call. Points without data count
  // as fully open.
  const auto d = data_;
  if (!d) return 1;
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return 1;
  constexpr float kFar = 1.0e8f;
  // Keeps the casts to int below in range.
  if (std::fabs(p.x) > kFar || std::fabs(p.y) > kFar || std::fabs(p.z) > kFar) return 1;
  // Voxels are 4 units wide, 16 to a chunk side. x = -10 lies in voxel -3, chunk -1, at place -3 +
  // 16 = 13 within it.
  const int vx = int(std::floor(p.x / 4)), vy = int(std::floor(p.y / 4)), vz = int(std::floor(p.z / 4));
  const std::array<int, 3> c{floor_div(vx, 16), floor_div(vy, 16), floor_div(vz, 16)};
  auto it = d->chunks.find(c);
  if (it == d->chunks.end()) return 1;
  const int x = vx - c[0] * 16, y = vy - c[1] * 16, z = vz - c[2] * 16;
  return openness(d->bytes[it->second + std::size_t((y * 16 + z) * 16 + x)]);
}

// The window's low corner, counted in chunks. The offsets must equal those in process, which
// measures the drift from this corner.
std::array<int, 3> Seen::wanted(Vec3 eye) {
  const Vec3 p = eye * (1.0f / STEP);
  return {int(std::round(p.x - 4)), int(std::round(p.y - 1.5f)), int(std::round(p.z - 4))};
}

std::vector<std::uint8_t> Seen::slice(const std::map<std::array<int, 3>, std::size_t>& chunks,
                                      const std::vector<std::uint8_t>& bytes, std::array<int, 3> at) {
  constexpr int kSide = W * 16, kDeep = H * 16;
  // Filled with 255, which openness maps to 1, so chunks without data look open here just as they
  // do in light.
  std::vector<std::uint8_t> out(std::size_t(kSide) * kSide * kDeep, 255);
  for (int y = 0; y < kDeep; ++y)
    for (int z = 0; z < kSide; ++z)
      for (int cx = 0; cx < W; ++cx) {
        auto it = chunks.find({at[0] + cx, at[1] + y / 16, at[2] + z / 16});
        if (it == chunks.end()) continue;
        const std::size_t from = it->second + std::size_t(((y % 16) * 16 + z % 16) * 16);
        if (from + 16 > bytes.size()) continue;
        // Copies a run of 16 along x, the fastest axis; z comes next and y last, in the chunk data
        // and the output alike.
        std::copy_n(bytes.begin() + std::ptrdiff_t(from), 16,
                    out.begin() + std::ptrdiff_t((std::size_t(y) * kSide + z) * kSide + std::size_t(cx) * 16));
      }
  return out;
}

void Seen::process(double) {
  const auto d = data_;
  if (!rs_ || !d || busy) return;
  const Camera* cam = camera ? camera : rs_->viewport_camera(rs_->main_viewport());
  if (!cam) return;
  const Vec3 eye = cam->position();
  if (!std::isfinite(eye.x) || !std::isfinite(eye.y) || !std::isfinite(eye.z)) return;
  const Vec3 p = eye * (1.0f / STEP) - Vec3{4, 1.5f, 4};
  // The corner rounds at 0.5 but moves only at a drift of 0.8, so a camera swaying over a boundary
  // does not rebuild each time. From corner 6 it moves to 7 at 6.8, and back only at 6.2.
  if (at && seen_generation_ == generation_ && std::fabs(p.x - float((*at)[0])) < 0.8f &&
      std::fabs(p.y - float((*at)[1])) < 0.8f && std::fabs(p.z - float((*at)[2])) < 0.8f)
    return;
  busy = true;
  const std::uint64_t gen = generation_;
  const std::array<int, 3> want = wanted(eye);
  auto out = std::make_shared<std::vector<std::uint8_t>>();
  std::weak_ptr<char> alive = alive_;
  // Holds the volume by shared pointer, so take may drop it while the worker still reads.
  std::function<void()> run = [d, want, out] { *out = slice(d->chunks, d->bytes, want); };
  // Captures nothing: the coroutine outlives this lambda object, and only parameters are copied
  // into its frame.
  auto job = [](Seen* self, std::weak_ptr<char> alive, std::function<void()> run, std::uint64_t gen,
                std::array<int, 3> want, std::shared_ptr<std::vector<std::uint8_t>> out) -> Task<void> {
    co_await Assets::work(std::move(run), {}, self, "J22");
    // The node may have been destroyed during the wait, so this test has to precede any use of
    // `self`.
    if (alive.expired()) co_return;
    // Cleared before the generation test; otherwise a dropped result would leave the node busy for
    // good.
    self->busy = false;
    // The slice belongs to a volume that take has since replaced. `at` is still reset, so a later
    // process call cuts a new one.
    if (gen != generation_) co_return;
    TextureData t;
    t.type = TextureType::k3d;
    t.format = TextureFormat::r8;
    t.srgb = false;
    t.repeat = false;
    t.width = W * 16;
    // Height is z and depth is y, following the order in which slice writes.
    t.height = W * 16;
    t.depth = H * 16;
    t.levels.push_back(std::move(*out));
    // Created once and then updated in place, so "sky_seen" keeps naming the same texture.
    if (!self->made) {
      self->texture = self->rs_->texture_create(std::move(t));
      self->made = self->texture != TextureId::none;
      self->rs_->global_param_set("sky_seen", self->texture);
    } else {
      self->rs_->texture_update(self->texture, std::move(t));
    }
    self->at = want;
    self->seen_generation_ = gen;
    // Set after the upload, so the corner, here in map units, is not announced before the texture
    // that matches it.
    self->rs_->global_param_set("sky_from", Float4{float(STEP * want[0]), float(STEP * want[1]), float(STEP * want[2]), 1});
  };
  spawn(job(this, alive, std::move(run), gen, want, out), this);
}

}  // namespace kiv
