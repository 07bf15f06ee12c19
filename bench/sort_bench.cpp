// The farthest-first order of parked parts, native beside plain, and terrain levels of detail,
// each beside a physical floor measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include "native/kiv_batch.h"
#include "platform/log.h"
#include "scene/park_order.h"

namespace kiv {
namespace {

// Runs each routine and its floor back to back inside one benchmark iteration and adds up their
// wall times separately. Input is built before the loop, so only the calls are timed. The sums
// become counters afterwards: a mean time per iteration, and ratios in which the iteration count
// cancels out.
double seconds_of(auto&& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ParkOrder(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  // The fixed seed gives every run the same points, so timings stay comparable.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> at(-2000, 2000);
  std::vector<float> positions(3 * n);
  for (float& v : positions) v = at(rng);
  std::vector<std::int32_t> ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i] = std::int32_t(i);
  KivBatch batch;
  const Vec3 eye{10, 20, 30};
  double fast = 0, plain = 0, copy = 0;
  // Sized up front so that the timed copy never includes an allocation.
  std::vector<float> into(positions.size());
  // The library's own time per iteration covers all three calls together; read the counters for
  // the separate costs.
  for (auto _ : state) {
    fast += seconds_of([&] { benchmark::DoNotOptimize(batch.nearest(ids, positions, eye)); });
    plain += seconds_of([&] { benchmark::DoNotOptimize(ParkOrder::plain(positions, eye)); });
    copy += seconds_of([&] {
      std::memcpy(into.data(), positions.data(), positions.size() * sizeof(float));
      benchmark::DoNotOptimize(into);
    });
  }
  state.counters["fast_us"] = 1e6 * fast / double(state.iterations());
  // Above 1 means the native order is the quicker one.
  state.counters["plain_over_fast"] = plain / fast;
  state.counters["fast_over_memcpy"] = fast / copy;
}
BENCHMARK(BM_ParkOrder)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_LandLevels(benchmark::State& state) {
  constexpr int kSide = 64;  // 8192 triangles, a dense 256-unit chunk
  std::vector<float> positions;
  std::vector<std::uint8_t> materials;
  std::vector<std::int32_t> corners;
  // Inclusive bounds: 64 cells need 65 vertices a side, 4225 in all.
  for (int j = 0; j <= kSide; ++j)
    for (int i = 0; i <= kSide; ++i) {
      const float x = 4.0f * float(i), z = 4.0f * float(j);
      positions.insert(positions.end(), {x, 6 * std::sin(x / 30) * std::cos(z / 45), z});
      // Layers change every 16 cells: i = 20, j = 40 gives (1 + 2) % 3 = 0.
      const std::uint8_t layer = std::uint8_t((i / 16 + j / 16) % 3);
      materials.insert(materials.end(), {layer, layer, layer, 255});
    }
  for (int j = 0; j < kSide; ++j)
    for (int i = 0; i < kSide; ++i) {
      // Rows are 65 vertices apart: i = 0, j = 1 gives a = 65, b = 66, d = 130, e = 131. Both
      // triangles share edge b-d and wind alike, facing +y.
      const std::int32_t a = j * (kSide + 1) + i, b = a + 1, d = a + kSide + 1, e = d + 1;
      corners.insert(corners.end(), {a, d, b, b, d, e});
    }
  KivBatch batch;
  const std::vector<float> errors = {10, 22, 44};
  double lods = 0, copy = 0;
  std::vector<std::int32_t> into(corners.size());
  for (auto _ : state) {
    lods +=
        seconds_of([&] { benchmark::DoNotOptimize(batch.land_lods(positions, corners, materials, errors)); });
    copy += seconds_of([&] {
      // The floor copies just the full-detail index list, 24576 values, not the positions or
      // materials.
      std::memcpy(into.data(), corners.data(), corners.size() * sizeof(std::int32_t));
      benchmark::DoNotOptimize(into);
    });
  }
  state.counters["lods_ms"] = 1000 * lods / double(state.iterations());
  state.counters["lods_over_memcpy"] = lods / copy;
}
BENCHMARK(BM_LandLevels)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv
