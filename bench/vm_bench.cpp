// The script VM host's own cost per frame: 1,000 news items into the VM and a flush record of
// 1,000 replication ops out of it (through the backlog, with no tree behind it), run through the
// scripted stand-in VM; also each half alone. Beside it, measured in the same run: the time
// spent inside the stand-in's calls (building the flush record, taking the calls), and the
// allocator's time to free one frame's news and record alone, the way the host frees them.
// "host_ms" is the frame's time less the stand-in's, per frame, freeing included;
// "host_logic_ms" is that less the freeing; "host_ok" is 1 while host_ms stays under 0.5 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "../tests/support/stand_in_vm.h"
#include "place/game_vm.h"

namespace kiv {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The stand-in, timing itself.
class TimedStandIn : public StandInVm {
 public:
  TimedStandIn() { recording = false; }
  json run(std::string_view name, const json& args) override {
    auto t0 = Clock::now();
    json r = StandInVm::run(name, args);
    spent += std::chrono::duration<double>(Clock::now() - t0).count();
    return r;
  }
  json flush() override {
    auto t0 = Clock::now();
    json r = record;  // a fresh record each frame, as a VM would build one
    spent += std::chrono::duration<double>(Clock::now() - t0).count();
    return r;
  }
  json record;
  double spent = 0;  // seconds
};

void BM_HostFrame(benchmark::State& state) {
  const int NEWS = int(state.range(0)), OPS = int(state.range(1));
  GameVm host;
  host.mode = "core";
  host.loading = [] { return false; };
  host.to_server = [](const json&) {};
  auto owned = std::make_unique<TimedStandIn>();
  TimedStandIn& vm = *owned;
  host.vm = std::move(owned);
  host.on = true;
  json ops = json::array();
  for (int i = 0; i < OPS; ++i)
    ops.push_back(json::array({"new",
                               1000 + i,
                               "Part",
                               1,
                               {{"CFrame", {"cf", i, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}}, {"Name", "P"}}}));
  vm.record = {{"ops", ops}};
  json news_item = json::array({"remote", 0, 42, json::array({1, "two", 3.0})});

  double frame_s = 0;
  for (auto _ : state) {
    for (int i = 0; i < NEWS; ++i) host.news.push_back(news_item);
    auto t0 = Clock::now();
    host.frame(1.0 / 60);
    // Without a tree the backlog rarely outlasts the slice; what it left counts too.
    while (host.lag()) host.catch_up();
    frame_s += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  // The allocator's share: freeing one frame's news and flush record alone, the way the host
  // frees them, measured here.
  double free_s = 0;
  for (int k = 0; k < 50; ++k) {
    std::vector<json> items(NEWS, news_item);
    json copy = vm.record;
    auto t0 = Clock::now();
    for (json& item : items) GameVm::drop(item);
    items.clear();
    GameVm::drop(copy);
    free_s += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.counters["free_ms"] = free_s * 1000 / 50;
  double frames = double(state.iterations());
  double host_ms = (frame_s - vm.spent) * 1000 / frames;
  state.counters["host_ms"] = host_ms;
  state.counters["host_logic_ms"] = host_ms - free_s * 1000 / 50;
  state.counters["stand_in_ms"] = vm.spent * 1000 / frames;
  state.counters["host_ok"] = host_ms < 0.5 ? 1 : 0;
  host.vm.reset();
}
BENCHMARK(BM_HostFrame)->Args({1000, 1000})->Args({1000, 0})->Args({0, 1000})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv
