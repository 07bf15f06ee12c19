// What a frame costs the main thread when nothing on the screen changes: the whole client with no
// window (the launcher, as a player sees it before joining) stepped one 60 Hz frame at a time,
// beside the same scene tree stepping an empty root in the same run. The counter "frame_us" is
// the main-thread time of one frame; "paint_us" the interface's share of it (its layout and its
// canvas); the goal is under 200 µs a frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/insets.h"
#include "core/ui.h"
#include "main_node.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/scene_tree.h"

namespace kiv {
namespace {

constexpr double kFrame = 1.0 / 60;

void headless() {
  log::set_quiet(true);
  EngineOptions options;
  options.headless = true;
  Engine::set_options(options);
}

void BM_StillLauncherFrame(benchmark::State& state) {
  headless();
  SceneTree tree;
  // A server that does not answer: the launcher stays as it is after its first frames.
  tree.set_scene([] { return std::make_unique<Main>(std::vector<std::string>{"--server", "http://127.0.0.1:1"}); });
  auto* m = static_cast<Main*>(tree.scene());
  // No engine runs here, so no window tells the interface its size: a common desktop one.
  Insets::Measure screen;
  screen.width = 1280, screen.height = 720;
  Insets::fit(screen);
  for (int i = 0; i < 120; ++i) tree.frame(kFrame);
  double paint = 0, frames = 0;
  for (auto _ : state) {
    auto f0 = std::chrono::steady_clock::now();
    tree.frame(kFrame);
    frames += std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count();
    state.PauseTiming();
    auto t0 = std::chrono::steady_clock::now();
    if (m && m->ui) m->ui->paint();
    paint += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.ResumeTiming();
  }
  state.counters["frame_us"] = frames * 1e6 / double(state.iterations());
  state.counters["paint_us"] = paint * 1e6 / double(state.iterations());
  tree.free_all();
}
BENCHMARK(BM_StillLauncherFrame)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The floor: the same scene tree with nothing in it.
void BM_EmptyTreeFrame(benchmark::State& state) {
  SceneTree tree;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) tree.frame(kFrame);
  state.counters["frame_us"] =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e6 / double(state.iterations());
}
BENCHMARK(BM_EmptyTreeFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kiv
