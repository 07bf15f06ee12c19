// The mixer: one second of 48 kHz stereo made from 64 positional voices through three buses
// with effects (a reverb, an equaliser, a compressor; Master's limiter after them), beside a
// plain loop that sums the same 64 voices' samples into one buffer with no resampling, panning,
// buses or effects. The counters: "core" is the mixer's share of one core for real-time output
// (seconds spent per second of sound), "ratio" the mixer's time over the plain loop's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/mixer.h"
#include "tone_voices.h"

namespace kiv {
namespace {

constexpr int kVoices = 64;
constexpr int kFrames = Mixer::RATE;  // one second
constexpr int kBlock = 512;           // as a device asks for it

std::vector<std::shared_ptr<const Sound>>& voices() {
  static std::vector<std::shared_ptr<const Sound>> all = [] {
    auto v = bench::tone_voices(kVoices, true);
    return std::vector<std::shared_ptr<const Sound>>(v.begin(), v.end());
  }();
  return all;
}

double g_plain_s = 0;

void BM_PlainSum(benchmark::State& state) {
  std::vector<float> out(std::size_t(kFrames) * 2);
  auto& all = voices();
  for (auto _ : state) {
    g_plain_s = bench::plain_sum_seconds(all, kFrames, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["core"] = g_plain_s;
}

void BM_Mixer64VoicesThreeBuses(benchmark::State& state) {
  Mixer m;
  const char* buses[] = {"Cars", "World", "People"};
  for (const char* b : buses) m.add_bus(b);
  m.add_bus_effect(m.bus_index("World"), {.kind = AudioEffect::Kind::reverb, .room = 0.7f, .wet = 0.3f});
  m.add_bus_effect(m.bus_index("Cars"),
                   {.kind = AudioEffect::Kind::equaliser, .bands = {{120, 4}, {3000, -3}}});
  m.add_bus_effect(m.bus_index("People"),
                   {.kind = AudioEffect::Kind::compressor, .threshold_db = -18, .ratio = 4});
  m.set_listener({0, 0, 0}, {1, 0, 0});
  auto& all = voices();
  for (int k = 0; k < kVoices; ++k) {
    float a = 2 * std::numbers::pi_v<float> * float(k) / kVoices;
    m.play(all[std::size_t(k)], {.bus = buses[k % 3],
                                 .loop = true,
                                 .positional = true,
                                 .position = {20 * std::cos(a), 0, 20 * std::sin(a)}});
  }
  std::vector<float> out(std::size_t(kBlock) * 2);
  double spent = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int done = 0; done < kFrames; done += kBlock) m.mix(out.data(), std::min(kBlock, kFrames - done));
    benchmark::DoNotOptimize(out.data());
    spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["core"] = spent;  // seconds of one core per second of sound
  if (g_plain_s > 0) state.counters["ratio"] = spent / g_plain_s;
}

BENCHMARK(BM_PlainSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixer64VoicesThreeBuses)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv
