// The place's sounds: one second of 48 kHz stereo from 64 place voices, placed round the
// listener with Roblox roll-offs, half of them through four effect chains (distortion, echo,
// chorus, equaliser) that feed one another into "World" and its limiter, at 60 frames a second:
// each frame runs the sounds' gain step for every voice and then mixes that frame's samples.
// Beside it, the physical floor: a plain loop that only sums the same 64 voices' samples into
// one buffer (no resampling, panning, buses or effects). Then the same with 32 voice-chat
// speakers mixed besides. "core" is seconds of one core per second of sound, "ratio" the
// mixing's time over its plain sum's.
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

// The place: 64 voices round the listener, half through four chained effect buses.
struct Place {
  Mixer m;
  Sounds s;
  double clock = 0;
  Vec3 ear{0, 0, 0};

  Place() {
    m.add_bus("World");
    s.mixer = &m;
    s.clock_us = [this] { return clock; };
    s.listener = [this] { return std::optional<Vec3>(ear); };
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
  }
  ~Place() {
    s.exit_tree();
    Loop::clear();
  }
  // One frame of the game: the sounds' gain step (the listener moves a little, so every gain
  // changes), then that frame's samples.
  void frame(std::vector<float>& out, int per) {
    clock += 1e6 / kFps;
    ear.x = float(std::sin(clock / 1e6));
    s.update(1.0 / kFps);
    m.mix(out.data(), per);
  }
};

void BM_PlaceSounds64Voices(benchmark::State& state) {
  Place p;
  const int per = kFrames / kFps;
  std::vector<float> out(std::size_t(per) * 2);
  double spent = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < kFps; ++f) p.frame(out, per);
    benchmark::DoNotOptimize(out.data());
    spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  if (p.s.sounding() != kVoices) state.SkipWithError("not every voice plays");
  state.counters["core"] = spent;
  if (g_plain_s > 0) state.counters["ratio"] = spent / g_plain_s;
}

// The same place with 32 voice-chat speakers on "Voice" besides: decoded speech arrives as
// stereo pushes into each speaker's stream, as the codec's worker hands it over. The floor sums
// all 96 sources' samples plainly.
constexpr int kSpeakers = 32;

double g_plain96_s = 0;

void BM_PlainSum96(benchmark::State& state) {
  std::vector<float> out, speech(std::size_t(kFrames) * 2, 0.1f);
  auto& all = voices();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    bench::plain_sum_seconds(all, kFrames, out);
    for (int k = 0; k < kSpeakers; ++k)
      for (std::size_t i = 0; i < out.size(); ++i) out[i] += speech[i];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    g_plain96_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["core"] = g_plain96_s;
}

void BM_PlaceSoundsAndSpeakers(benchmark::State& state) {
  Place p;
  p.m.add_bus("Voice");
  std::vector<std::shared_ptr<AudioStream>> streams;
  for (int k = 0; k < kSpeakers; ++k) {
    streams.push_back(std::make_shared<AudioStream>(12000));
    PlayerOptions o;
    o.bus = "Voice";
    o.positional = true;
    o.position = {float(k % 8) - 4, 1.6f, float(k / 8) * 3};
    p.m.play_stream(streams.back(), o);
  }
  const int per = kFrames / kFps;
  std::vector<float> out(std::size_t(per) * 2), speech(std::size_t(per) * 2);
  for (std::size_t i = 0; i < speech.size(); ++i) speech[i] = 0.2f * float(std::sin(0.05 * double(i)));
  double spent = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < kFps; ++f) {
      for (auto& st : streams) st->push(speech.data(), std::size_t(per));
      p.frame(out, per);
    }
    benchmark::DoNotOptimize(out.data());
    spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  if (p.s.sounding() != kVoices) state.SkipWithError("not every voice plays");
  state.counters["core"] = spent;
  if (g_plain96_s > 0) state.counters["ratio"] = spent / g_plain96_s;
}

BENCHMARK(BM_PlainSum64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaceSounds64Voices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSum96)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaceSoundsAndSpeakers)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv
