/*
 * Turns a stance change into a timed lowering: `set` takes the present depth as the start and
 * picks target, duration and curve, and `step` advances the time and writes `low`. Until `step`
 * runs, the depth stays as it was.
 */
#include "stance.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kiv {

double Stance::ease(Ease e, double t) {
  t = std::clamp(t, 0.0, 1.0);
  constexpr double pi = std::numbers::pi;
  switch (e) {
    case Ease::sine_out:
      return std::sin(t * pi / 2);
    case Ease::quad_in_out:
      return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;
    case Ease::sine_in_out:
      return -(std::cos(pi * t) - 1) / 2;
    case Ease::quart_in_out:
      return t < 0.5 ? 8 * t * t * t * t : 1 - std::pow(-2 * t + 2, 4) / 2;
  }
  return t;
}

void Stance::set(int to) {
  if (to == n || to < STAND || to > LIE) return;
  int was = n;
  n = to;
  from_ = low;
  elapsed_ = 0;
  switch (to) {
    case STAND:
      to_ = 0;
      if (was == CROUCH) {
        time_ = 0.35;
        ease_ = Ease::sine_out;
      } else {
        time_ = 0.55;
        ease_ = Ease::quad_in_out;
      }
      break;
    case CROUCH:
      to_ = CROUCH_LOW;
      time_ = 0.3;
      ease_ = Ease::sine_in_out;
      break;
    default:
      to_ = LIE_LOW;
      time_ = 0.6;
      ease_ = Ease::quart_in_out;
      break;
  }
}

void Stance::step(double dt) {
  // Returning when nothing moves also keeps a zero time_ out of the division below. A NaN dt fails
  // the comparison and is ignored.
  if (!moving() || !(dt > 0)) return;
  elapsed_ = std::min(time_, elapsed_ + dt);
  low = from_ + (to_ - from_) * ease(ease_, elapsed_ / time_);
}

}  // namespace kiv
