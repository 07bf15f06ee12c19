#pragma once
// The mixer's time-based bus effects (see mixer.h): delay with feedback, soft-clip distortion,
// chorus (and flanger, its one-voice form) and pitch shift. Only mixer.cpp includes this.
//
// Every effect keeps its lines at the largest size its parameters allow, so that `tune` (new
// parameters on a running effect) never allocates and never cuts a tail short.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/mixer.h"

namespace kiv::mixer_fx {

inline float db_gain(float db) {
  return std::isfinite(db) ? std::pow(10.0f, db / 20.0f) : (db > 0 ? 1.0f : 0.0f);
}
inline float held(float v, float lo, float hi, float fallback) {
  return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

// A stereo delay line read at fractional distances behind the write point.
struct Line {
  std::array<std::vector<float>, 2> buf;
  std::size_t at = 0;
  explicit Line(std::size_t frames) {
    for (auto& b : buf) b.assign(std::max<std::size_t>(frames, 2), 0.0f);
  }
  std::size_t size() const { return buf[0].size(); }
  void write(int c, float x) { buf[std::size_t(c)][at] = x; }
  void advance() {
    if (++at == size()) at = 0;
  }
  // `behind` frames before the current write point, 0 < behind < size.
  float read(int c, float behind) const {
    const auto& b = buf[std::size_t(c)];
    const float n = float(size());
    behind = std::clamp(behind, 1.0f, n - 2);
    float pos = float(at) - behind;
    if (pos < 0) pos += n;
    auto i = std::size_t(pos);
    float t = pos - float(i);
    std::size_t j = i + 1 == b.size() ? 0 : i + 1;
    return b[i] + (b[j] - b[i]) * t;
  }
};

struct Delay {
  static constexpr float MOST_MS = 1500;
  Line line;
  float len = 1, dry = 1, tap = 1, feedback = 0, lp = 0;
  std::array<float, 2> low{};
  int rate;
  Delay(const AudioEffect& e, int r) : line(std::size_t(MOST_MS / 1000 * float(r)) + 4), rate(r) { tune(e); }
  void tune(const AudioEffect& e) {
    len = std::max(1.0f, held(e.delay_ms, 0, MOST_MS, 0) / 1000 * float(rate));
    dry = held(e.dry, 0, 1, 1);
    tap = db_gain(held(e.tap_db, -60, 0, 0));
    feedback = held(e.feedback, 0, 0.98f, 0);
    float hz = held(e.lowpass_hz, 20, float(rate) / 2, float(rate) / 2);
    lp = std::exp(-2 * std::numbers::pi_v<float> * hz / float(rate));
  }
  void run(float* lr, int frames) {
    for (int f = 0; f < frames; ++f) {
      for (int c = 0; c < 2; ++c) {
        float x = lr[2 * f + c];
        float d = line.read(c, len);
        low[std::size_t(c)] = d * (1 - lp) + low[std::size_t(c)] * lp;
        line.write(c, x + low[std::size_t(c)] * feedback);
        lr[2 * f + c] = x * dry + d * tap;
      }
      line.advance();
    }
  }
};

struct Distortion {
  float k = 1, norm = 1, after = 1;
  bool on = true;
  explicit Distortion(const AudioEffect& e) { tune(e); }
  void tune(const AudioEffect& e) {
    float drive = held(e.drive, 0, 1, 0);
    on = drive > 0;
    k = 1 + 29 * drive;
    norm = 1 / std::tanh(k);
    after = db_gain(held(e.gain_db, -60, 24, 0));
  }
  void run(float* lr, int frames) {
    if (!on) {
      for (int i = 0; i < 2 * frames; ++i) lr[i] *= after;
      return;
    }
    for (int i = 0; i < 2 * frames; ++i) lr[i] = std::tanh(k * lr[i]) * norm * after;
  }
};

// Up to three voices, each read from the line at its own base delay swept by a sine.
struct Chorus {
  static constexpr float MOST_MS = 80;
  Line line;
  int voices = 3;
  float depth = 0, step = 0, base = 0, wet = 0.5f, dry = 1, phase = 0;
  int rate;
  Chorus(const AudioEffect& e, int r) : line(std::size_t(MOST_MS / 1000 * float(r)) + 4), rate(r) { tune(e); }
  void tune(const AudioEffect& e) {
    const float ms = float(rate) / 1000;
    voices = std::clamp(e.voices, 1, 3);
    depth = held(e.depth_ms, 0, 20, 0) * ms;
    base = held(e.chorus_ms, 0, 24, 12) * ms;
    step = held(e.step_ms, 0, 12, 6) * ms;
    step_rate = held(e.rate_hz, 0.1f, 20, 0.5f) / float(rate);
    wet = held(e.wet, 0, 1, 0.5f);
    dry = held(e.dry, 0, 1, 1);
  }
  float step_rate = 0;
  void run(float* lr, int frames) {
    constexpr float TAU = 2 * std::numbers::pi_v<float>;
    for (int f = 0; f < frames; ++f) {
      for (int c = 0; c < 2; ++c) line.write(c, lr[2 * f + c]);
      for (int c = 0; c < 2; ++c) {
        float sum = 0;
        for (int v = 0; v < voices; ++v) {
          // The voices (and the two sides) sweep a third of a turn apart.
          float sweep = std::sin(TAU * (phase + float(v) / 3 + 0.25f * float(c)));
          sum += line.read(c, 1 + base + step * float(v) + depth * 0.5f * (1 + sweep));
        }
        lr[2 * f + c] = lr[2 * f + c] * dry + sum * wet;
      }
      line.advance();
      phase += step_rate;
      if (phase >= 1) phase -= 1;
    }
  }
};

// Two read heads slide through a 50 ms window at the pitch ratio, cross-faded so that the jump
// of each head back to the window's start is not heard.
struct PitchShift {
  Line line;
  float window, ratio = 1, phase = 0;
  PitchShift(const AudioEffect& e, int rate)
      : line(std::size_t(0.05f * float(rate)) + 4), window(0.05f * float(rate)) {
    tune(e);
  }
  void tune(const AudioEffect& e) { ratio = held(e.pitch, 0.5f, 2, 1); }
  void run(float* lr, int frames) {
    const float dphase = (1 - ratio) / window;
    for (int f = 0; f < frames; ++f) {
      for (int c = 0; c < 2; ++c) line.write(c, lr[2 * f + c]);
      float p2 = phase + 0.5f;
      if (p2 >= 1) p2 -= 1;
      float g1 = 1 - std::abs(2 * phase - 1), g2 = 1 - g1;
      for (int c = 0; c < 2; ++c)
        lr[2 * f + c] =
            g1 * line.read(c, 1 + phase * (window - 2)) + g2 * line.read(c, 1 + p2 * (window - 2));
      line.advance();
      phase += dphase;
      if (phase >= 1) phase -= 1;
      if (phase < 0) phase += 1;
    }
  }
};

}  // namespace kiv::mixer_fx
