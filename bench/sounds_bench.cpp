// The place's sounds: one second of 48 kHz stereo from 64 place voices, placed round the
// listener with Roblox roll-offs, half of them through four effect chains (distortion, echo,
// chorus, equaliser) that feed one another into "World" and its limiter, at 60 frames a second:
// each frame runs the sounds' gain step for every voice and then mixes that frame's samples.
// Beside it, the physical floor: a plain loop that only sums the same 64 voices' samples into
// one buffer (no resampling, panning, buses or effects). "core" is seconds of one core per
// second of sound, "ratio" the place sounds' time over the plain sum's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "place/sounds.h"
#include "platform/loop.h"
#include "platform/sound_decoder.h"
#include "tone_voices.h"

namespace kiv {
namespace {

using json = nlohmann::json;

constexpr int kVoices = 64;
constexpr int kFrames = Mixer::RATE;  // one second
constexpr int kFps = 60;

std::vector<std::shared_ptr<Sound>>& voices() {
  static std::vector<std::shared_ptr<Sound>> all = bench::tone_voices(kVoices, false);
  return all;
}

double g_plain_s = 0;

void BM_PlainSum64(benchmark::State& state) {
  std::vector<float> out(std::size_t(kFrames) * 2);
  auto& all = voices();
  for (auto _ : state) {
    g_plain_s = bench::plain_sum_seconds(all, kFrames, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["core"] = g_plain_s;
}

void BM_PlaceSounds64Voices(benchmark::State& state) {
  Mixer m;
  m.add_bus("World");
  Sounds s;
  s.mixer = &m;
  double clock = 0;
  s.clock_us = [&] { return clock; };
  Vec3 ear{0, 0, 0};
  s.listener = [&] { return std::optional<Vec3>(ear); };
  s.tell = [](json) {};
  s.load = [](std::string name, bool) -> Task<std::shared_ptr<Sound>> {
    co_return voices()[std::size_t(std::stoi(name) - 10000)];
  };
  m.set_listener({0, 0, 0}, {1, 0, 0});
  s.hear(json::parse(R"(["fx", 1, 0, [["EqualizerSoundEffect", {"LowGain": -6}]]])"));
  s.hear(json::parse(R"(["fx", 2, 1, [["ChorusSoundEffect", {}]]])"));
  s.hear(json::parse(R"(["fx", 3, 2, [["EchoSoundEffect", {"Delay": 0.2}]]])"));
  s.hear(json::parse(R"(["fx", 4, 3, [["DistortionSoundEffect", {}]]])"));
  for (int k = 0; k < kVoices; ++k) {
    double a = 2 * std::numbers::pi * k / kVoices;
    json where = json::array({20 * std::cos(a), 0, 20 * std::sin(a)});
    json rec =
        json::array({"rbxassetid://" + std::to_string(10000 + k), 0, 0.5, 1, true, where,
                     json::array({10, 200, k % 2 ? "Linear" : "Inverse"}), k % 2 ? 1 + (k / 2) % 4 : 0});
    s.hear(json::array({"snd", k + 1, rec}));
  }
  const int per = kFrames / kFps;
  std::vector<float> out(std::size_t(per) * 2);
  double spent = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < kFps; ++f) {
      clock += 1e6 / kFps;
      ear.x = float(std::sin(clock / 1e6));  // the listener moves a little: every gain changes
      s.update(1.0 / kFps);
      m.mix(out.data(), per);
    }
    benchmark::DoNotOptimize(out.data());
    spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  if (s.sounding() != kVoices) state.SkipWithError("not every voice plays");
  state.counters["core"] = spent;
  if (g_plain_s > 0) state.counters["ratio"] = spent / g_plain_s;
  s.exit_tree();
  Loop::clear();
}

BENCHMARK(BM_PlainSum64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaceSounds64Voices)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv
