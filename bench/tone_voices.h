#pragma once
// Test voices for the sound benchmarks, and the physical floor they are measured against.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/sound_decoder.h"

namespace kiv::bench {

// `count` mono voices of two seconds, each at its own pitch; every other one at 44.1 kHz, so
// that half of them are resampled.
inline std::vector<std::shared_ptr<Sound>> tone_voices(int count, bool loop) {
  std::vector<std::shared_ptr<Sound>> all;
  for (int k = 0; k < count; ++k) {
    auto s = std::make_shared<Sound>();
    s->rate = k % 2 ? 44100 : 48000;
    s->channels = 1;
    s->samples.resize(std::size_t(s->rate) * 2);
    for (std::size_t i = 0; i < s->samples.size(); ++i)
      s->samples[i] =
          std::int16_t(3000 * std::sin(2 * std::numbers::pi * (110.0 + 7 * k) * double(i) / s->rate));
    s->loop = loop;
    all.push_back(std::move(s));
  }
  return all;
}

// The floor: a plain loop that only sums the voices' first `frames` samples into one stereo
// buffer (no resampling, panning, buses or effects). Answers the seconds it took.
template <class Voices>
double plain_sum_seconds(const Voices& voices, int frames, std::vector<float>& out) {
  auto t0 = std::chrono::steady_clock::now();
  out.assign(std::size_t(frames) * 2, 0.0f);
  for (const auto& s : voices) {
    const std::int16_t* in = s->samples.data();
    for (int f = 0; f < frames; ++f) {
      float x = in[f] * (1.0f / 32768);
      out[2 * std::size_t(f)] += x;
      out[2 * std::size_t(f) + 1] += x;
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace kiv::bench
