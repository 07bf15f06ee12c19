// The traffic tap's cost on the receive path: 10,000 decoded messages of a session's usual mix
// (positions with entity rows, DataModel ops, pongs, chat) dispatched straight, the floor, and
// through the tap's `take`, in the same run. The counter "added_ns_per_msg" is the tap's added
// time per message (the brief's bound is 1 µs); "floor_ns_per_msg" is the straight dispatch.
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "dev/tap.h"

namespace kiv {
namespace {

using nlohmann::json;
constexpr int kMessages = 10000;

std::vector<json> session_mix() {
  std::vector<json> out;
  out.reserve(kMessages);
  for (int i = 0; i < kMessages; ++i) {
    switch (i % 4) {
      case 0: {
        json rows = json::array();
        for (int e = 0; e < 8; ++e) rows.push_back(json::array({e + 1, json::array({1, 2, 3})}));
        out.push_back({{"t", "s"}, {"ts", i}, {"e", rows}});
        break;
      }
      case 1:
        out.push_back({{"t", "dm"}, {"ops", json::array({json::array({1, "x"}), json::array({2, "y"})})}});
        break;
      case 2:
        out.push_back({{"t", "pong"}, {"c", i}, {"now", i}});
        break;
      default:
        out.push_back({{"t", "chat"}, {"from", "bo"}, {"m", "hi"}});
    }
  }
  return out;
}

// What the client core does with a message at the least: reads its kind.
std::size_t handled = 0;
void dispatch(const json& m) {
  auto t = m.find("t");
  if (t != m.end() && t->is_string()) handled += t->get_ref<const std::string&>().size();
}

void BM_TapTake(benchmark::State& state) {
  const std::vector<json> messages = session_mix();
  const TrafficTap::Dispatch on = dispatch;
  TrafficTap tap(0);
  double ms = 0;
  double floor_ns = 0, tap_ns = 0;
  std::int64_t rounds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (const json& m : messages) on(m);
    auto t1 = std::chrono::steady_clock::now();
    for (const json& m : messages) tap.take(on, m, 200);
    auto t2 = std::chrono::steady_clock::now();
    floor_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    tap_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    ++rounds;
    // A window turns once a second of the session: here every round.
    ms += 1000;
    tap.tick(ms);
  }
  benchmark::DoNotOptimize(handled);
  const double per = double(rounds) * kMessages;
  state.counters["floor_ns_per_msg"] = floor_ns / per;
  state.counters["added_ns_per_msg"] = (tap_ns - floor_ns) / per;
}
BENCHMARK(BM_TapTake)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv
