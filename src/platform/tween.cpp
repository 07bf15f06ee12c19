/*
 * Advances timed tracks along their easings on one clock, time_, that they all share. Delays count
 * from that clock's zero, so a track added at 2 seconds with a delay of 3 starts 1 second later.
 */
#include "platform/tween.h"

#include <algorithm>

namespace kiv {

float ease(Ease e, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  switch (e) {
    case Ease::linear:
      return t;
    case Ease::cubic_out: {
      float u = 1 - t;
      return 1 - u * u * u;
    }
    case Ease::back_out: {
      // Overshoots by about a tenth, then settles.
      constexpr float c1 = 1.70158f, c3 = c1 + 1;
      float u = t - 1;
      return 1 + c3 * u * u * u + c1 * u * u;
    }
  }
  return t;
}

void Tween::track(std::function<void(float)> set, float from, float to, double duration, Ease e,
                  double delay) {
  tracks_.push_back({std::move(set), from, to, duration, delay, e});
  done_ = false;
}

bool Tween::step(double dt) {
  if (killed_ || done_) return false;
  time_ += dt;
  bool all = true;
  for (auto& t : tracks_) {
    double local = time_ - t.delay;
    if (local < 0) {
      all = false;
      continue;
    }
    // A duration of 0 or less jumps straight to the end value instead of dividing by zero.
    float f = t.duration > 0 ? static_cast<float>(std::min(local / t.duration, 1.0)) : 1.0f;
    if (f < 1) all = false;
    t.set(t.from + (t.to - t.from) * ease(t.ease, f));
    if (killed_) return false;  // a setter may end the tween
  }
  if (all) {
    // Set before the signal, so a listener that adds a track clears it again and step() returns
    // true.
    done_ = true;
    finished.emit();
  }
  return !done_;
}

}  // namespace kiv
