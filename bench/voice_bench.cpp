// Voice: Opus encoding and decoding of 20 ms frames, and mixing 32 decoded speakers.
//   BM_Encode, BM_Decode: one second of speech-like audio (50 frames) through the codec; "core"
//     is the share of one core it takes in real time (seconds spent per second of audio), beside
//     BM_CopyFrames, a plain copy of the same samples frame by frame, the floor of any coder.
//   BM_MixSpeakers: one second at 48 kHz from 32 positional speaker streams on the "Voice" bus,
//     pushed as the voice worker does and mixed as the device asks; "core" as above, "ratio" its
//     time over BM_PlainSum, a loop that only adds the same 32 streams' samples.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "native/kiv_voice.h"
#include "platform/mixer.h"

namespace kiv {
namespace {

constexpr int kFrames = KivVoice::FRAME;
constexpr int kPerSecond = KivVoice::RATE / kFrames;  // 50
constexpr int kSpeakers = 32;

// A second of a voice-like signal: a tone swept and amplitude-modulated, in stereo.
std::vector<float> speech() {
  std::vector<float> out(std::size_t(KivVoice::RATE) * 2);
  double phase = 0;
  for (int i = 0; i < KivVoice::RATE; ++i) {
    double t = double(i) / KivVoice::RATE;
    phase += 2 * std::numbers::pi * (140 + 60 * std::sin(2 * std::numbers::pi * 3 * t)) / KivVoice::RATE;
    float s = float(0.3 * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 4 * t)) *
                    (std::sin(phase) + 0.3 * std::sin(3 * phase)));
    out[2 * std::size_t(i)] = out[2 * std::size_t(i) + 1] = s;
  }
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void per_second(benchmark::State& state, double seconds) {
  state.counters["core"] = benchmark::Counter(seconds / double(state.iterations()));
}

void BM_CopyFrames(benchmark::State& state) {
  auto in = speech();
  std::vector<float> out(in.size());
  double spent = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < kPerSecond; ++f)
      std::memcpy(out.data() + 2 * f * kFrames, in.data() + 2 * f * kFrames, sizeof(float) * 2 * kFrames);
    benchmark::DoNotOptimize(out.data());
    spent += seconds_since(t0);
  }
  per_second(state, spent);
}
BENCHMARK(BM_CopyFrames);

void BM_Encode(benchmark::State& state) {
  auto in = speech();
  auto codec = KivVoice::make(1);
  double spent = 0, now = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < kPerSecond; ++f) {
      auto p = codec->capture({in.data() + 2 * f * kFrames, std::size_t(2 * kFrames)}, KivVoice::RATE, now += 20,
                              false, false);
      for (auto& x : *p) bytes += x.size();
    }
    spent += seconds_since(t0);
  }
  per_second(state, spent);
  state.counters["bytes_per_s"] = double(bytes) / double(state.iterations());
}
BENCHMARK(BM_Encode);

void BM_Decode(benchmark::State& state) {
  auto in = speech();
  auto tx = KivVoice::make(1);
  std::vector<KivVoice::Packet> frames;
  for (int f = 0; f < kPerSecond; ++f)
    frames.push_back(tx->capture({in.data() + 2 * f * kFrames, std::size_t(2 * kFrames)}, KivVoice::RATE, f * 20.0,
                                 false, false)
                         ->front());
  double spent = 0, now = 0;
  for (auto _ : state) {
    auto rx = KivVoice::make(2);
    auto t0 = std::chrono::steady_clock::now();
    for (auto& f : frames) {
      rx->receive(f, now);
      auto out = rx->play(1, now += 20, 0, 0);
      benchmark::DoNotOptimize(out.data());
    }
    spent += seconds_since(t0);
  }
  per_second(state, spent);
}
BENCHMARK(BM_Decode);

double g_plain_s = 0;

void BM_PlainSum(benchmark::State& state) {
  auto in = speech();
  std::vector<float> out(in.size());
  double spent = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::fill(out.begin(), out.end(), 0.0f);
    for (int k = 0; k < kSpeakers; ++k)
      for (std::size_t i = 0; i < in.size(); ++i) out[i] += in[i] * 0.5f;
    benchmark::DoNotOptimize(out.data());
    spent += seconds_since(t0);
  }
  g_plain_s = spent / double(state.iterations());
  per_second(state, spent);
}
BENCHMARK(BM_PlainSum);

void BM_MixSpeakers(benchmark::State& state) {
  auto in = speech();
  Mixer mixer;
  mixer.add_bus("Voice");
  std::vector<std::shared_ptr<AudioStream>> streams;
  for (int k = 0; k < kSpeakers; ++k) {
    streams.push_back(std::make_shared<AudioStream>(12000));
    PlayerOptions o;
    o.bus = "Voice";
    o.positional = true;
    o.position = {float(k % 8) - 4, 1.6f, float(k / 8) * 3};
    o.unit_size = 1e30f;
    o.max_distance = INFINITY;
    mixer.play_stream(streams.back(), o);
  }
  std::vector<float> out(512 * 2);
  double spent = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // 20 ms pushes into every stream, each mixed in device-sized blocks.
    for (int f = 0; f < kPerSecond; ++f) {
      for (auto& s : streams) s->push(in.data() + 2 * f * kFrames, kFrames);
      for (int done = 0; done < kFrames; done += 480) mixer.mix(out.data(), 480);
    }
    benchmark::DoNotOptimize(out.data());
    spent += seconds_since(t0);
  }
  per_second(state, spent);
  if (g_plain_s > 0) state.counters["ratio"] = spent / double(state.iterations()) / g_plain_s;
}
BENCHMARK(BM_MixSpeakers);

}  // namespace
}  // namespace kiv
