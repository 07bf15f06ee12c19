// A thousand frames stamped by the frame graph beside the same frames without stamps, and beside
// the floor of the stamps' own clock reads, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>

#include "diag/frame_graph.h"

namespace kiv {
namespace {

constexpr int kFrames = 1000;

double seconds_of(auto&& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A little work standing in for each phase of a frame.
std::uint64_t phase(std::uint64_t x) {
  for (int i = 0; i < 50; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
  return x;
}

void BM_FrameStamps(benchmark::State& state) {
  FrameGraph g;
  std::uint64_t x = 1;
  double stamped = 0, bare = 0, clocks = 0;
  for (auto _ : state) {
    g.reset();
    stamped += seconds_of([&] {
      for (int f = 0; f < kFrames; ++f) {
        g.tick_first();
        x = phase(x);
        g.tick_last();
        g.signal();
        g.frame_first(f);
        x = phase(x);
        g.frame_last();
        x = phase(x);
        g.draw_begin();
        x = phase(x);
        g.draw_end();
      }
    });
    bare += seconds_of([&] {
      for (int f = 0; f < kFrames; ++f) {
        x = phase(x);
        x = phase(x);
        x = phase(x);
        x = phase(x);
      }
    });
    // The floor: the eight clock reads a frame's stamps take, and nothing else.
    clocks += seconds_of([&] {
      for (int f = 0; f < kFrames; ++f) {
        for (int k = 0; k < 8; ++k) benchmark::DoNotOptimize(g.clock_us());
        x = phase(x);
        x = phase(x);
        x = phase(x);
        x = phase(x);
      }
    });
    benchmark::DoNotOptimize(x);
  }
  const double n = double(state.iterations());
  state.counters["stamped_us"] = 1e6 * stamped / n;
  state.counters["bare_us"] = 1e6 * bare / n;
  state.counters["clock_floor_us"] = 1e6 * clocks / n;
  state.counters["stamp_cost_per_frame_ns"] = 1e9 * (stamped - bare) / n / kFrames;
  state.counters["floor_per_frame_ns"] = 1e9 * (clocks - bare) / n / kFrames;
}
BENCHMARK(BM_FrameStamps)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kiv
