/*
 * Gathers what differs when the client runs on a phone: start arguments, memory notes, smaller
 * pictures, quality tiers, position reports and the map's picture arrays. Most functions work only
 * on their arguments. The state that lasts is `n`, which paces send, and `pictures`, a running
 * byte total by which shrink chooses ever smaller edges. pictures_of is a coroutine that fetches,
 * decodes and uploads one file after another.
 */
#include "phone.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "assets.h"
#include "build_info.h"
#include "launch/account.h"
#include "main_node.h"
#include "phone_pictures.h"
#include "place/game_vm.h"
#include "platform/engine.h"
#include "platform/image.h"
#include "platform/log.h"
#include "platform/node.h"
#include "platform/render_server.h"
#include "world/cell_pictures.h"
#include "world/env.h"
#include "world/world.h"

namespace kiv {

Main* Phone::main = nullptr;
long long Phone::n = 0;
std::atomic<long long> Phone::pictures{0};

// A size below 1 or a table that is not n*n*n*3 floats gives a texture without levels, so callers
// can tell failure by the empty list.
TextureData Phone::small(std::span<const float> rgb, int n) {
  TextureData t;
  t.type = TextureType::k3d;
  t.format = TextureFormat::rgba8;
  t.srgb = false;  // the table holds encoded colours already: sampled as they are
  t.repeat = false;
  t.width = t.height = t.depth = std::max(n, 0);
  const std::size_t texels = n > 0 ? std::size_t(n) * std::size_t(n) * std::size_t(n) : 0;
  if (texels == 0 || rgb.size() != texels * 3) return t;
  std::vector<std::uint8_t> bytes(texels * 4);
  for (std::size_t i = 0; i < texels; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      const float v = rgb[i * 3 + c];
      // The test `v > 0` is false for NaN as well, which therefore becomes 0. 0.5 gives 127.5 and
      // rounds to 128.
      bytes[i * 4 + c] = v > 0 ? std::uint8_t(std::lround(std::min(v, 1.0f) * 255.0f)) : std::uint8_t(0);
    }
    bytes[i * 4 + 3] = 255;
  }
  t.levels.push_back(std::move(bytes));
  return t;
}

bool Phone::here() {
  // Read once; changing the environment later has no effect.
  static const bool phone = std::getenv("KIV_PHONE") != nullptr;
  return phone;
}

std::string Phone::saved_server(std::string_view saved, std::string_view packaged) {
  if (packaged == build::default_hub()) {
    std::string c = Account::clean(saved);
    // Compares the cleaned form, but a saved address that is kept is returned just as it was
    // saved.
    if (c == "http://127.0.0.1:7800" || c == "http://localhost:7800") return std::string(packaged);
  }
  return std::string(saved);
}

std::vector<std::string> Phone::args() {
#if defined(__ANDROID__)
  return read_args(ARGS_FILE, build::version() != "dev");
#else
  return {};
#endif
}

std::vector<std::string> Phone::read_args(const std::filesystem::path& file, bool published) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return {};
  // Checked before opening, so an oversized file is never read into memory.
  if (size > ARGS_MOST) {
    log::warning("the argument file is larger than " + std::to_string(ARGS_MOST) + " bytes: not read");
    return {};
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // One argument a line: a trailing carriage return is cut and empty lines are dropped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  if (!published) return lines;
  // Any app may write the file, so in a published build it cannot send the player elsewhere.
  auto names_address = [](std::string_view a) {
    // Matches the key alone or followed by '=', so a longer option that merely starts with "--hub"
    // passes.
    for (std::string_view key : {"--server", "--hub", "--channel"})
      if (a == key || (a.size() > key.size() && a.substr(0, key.size()) == key && a[key.size()] == '='))
        return true;
    return false;
  };
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (names_address(lines[i])) {
      // A following line that starts with "--" is an option of its own and stays. The lines
      // "--hub", "x", "--fast" leave only "--fast".
      if (i + 1 < lines.size() && lines[i + 1].rfind("--", 0) != 0) ++i;  // and its value
      log::warning("the argument file may not set " + lines[i].substr(0, lines[i].find('=')) + ": dropped");
      continue;
    }
    out.push_back(lines[i]);
  }
  return out;
}

bool Phone::walks(const Main& m) {
  // A missing option reads as empty: without "sim" the answer is false, while a missing "walk"
  // does not stand in the way.
  auto opt = [&](const char* k) {
    auto it = m.opt.find(k);
    return it == m.opt.end() ? std::string() : it->second;
  };
  return m.placed && m.phys && opt("sim") == "self" && opt("walk") != "sim" && m.vm && m.vm->mode == "core" &&
         m.vm->why.empty();
}

void Phone::send(Main& m) {
  // Counts every call, also those that send nothing, so the rhythm does not depend on whether the
  // player walks.
  ++n;
  if (n % EVERY != 0 || !m.vm || !m.vm->walks()) return;
  EntPtr me = m.me();
  if (!me || !m.mine(*me) || me->on != 0 || me->seat != 0) return;
  nlohmann::json st = nlohmann::json::array();
  // Rounds to four decimals, 1.23456 to 1.2346, which keeps the message short.
  for (double x : m.vm->walked.v) st.push_back(std::round(x * 10000) / 10000);
  m.say({{"t", "st"},
         {"ts", m.now()},
         {"e", nlohmann::json::array({nlohmann::json::array({me->id, me->ver, st})})}});
}

long long Phone::status_mib(std::initializer_list<std::string_view> labels) {
  std::ifstream in("/proc/self/status");
  if (!in) return -1;
  // Files under /proc report no useful size, so a fixed 8192 bytes are asked for and the text is
  // cut to what came. A label beyond that, or absent, adds nothing.
  std::string text(8192, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  long long mb = 0;
  for (std::string_view label : labels)
    if (auto at = text.find(label); at != std::string::npos)
      mb += std::strtoll(text.c_str() + at + label.size(), nullptr, 10) >> 10;
  return mb;
}

void Phone::note(std::string_view what) {
  if (!here()) return;
  const long long mb = status_mib({"VmRSS:", "VmSwap:"});
  if (mb < 0) return;
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.3f", Main::ms() / 1000.0);
  log::print("MEM " + std::string(what) + ": " + std::to_string(mb) + " MB, " + secs + " s");
}

int Phone::edge_for(long long total) {
  constexpr long long MIB = 1LL << 20;
  // The limits belong to the smaller edge: exactly 100 MiB already gives 256, and exactly 250 MiB
  // gives 128.
  return total < 100 * MIB ? 512 : total < 250 * MIB ? 256 : 128;
}

void Phone::shrink(Image& image) {
  if (image.width <= 0 || image.height <= 0) return;
  const int edge = edge_for(pictures.load());
  const double k = double(edge) / std::max(image.width, image.height);
  if (k < 1) {
    const int w = std::max(int(image.width * k), 1), h = std::max(int(image.height * k), 1);
    Image scaled = ImageCodec::resize(image, w, h);
    if (!scaled.pixels.empty()) image = std::move(scaled);
  }
  // Adds 16/3 bytes a pixel, four and a third more: 512x256 adds 699050.
  pictures += static_cast<long long>(image.width) * image.height * 16 / 3;
}

// Without '/' and a leading point, a name stays a single plain entry under the folder it is joined
// to. The cast is needed because isalnum is undefined for negative values.
bool Phone::picture_name_ok(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

PhoneTuning Phone::tuning(int level) {
  PhoneTuning t;
  // Integer division makes steps of three: levels 0 to 2 give tier 0, 3 to 5 tier 1, 6 to 8 tier 2
  // and 9 tier 3. The clamp holds other levels to the nearest tier. Tier 0 keeps the defaults of
  // PhoneTuning.
  t.tier = std::clamp(level * 3 / 9, 0, 3);
  switch (t.tier) {
    case 0:
      break;
    case 1:
      t.shadow_distance = 100;
      t.atlas = 1536;
      t.lod = 2.5f;
      t.reach = 0.5f;
      break;
    case 2:
      t.glow = true;
      t.msaa = Msaa::x2;
      t.cascades = 2;
      t.shadow_distance = 160;
      t.atlas = 2048;
      t.soft = SoftShadows::very_low;
      t.lod = 1.5f;
      t.reach = 0.75f;
      break;
    default:
      t.glow = true;
      t.msaa = Msaa::x2;
      t.cascades = 2;
      t.shadow_distance = 220;
      t.atlas = 3072;
      t.soft = SoftShadows::very_low;
      t.lod = 1.0f;
      t.reach = 1.0f;
      break;
  }
  return t;
}

void Phone::tune(Main& m, int level) {
  const PhoneTuning t = tuning(level);
  if (RenderServer* rs = Engine::render()) {
    // Starts from the current quality, so the fields not set here keep their values.
    ViewQuality q = rs->viewport_quality(rs->main_viewport());
    q.fxaa = false;
    q.glow = t.glow;
    q.msaa = t.msaa;
    q.lod_threshold = t.lod;
    rs->viewport_set_quality(rs->main_viewport(), q);
    rs->set_shadow_quality({t.atlas, true, t.soft});
  }
  // Nothing is remembered for later: a world made after this call needs another one.
  if (!m.world) return;
  m.world->see(t.reach);
  if (Env* env = m.world->environment()) {
    env->occlusion(env->ao_strength, false);
    env->shadows(t.shadow_distance, t.cascades, 0.22f, t.cascades > 1);
  }
}

// Lists the tree parents first, with an explicit stack instead of recursion. Children are pushed
// in reverse so that the first is popped first: A with children B and C, where B holds D, gives A,
// B, D, C. The pointers are borrowed from the tree.
std::vector<Node*> Phone::all(Node& main) {
  std::vector<Node*> out;
  std::vector<Node*> stack{&main};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    out.push_back(n);
    const auto& kids = n->children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(it->get());
  }
  return out;
}

namespace {

struct PictureJob {
  std::string bytes;
  int count = 0, edge = 0, format = 0;
  TextureData array;
};

// Clamps before narrowing, so a huge number cannot wrap into a plausible one: 5000000000 becomes
// 1048576. Anything that is no integer gives -1.
int whole(const nlohmann::json& v) {
  return v.is_number_integer() ? static_cast<int>(std::clamp<long long>(v.get<long long>(), -1, 1 << 20))
                               : -1;
}

}  // namespace

// Answers one id for each row, `none` where a row fails, so positions match the index. The index
// is taken by value because `rows` points into it across the waits.
Task<std::vector<TextureId>> Phone::pictures_of(nlohmann::json index, RenderServer* rs) {
  std::vector<TextureId> out;
  const nlohmann::json* rows = index.is_object() ? &index["pictures"] : nullptr;
  if (!rows || !rows->is_array()) co_return out;
  // A GPU without BC7 gets those layers decoded to plain pixels.
  RenderServer* to = rs ? rs : Engine::render();
  const bool takes_bc7 = to && to->supports(TextureFormat::bc7);
  for (const nlohmann::json& row : *rows) {
    auto job = std::make_shared<PictureJob>();
    std::string name;
    // A malformed row leaves the name empty, which the name check below then refuses.
    if (row.is_array() && row.size() >= 4 && row[0].is_string()) {
      name = row[0].get<std::string>();
      job->count = whole(row[1]);
      job->edge = whole(row[2]);
      job->format = whole(row[3]);
    }
    if (picture_name_ok(name)) {
      std::string path = "/phone/" + name;
      job->bytes = co_await Assets::file(std::move(path));
    } else {
      log::warning("a phone map picture file with a name that is no plain file name is not fetched");
      out.push_back(TextureId::none);
      continue;
    }
    // A file that did not come gives no array rather than one of blank layers, which the
    // surfaces would draw black or not at all.
    if (job->bytes.empty()) {
      log::warning("MAP phone pictures " + name + " could not be fetched");
      out.push_back(TextureId::none);
      continue;
    }
    if (!PhonePictures::fits(job->count, job->edge, job->format))
      log::warning("MAP phone pictures " + name + " have numbers no picture can have");
    else if (!PhonePictures::whole(job->bytes.size(), job->count, job->edge, job->format))
      log::warning("MAP phone pictures " + name + " are not " + std::to_string(job->count) +
                   " whole layers; what is missing stays transparent");
    // The job is shared, so the function and this coroutine both keep it alive.
    std::function<void()> fn = [job, takes_bc7] {
      std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(job->bytes.data()),
                                      job->bytes.size());
      auto layers = PhonePictures::layers(b, job->count, job->edge, job->format);
      // Swapping with a temporary frees the file's bytes before the array is built; clear() would
      // keep the memory.
      std::string().swap(job->bytes);
      job->array = PhonePictures::array(layers, job->edge, job->format);
      job->array = CellPictures::drawable(std::move(job->array), takes_bc7).value_or(TextureData{});
    };
    std::string label = "pictures";
    co_await Assets::work(std::move(fn), nullptr, nullptr, std::move(label));
    // Asked for again, as the engine's render server may have changed during the waits.
    to = rs ? rs : Engine::render();
    TextureId made = TextureId::none;
    if (to && !job->array.levels.empty()) {
      if (!to->supports(job->array.format))
        log::warning("MAP phone pictures " + name + " are in a format this GPU cannot draw");
      else
        made = to->texture_create(std::move(job->array));
    }
    out.push_back(made);
  }
  co_return out;
}

}  // namespace kiv
