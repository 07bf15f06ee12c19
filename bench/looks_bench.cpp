// Frame time of the whole client joined to kiv-testserver's sample town, at quality levels 1, 5
// and 10, drawn through the GL backend offscreen at the client's window size (1280 × 720): the
// main node with its interface (the top bar, the chat, the name tags), the town with the
// reflections' captures as each level has them, a few of the server's bots walking across the
// plaza and the own character, all over a real loopback session. A frame is what the client's
// loop does: the scene tree's frame with the time since the last frame began, then the draw,
// waited for to its end (the picture read back). The quality is pinned ("quality" the level,
// "resolution" 100, so the adaptive scale and level stay put) and so is the camera (the free
// camera held at one view), so that every frame draws the same thing.
//
// Beside each level, its floor: the same client joined to a place of one part (the plaza's slab
// the character stands on), at the same level and view, with no bots; half its frames right
// before the level's and half right after, so that a machine whose load drifts moves both alike.
// Figures are medians of their frames after warm-up frames, so that one slow frame (a shader
// built, the machine busy for a moment) moves neither the frame nor its floor.
//
// KIV_LOOKS_SHOTS=DIR writes one frame of each level and of its floor there as PNG files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/insets.h"
#include "core/settings.h"
#include "core/ui.h"
#include "dev/dev_host.h"
#include "dev/free_camera.h"
#include "ent.h"
#include "launch/launch.h"
#include "main_node.h"
#include "platform/engine.h"
#include "platform/gl_backend.h"
#include "platform/image.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/render_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "support/test_server.h"
#include "world/world.h"

namespace kiv {
namespace {

using Steady = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kBots = 14;       // one on each of the plaza's rings
constexpr int kWarmFrames = 3;  // at least, and calm frames in a row before measuring
constexpr int kMostWarmFrames = 30;
constexpr int kFloorFrames = 8;  // on each side of a level
constexpr auto kJoinLimit = std::chrono::seconds(90);

// The whole run's surroundings: a user folder of its own, no display (so the engine draws
// offscreen), the two servers.
struct Stage {
  std::filesystem::path home;
  std::unique_ptr<TestServer> town, empty;
  Stage() {
    log::set_quiet(true);
    home = std::filesystem::temp_directory_path() / ("kiv-looks-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("KIV_USER_DIR", home.c_str(), 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    Engine::set_options({});
    town = std::make_unique<TestServer>(std::vector<std::string>{"--bots", std::to_string(kBots)});
    empty = std::make_unique<TestServer>(std::vector<std::string>{"--parts", "1", "--no-cells"});
  }
  ~Stage() { end(); }
  void end() {
    town.reset();
    empty.reset();
    std::error_code ec;
    if (!home.empty()) std::filesystem::remove_all(home, ec);
    home.clear();
  }
  bool ok() const { return town && empty && town->started() && empty->started(); }
};

bool staged = false;
Stage& stage() {
  static Stage s;
  staged = true;
  return s;
}

// One joined client in a scene tree of its own.
class Joined {
 public:
  Joined(const TestServer& server, bool bots, int level) : bots_(bots) {
    const std::vector<std::string> args = {
        "--server", server.url(), "--auto", "--name", "Looker", "--gfx", std::to_string(level + 1)};
    tree_.set_scene([args] { return std::make_unique<Main>(args); });
    m_ = static_cast<Main*>(tree_.scene());
    // No window tells the interface its size: the client's own window's.
    Insets::Measure screen;
    screen.width = kWidth, screen.height = kHeight;
    Insets::fit(screen);
    const auto start = Steady::now();
    ok_ = frames_until([&] { return ready(); }, kJoinLimit);
    join_s = std::chrono::duration<double>(Steady::now() - start).count();
    if (!ok_) return;
    // The camera held at one view over the plaza, where the bots walk: the free camera, which
    // replaces the game camera's placement and moves only on keys.
    auto eye = std::make_unique<FreeCamera>();
    eye->at = {0, 18, 70};
    const Vec3 toward = Vec3{0, 2, 0} - eye->at;
    eye->yaw = std::atan2(-toward.x, -toward.z);
    eye->pitch = std::asin(toward.y / toward.length());
    eye->fov = 70;
    eye->looks = false;
    DevHost::fly = std::move(eye);
    Settings::put("resolution", std::string("100"));
    pin(level);
  }
  ~Joined() {
    DevHost::fly.reset();
    Tasks::cancel_all();
    tree_.free_all();
    Loop::run_pending();
  }
  Joined(const Joined&) = delete;
  Joined& operator=(const Joined&) = delete;

  bool ok() const { return ok_; }
  double join_s = 0;

  // The quality level, fixed by the player's own setting, then frames until the level's shader
  // programs are built (none new for a few frames in a row), so that no build lands in a
  // measured frame.
  void pin(int level) {
    Settings::put("quality", std::to_string(level + 1));
    auto built = [] {
      const PipelineBuilds b = Engine::render()->backend().pipelines();
      return b.mesh + b.surface + b.draw + b.specialization;
    };
    std::uint64_t before = built();
    for (int i = 0, calm = 0; i < kMostWarmFrames && (i < kWarmFrames || calm < kWarmFrames); ++i) {
      frame_ms();
      const std::uint64_t now = built();
      calm = now == before ? calm + 1 : 0;
      before = now;
    }
  }

  // One frame as the client's loop runs it, waited for to its end.
  double frame_ms() {
    const auto start = Steady::now();
    const double dt =
        started_ ? std::min(0.1, std::chrono::duration<double>(start - last_).count()) : 1.0 / 60;
    started_ = true;
    last_ = start;
    tree_.frame(dt);
    const auto ticked = Steady::now();
    RenderServer* rs = Engine::render();
    rs->viewport_set_size(rs->main_viewport(), kWidth, kHeight);
    rs->draw();
    int w = 0, h = 0;
    rs->backend().read_main(w, h);
    const auto end = Steady::now();
    tree_ms.push_back(std::chrono::duration<double, std::milli>(ticked - start).count());
    return std::chrono::duration<double, std::milli>(end - start).count();
  }

  // The scene tree's share of each frame (the rest is the draw and its wait).
  std::vector<double> tree_ms;

  // The GPU time of every pass over `n` frames, as counters "<prefix><pass>_ms".
  void report_passes(benchmark::State& state, const std::string& prefix, int n) {
    auto* gl = dynamic_cast<GlBackend*>(&Engine::render()->backend());
    if (!gl) return;
    gl->time_passes(true);
    frames(n);
    for (const auto& [pass, ms] : gl->passes()) {
      std::string key = prefix + pass + "_ms";
      for (char& c : key)
        if (c == ' ') c = '_';
      state.counters[key] = ms / n;
    }
    gl->time_passes(false);
  }

  std::vector<double> frames(int n) {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) ms.push_back(frame_ms());
    return ms;
  }

  // Writes the last frame drawn as a PNG when KIV_LOOKS_SHOTS names a folder.
  void shot(const std::string& name) {
    const char* dir = std::getenv("KIV_LOOKS_SHOTS");
    if (!dir || !*dir) return;
    RenderServer* rs = Engine::render();
    int w = 0, h = 0;
    auto rgba = rs->backend().read_main(w, h);
    if (rgba.empty()) return;
    auto png = ImageCodec::encode_png(Image{w, h, 4, std::move(rgba)});
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream(std::filesystem::path(dir) / (name + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }

  int characters() const {
    int n = 0;
    for (const auto& [id, e] : m_->ents) n += e && e->kind == "char" && e->node ? 1 : 0;
    return n;
  }

 private:
  // In the game, the map streamed in whole, and on the town every bot's character made.
  bool ready() const {
    if (!(m_->hello && m_->ui && m_->ui->start && !m_->ui->start->visible())) return false;
    if (!m_->world || !m_->world->items.empty()) return false;
    return !bots_ || characters() >= kBots + 1;
  }

  bool frames_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = Steady::now() + limit;
    while (!done()) {
      if (Steady::now() > end) return false;
      frame_ms();
    }
    return true;
  }

  SceneTree tree_;
  Main* m_ = nullptr;
  bool bots_ = false;
  bool ok_ = false;
  bool started_ = false;
  Steady::time_point last_;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The empty place's client carries over from one level's floor to the next: one join serves
// the frames after a level and the frames before the next.
std::unique_ptr<Joined>& floor_client() {
  static std::unique_ptr<Joined> c;
  return c;
}

std::vector<double> floor_frames(int level, const std::string& shot, benchmark::State* state = nullptr) {
  auto& c = floor_client();
  if (!c) {
    c = std::make_unique<Joined>(*stage().empty, false, level);
  }
  if (!c->ok()) return {};
  c->pin(level);
  auto ms = c->frames(kFloorFrames);
  if (!shot.empty()) c->shot(shot);
  if (state) {
    c->tree_ms.clear();
    c->frames(3);
    state->counters["floor_tree_ms"] = median(c->tree_ms);
    c->report_passes(*state, "floor_pass_", 3);
  }
  return ms;
}

void BM_ClientAtLevel(benchmark::State& state) {
  if (!stage().ok()) {
    state.SkipWithError("the test servers did not start");
    return;
  }
  const int level = int(state.range(0));
  const std::string name = "level_" + std::to_string(level + 1);
  // One client in the process at a time, whatever the filter runs: the last one leaves in main.
  std::vector<double> empty = floor_frames(level, name + "_floor", &state);
  const double floor_join = floor_client() ? floor_client()->join_s : 0;
  if (empty.empty()) {
    state.SkipWithError("the client did not join the empty place (no offscreen GL context?)");
    return;
  }
  // The empty place's client leaves while the town's draws.
  floor_client().reset();
  std::vector<double> frames;
  double join = 0;
  int characters = 0;
  {
    Joined town(*stage().town, true, level);
    if (!town.ok()) {
      state.SkipWithError("the client did not join the town with its bots in time");
      return;
    }
    join = town.join_s;
    characters = town.characters();
    town.tree_ms.clear();
    for (auto _ : state) frames.push_back(town.frame_ms());
    state.counters["tree_ms"] = median(town.tree_ms);
    town.shot(name);
    town.report_passes(state, "pass_", 3);
  }
  for (double f : floor_frames(level, "")) empty.push_back(f);
  const double ms = median(frames);
  const double floor = median(std::move(empty));
  state.counters["frame_ms"] = ms;
  state.counters["floor_ms"] = floor;
  state.counters["ratio_to_floor"] = floor > 0 ? ms / floor : 0;
  state.counters["characters"] = characters;
  state.counters["join_s"] = join;
  state.counters["floor_join_s"] = floor_join;
}
BENCHMARK(BM_ClientAtLevel)->Arg(0)->Arg(4)->Arg(9)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv

// The last client leaves, and its servers end, while everything it uses is still there: left to
// the static destructors, it would outlive what it made on the way.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  kiv::floor_client().reset();
  if (kiv::staged) kiv::stage().end();
  benchmark::Shutdown();
  return 0;
}
