// Sorting generated maps of 200,000 parts (every table and kind at random, and the town's blocks
// repeated) and the sample town: the native batcher beside the application's sorter in the same
// run (goals: plain_over_fast at least 3, fast_ms under 100 at 200,000 parts), with a copy of the
// map's bytes as the physical floor. And the sample town
// built and streamed in until settled, beside sorting it alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "../tests/world/generated_map.h"
#include "../tools/testserver/town.h"
#include "assets.h"
#include "headless_world.h"
#include "native/kiv_batch.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "scene/bodies.h"
#include "world/map_sorter.h"
#include "world/stream.h"
#include "world/world.h"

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

// The native batcher beside the plain sorter on one map, with a copy of its bytes as the floor.
void compare_sorters(benchmark::State& state, const MapHead& head, const MapRows& rows,
                     const std::string& bin) {
  KivBatch batch;
  double fast = 0, plain = 0, copy = 0;
  std::string into(bin.size(), '\0');
  for (auto _ : state) {
    fast += seconds_of([&] {
      BatchSet sets;
      MapSorter::sort(head, rows, sets, &batch);
      benchmark::DoNotOptimize(sets);
    });
    plain += seconds_of([&] {
      BatchSet sets;
      MapSorter::sort(head, rows, sets, nullptr);
      benchmark::DoNotOptimize(sets);
    });
    copy += seconds_of([&] {
      std::memcpy(into.data(), bin.data(), bin.size());
      benchmark::DoNotOptimize(into);
    });
  }
  const double n = double(state.iterations());
  state.counters["fast_ms"] = 1000 * fast / n;
  state.counters["plain_ms"] = 1000 * plain / n;
  state.counters["plain_over_fast"] = plain / fast;
  state.counters["fast_over_memcpy"] = fast / copy;
  state.counters["parts"] = double(rows.count());
}

void BM_SortMap(benchmark::State& state) {
  const Loaded& m = loaded();
  compare_sorters(state, m.head, m.rows, m.bin);
}

void BM_SortTown(benchmark::State& state) {
  log::set_quiet(true);
  const auto town = testserver::Town::make();
  std::string error;
  const auto head = MapHead::read(town.head, town.bin.size(), &error);
  const MapRows rows = MapRows::read(*head, town.bin);
  compare_sorters(state, *head, rows, town.bin);
}
// The test server's generated map of 200,000 parts laid out like the town: fewer, larger sets.
void BM_SortSprawl(benchmark::State& state) {
  log::set_quiet(true);
  const auto map = testserver::Town::sprawl(200000);
  std::string error;
  const auto head = MapHead::read(map.head, map.bin.size(), &error);
  const MapRows rows = MapRows::read(*head, map.bin);
  compare_sorters(state, *head, rows, map.bin);
}
BENCHMARK(BM_SortTown)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SortMap)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SortSprawl)->Unit(benchmark::kMillisecond)->Iterations(5);

// From `build` of the sample town to the last batch drawn ("streaming settled"), headless in a
// null render world, frames driven back to back; sorting the same town alone is the floor.
void BM_BuildToSettled(benchmark::State& state) {
  log::set_quiet(true);
  const auto town = testserver::Town::make();
  std::string error;
  auto head = MapHead::read(town.head, town.bin.size(), &error);
  const MapRows rows = MapRows::read(*head, town.bin);
  auto tree = std::make_unique<SceneTree>();
  RenderServer rs(std::make_unique<NullBackend>());
  Assets::tree = tree.get();
  Assets::render = &rs;
  Bodies::answers = false;
  double settle = 0, sort = 0;
  std::int64_t frames = 0, batches = 0, parts = 0;
  for (auto _ : state) {
    Assets::leave();
    Assets::hurry = true;
    sort += seconds_of([&] {
      BatchSet sets;
      MapSorter::sort(*head, rows, sets, KivBatch::crunch());
      benchmark::DoNotOptimize(sets);
    });
    auto world = std::make_unique<World>();
    settle += seconds_of([&] { frames += bench::build_until_settled(*world, town.head, town.bin, *tree); });
    batches = world->drawn["batches"].get<int>();
    parts = world->drawn["parts"].get<int>();
    world.reset();
  }
  bench::end_headless(tree);
  const double n = double(state.iterations());
  state.counters["settled_ms"] = 1000 * settle / n;
  state.counters["sort_ms"] = 1000 * sort / n;
  state.counters["settled_over_sort"] = settle / sort;
  state.counters["frames"] = double(frames) / n;
  state.counters["batches"] = double(batches);
  state.counters["parts"] = double(parts);
}
BENCHMARK(BM_BuildToSettled)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace kiv
