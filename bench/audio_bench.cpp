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

namespace kiv {
namespace {

constexpr int kVoices = 64;
constexpr int kFrames = Mixer::RATE;  // one second
constexpr int kBlock = 512;           // as a device asks for it

std::shared_ptr<const Sound> voice(int k) {
  auto s = std::make_shared<Sound>();
  s->rate = k % 2 ? 44100 : 48000;  // half of them resampled
  s->channels = 1;
  s->samples.resize(std::size_t(s->rate) * 2);
  for (std::size_t i = 0; i < s->samples.size(); ++i)
    s->samples[i] =
        std::int16_t(3000 * std::sin(2 * std::numbers::pi * (110.0 + 7 * k) * double(i) / s->rate));
  s->loop = true;
  return s;
}

std::vector<std::shared_ptr<const Sound>>& voices() {
  static std::vector<std::shared_ptr<const Sound>> all = [] {
    std::vector<std::shared_ptr<const Sound>> v;
    for (int k = 0; k < kVoices; ++k) v.push_back(voice(k));
    return v;
  }();
  return all;
}

double g_plain_s = 0;

void BM_PlainSum(benchmark::State& state) {
  std::vector<float> out(std::size_t(kFrames) * 2);
  auto& all = voices();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::fill(out.begin(), out.end(), 0.0f);
    for (const auto& s : all) {
      const std::int16_t* in = s->samples.data();
      for (int f = 0; f < kFrames; ++f) {
        float x = in[f] * (1.0f / 32768);
        out[2 * std::size_t(f)] += x;
        out[2 * std::size_t(f) + 1] += x;
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    g_plain_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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
