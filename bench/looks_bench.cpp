// Frame time of the sample town at quality levels 1, 5 and 10 through the GL backend offscreen at
// the client's window size (1280 × 720) and with the client's upscale, each beside the floor
// measured in the same run, right before that level: a frame of the same view with nothing in its
// world (sky, tone mapping and upscale only), the least any frame costs on this machine. A frame
// is what the client's loop does: the scene tree's frame (the world's own per-frame work, the
// indoor reflections' captures among it, as each level has them on), then the draw, waited for
// to its end. Figures are medians of their frames after warm-up frames, so that one slow frame
// (a shader built, the machine busy for a moment) moves neither the frame nor its floor. Each
// level also reports the GPU time of every pass ("pass_<name>_ms"), and level 1 its frame at the
// lowest render scale the adaptive scale falls to there (0.55).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "../tools/testserver/town.h"
#include "assets.h"
#include "core/settings.h"
#include "platform/gl_backend.h"
#include "platform/gl_context.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "scene/bodies.h"
#include "world/world.h"

namespace kiv {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

struct Town {
  std::unique_ptr<GlContext> ctx;
  GlBackend* gl = nullptr;
  std::unique_ptr<RenderServer> rs;
  std::unique_ptr<SceneTree> tree;
  std::unique_ptr<World> world;
  bool ok = false;
};

Town& town() {
  static Town t = [] {
    Town s;
    log::set_quiet(true);
    s.ctx = GlContext::offscreen(kWidth, kHeight);
    if (!s.ctx) return s;
    auto backend = GlBackend::create(*s.ctx);
    if (!backend) return s;
    s.gl = backend.get();
    s.rs = std::make_unique<RenderServer>(std::move(backend));
    s.rs->viewport_set_size(s.rs->main_viewport(), kWidth, kHeight);
    s.tree = std::make_unique<SceneTree>();
    Assets::tree = s.tree.get();
    Assets::render = s.rs.get();
    Assets::hurry = true;
    Bodies::answers = false;
    const auto map = testserver::Town::make();
    s.world = std::make_unique<World>();
    bool built = false;
    spawn([](World* w, nlohmann::json h, std::string b, bool* d) -> Task<void> {
      co_await w->build(std::move(h), std::move(b));
      *d = true;
    }(s.world.get(), map.head, map.bin, &built));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(built && s.world->items.empty()) && std::chrono::steady_clock::now() < end) {
      Loop::wait(std::chrono::milliseconds(1));
      s.tree->frame(0.016);
    }
    Camera cam;
    cam.transform = Transform3D::looking_at({0, 12, 60}, {0, 8, -100});
    cam.fov = 70;
    cam.far = 4000;
    s.rs->viewport_set_camera(s.rs->main_viewport(), cam);
    // The levels as the client sets them: its desktop upscale, and the rules for this renderer.
    Settings::scaling = Upscale::edges;
    Settings::probe.adapter = [ctx = s.ctx.get()] { return ctx->renderer(); };
    Settings::probe.render = [rs = s.rs.get()] { return rs; };
    Settings::probe.world = [w = s.world.get()] { return w; };
    s.ok = built && s.world->items.empty();
    return s;
  }();
  return t;
}

// One frame as the client's loop runs it: the tree's frame with the time since the last, then the
// draw, waited for to its end.
double frame_ms(Town& t) {
  using Steady = std::chrono::steady_clock;
  static Steady::time_point last = Steady::now();
  const auto start = Steady::now();
  Loop::run_pending();
  t.tree->frame(std::min(0.1, std::chrono::duration<double>(start - last).count()));
  t.rs->draw();
  int w = 0, h = 0;
  t.gl->read_main(w, h);  // waits for the frame to finish
  last = Steady::now();
  return std::chrono::duration<double, std::milli>(last - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median of `frames` frames after a few that prepare what a change of level or scale needs.
double median_frames(Town& t, int frames) {
  for (int i = 0; i < 3; ++i) frame_ms(t);
  std::vector<double> ms;
  for (int i = 0; i < frames; ++i) ms.push_back(frame_ms(t));
  return median(std::move(ms));
}

void set_level(Town& t, int level, float scale) {
  Settings::level = level;
  Settings::draw();
  t.rs->viewport_set_render_scale(t.rs->main_viewport(), scale);
}

// The floor: the same view with its world emptied of the town, at the lowest level and full
// scale. Its frames are taken right before and right after each level's, so that a machine whose
// load drifts moves both alike.
std::vector<double> floor_frames(Town& t, int frames) {
  set_level(t, 0, 1.0f);
  const ViewportId main = t.rs->main_viewport();
  const WorldId town = t.rs->main_world();
  static const WorldId empty = t.rs->world_create();
  if (const Environment* env = t.rs->world_environment(town)) t.rs->world_set_environment(empty, *env);
  t.rs->viewport_set_world(main, empty);
  for (int i = 0; i < 3; ++i) frame_ms(t);
  std::vector<double> ms;
  for (int i = 0; i < frames; ++i) ms.push_back(frame_ms(t));
  t.rs->viewport_set_world(main, town);
  return ms;
}

void report_passes(Town& t, benchmark::State& state, int frames, const std::string& prefix = "pass_") {
  t.gl->time_passes(true);
  for (int i = 0; i < frames; ++i) frame_ms(t);
  for (const auto& [name, ms] : t.gl->passes()) {
    std::string key = prefix + name + "_ms";
    for (char& c : key)
      if (c == ' ') c = '_';
    state.counters[key] = ms / frames;
  }
  t.gl->time_passes(false);
}

void BM_TownAtLevel(benchmark::State& state) {
  Town& t = town();
  if (!t.ok) {
    state.SkipWithError("no offscreen GL context, or the town did not stream in");
    return;
  }
  const int level = int(state.range(0));
  std::vector<double> empty = floor_frames(t, 8);
  set_level(t, level, 1.0f);
  median_frames(t, 1);
  std::vector<double> frames;
  for (auto _ : state) frames.push_back(frame_ms(t));
  const double ms = median(frames);
  for (double f : floor_frames(t, 8)) empty.push_back(f);
  const double floor = median(std::move(empty));
  set_level(t, level, 1.0f);
  median_frames(t, 1);
  state.counters["frame_ms"] = ms;
  state.counters["floor_ms"] = floor;
  state.counters["ratio_to_floor"] = floor > 0 ? ms / floor : 0;
  report_passes(t, state, 5);
  if (level <= 1) {
    set_level(t, level, 0.55f);
    state.counters["frame_at_0.55_ms"] = median_frames(t, 10);
    report_passes(t, state, 5, "at_0.55_");
    t.rs->viewport_set_render_scale(t.rs->main_viewport(), 1.0f);
  }
}
BENCHMARK(BM_TownAtLevel)->Arg(0)->Arg(4)->Arg(9)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv
