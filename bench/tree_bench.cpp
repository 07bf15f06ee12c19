// Applying replication ops to the tree: 100,000 ops of the test server's generated place (its
// build, then steps of moves, look changes, re-parenting and deletions), parsed from their "dm"
// texts and applied to a fresh tree, beside parsing the same texts alone. The counter "ops/s"
// is the rate; "ratio" is the whole time over the parse-only time measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../tools/testserver/dm_ops.h"
#include "scene/tree_.h"

namespace kiv {
namespace {

using nlohmann::json;
using Seconds = std::chrono::duration<double>;

constexpr std::size_t OPS = 100000;

struct Stream {
  std::vector<std::string> texts;  // one "dm" message each
  std::size_t ops = 0;
};

const Stream& stream() {
  static const Stream s = [] {
    Stream out;
    testserver::DmOps gen(7);
    json ops = gen.first();
    while (out.ops < OPS) {
      out.ops += ops.size();
      out.texts.push_back(json{{"t", "dm"}, {"ops", ops}}.dump());
      ops = gen.next();
    }
    return out;
  }();
  return s;
}

double parse_all(const Stream& s) {
  auto t0 = std::chrono::steady_clock::now();
  std::size_t n = 0;
  for (const std::string& text : s.texts) {
    json m = json::parse(text, nullptr, false);
    n += m["ops"].size();
  }
  benchmark::DoNotOptimize(n);
  return Seconds(std::chrono::steady_clock::now() - t0).count();
}

void BM_TreeApply(benchmark::State& state) {
  const Stream& s = stream();
  double parse_s = 0, all_s = 0;
  for (auto _ : state) {
    parse_s += parse_all(s);
    auto t0 = std::chrono::steady_clock::now();
    Tree_ tree;
    for (const std::string& text : s.texts) {
      json m = json::parse(text, nullptr, false);
      tree.apply(m["ops"], true);
    }
    benchmark::DoNotOptimize(tree.all.size());
    all_s += Seconds(std::chrono::steady_clock::now() - t0).count();
  }
  double runs = double(state.iterations());
  state.counters["ops"] = double(s.ops);
  state.counters["ops/s"] = double(s.ops) * runs / all_s;
  state.counters["parse ops/s"] = double(s.ops) * runs / parse_s;
  state.counters["ratio"] = all_s / parse_s;
}
BENCHMARK(BM_TreeApply)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kiv
