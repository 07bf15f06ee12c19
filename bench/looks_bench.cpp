// Frame time of the sample town at quality levels 1, 5 and 10 through the GL backend offscreen,
// each beside the frame time of level 1 measured in the same run (the ratio is what the level
// costs on this machine).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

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

constexpr int kWidth = 640;
constexpr int kHeight = 360;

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
    Settings::probe.render = [rs = s.rs.get()] { return rs; };
    Settings::probe.world = [w = s.world.get()] { return w; };
    s.ok = built && s.world->items.empty();
    return s;
  }();
  return t;
}

double frame_ms(Town& t) {
  const auto start = std::chrono::steady_clock::now();
  t.rs->draw();
  int w = 0, h = 0;
  t.gl->read_main(w, h);  // waits for the frame to finish
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double mean_frames(Town& t, int level, int frames) {
  Settings::level = level;
  Settings::draw();
  frame_ms(t);  // the first frame after a change prepares its resources
  double sum = 0;
  for (int i = 0; i < frames; ++i) sum += frame_ms(t);
  return sum / frames;
}

void BM_TownAtLevel(benchmark::State& state) {
  Town& t = town();
  if (!t.ok) {
    state.SkipWithError("no offscreen GL context, or the town did not stream in");
    return;
  }
  const int level = int(state.range(0));
  const double base = mean_frames(t, 0, 10);
  Settings::level = level;
  Settings::draw();
  frame_ms(t);
  double sum = 0;
  int n = 0;
  for (auto _ : state) {
    sum += frame_ms(t);
    ++n;
  }
  const double ms = n ? sum / n : 0;
  state.counters["frame_ms"] = ms;
  state.counters["level1_ms"] = base;
  state.counters["ratio_to_level1"] = base > 0 ? ms / base : 0;
}
BENCHMARK(BM_TownAtLevel)->Arg(0)->Arg(4)->Arg(9)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv
