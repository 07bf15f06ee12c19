// The inspection model over a large map and a large tree: indexing 200,000 map rows in frame
// slices (the longest slice, and the cost per row beside a plain loop over the same rows), and a
// full walk of a 50,000-instance tree through the model beside a plain loop over its records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dev/things.h"
#include "platform/log.h"
#include "scene/tree_.h"

namespace kiv {
namespace {

using nlohmann::json;

double seconds_of(auto&& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string parts_file(int n) {
  std::string out(std::size_t(n) * 76, '\0');
  for (int p = 0; p < n; ++p) {
    float f[13] = {float(p), 0, 0, 0, 0, 0, 1, 2, 2, 2, 0, 0, 0};
    std::int32_t i[6] = {p % 14, 0, -1, 0x808080, ((p / 7) % 40) << 8, 1 + 8 * (p % 2)};
    std::memcpy(out.data() + 52 * std::size_t(p), f, 52);
    std::memcpy(out.data() + 52 * std::size_t(n) + 24 * std::size_t(p), i, 24);
  }
  return out;
}

void BM_IndexMap(benchmark::State& state) {
  log::set_quiet(true);
  const int n = int(state.range(0));
  const std::string bytes = parts_file(n);
  const json head = {{"count", n}};
  double index = 0, plain = 0, longest = 0;
  for (auto _ : state) {
    Things things;
    things.learn_parts(bytes, head);
    bool done = false;
    while (!done) {
      const double slice = seconds_of([&] { done = things.index_some(Things::SLICE_US); });
      index += slice;
      longest = std::max(longest, slice);
    }
    benchmark::DoNotOptimize(things.groups);
    // The floor: one pass over the same rows, reading the flags and the kind.
    plain += seconds_of([&] {
      std::int64_t sum = 0;
      for (int p = 0; p < things.parts; ++p) sum += things.I[std::size_t(p) * 6 + 5] + things.I[std::size_t(p) * 6];
      benchmark::DoNotOptimize(sum);
    });
  }
  const double rows = double(n) * double(state.iterations());
  state.counters["index_ns_per_row"] = 1e9 * index / rows;
  state.counters["plain_ns_per_row"] = 1e9 * plain / rows;
  state.counters["longest_slice_us"] = 1e6 * longest;
}
BENCHMARK(BM_IndexMap)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_WalkTree(benchmark::State& state) {
  log::set_quiet(true);
  const int n = int(state.range(0));
  Tree_ tree;
  json ops = json::array({json::array({"new", 2, "Workspace", 1, {{"Name", "Workspace"}}})});
  for (int k = 0; k < n; ++k) {
    const int id = 10 + k;
    const int parent = k < 100 ? 2 : 10 + (k % 100);
    ops.push_back(json::array({"new", id, k < 100 ? "Model" : "Folder", parent, {{"Name", "n" + std::to_string(k)}}}));
  }
  tree.apply(ops, true);
  Things things;
  things.live.tree = &tree;
  double walk = 0, plain = 0;
  for (auto _ : state) {
    walk += seconds_of([&] {
      std::size_t seen = 0;
      std::function<void(Things::Id)> visit = [&](Things::Id id) {
        seen += things.title(id).size();
        for (Things::Id k : things.kids(id)) visit(k);
      };
      for (Things::Id r : things.roots()) visit(r);
      benchmark::DoNotOptimize(seen);
    });
    plain += seconds_of([&] {
      std::size_t seen = 0;
      for (const auto& [id, rec] : tree.all) seen += rec->cls.size() + rec->kids.size();
      benchmark::DoNotOptimize(seen);
    });
  }
  const double rows = double(n) * double(state.iterations());
  state.counters["walk_ns_per_instance"] = 1e9 * walk / rows;
  state.counters["plain_ns_per_instance"] = 1e9 * plain / rows;
}
BENCHMARK(BM_WalkTree)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv
