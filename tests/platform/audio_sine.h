#pragma once
// Set-up shared by the mixer's bus and tap tests: a mono sine at the mixer's rate, and one mix of
// a number of frames.
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/mixer.h"

namespace kiv::audio_test {

inline std::shared_ptr<const Sound> sine(float amplitude = 0.5f, float hz = 440, double seconds = 1) {
  auto s = std::make_shared<Sound>();
  s->rate = Mixer::RATE;
  s->channels = 1;
  s->samples.resize(std::size_t(seconds * Mixer::RATE));
  for (std::size_t i = 0; i < s->samples.size(); ++i)
    s->samples[i] = std::int16_t(
        std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * double(i) / Mixer::RATE)));
  return s;
}

inline std::vector<float> run(Mixer& m, int frames) {
  std::vector<float> out(std::size_t(frames) * 2);
  m.mix(out.data(), frames);
  return out;
}

}  // namespace kiv::audio_test
