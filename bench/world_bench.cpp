// Sorting a generated map of 200,000 parts: the native batcher beside the application's sorter in
// the same run, with a copy of the map's row bytes as the physical floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "../tests/world/generated_map.h"
#include "native/kiv_batch.h"
#include "platform/log.h"
#include "world/map_sorter.h"

namespace kiv {
namespace {

struct Loaded {
  MapHead head;
  MapRows rows;
  std::string bin;
};

const Loaded& loaded() {
  static const Loaded one = [] {
    log::set_quiet(true);
    auto map = testing::generate_map(200000);
    std::string error;
    auto head = MapHead::read(map.head, map.bin.size(), &error);
    MapRows rows = MapRows::read(*head, map.bin);
    return Loaded{*head, std::move(rows), std::move(map.bin)};
  }();
  return one;
}

double seconds_of(auto&& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_SortMap(benchmark::State& state) {
  const Loaded& m = loaded();
  KivBatch batch;
  double fast = 0, plain = 0, copy = 0;
  std::string into(m.bin.size(), '\0');
  for (auto _ : state) {
    fast += seconds_of([&] {
      BatchSet sets;
      MapSorter::sort(m.head, m.rows, sets, &batch);
      benchmark::DoNotOptimize(sets);
    });
    plain += seconds_of([&] {
      BatchSet sets;
      MapSorter::sort(m.head, m.rows, sets, nullptr);
      benchmark::DoNotOptimize(sets);
    });
    copy += seconds_of([&] {
      std::memcpy(into.data(), m.bin.data(), m.bin.size());
      benchmark::DoNotOptimize(into);
    });
  }
  const double n = double(state.iterations());
  state.counters["fast_ms"] = 1000 * fast / n;
  state.counters["plain_ms"] = 1000 * plain / n;
  state.counters["plain_over_fast"] = plain / fast;
  state.counters["fast_over_memcpy"] = fast / copy;
  state.counters["parts"] = double(m.rows.count());
}
BENCHMARK(BM_SortMap)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kiv
