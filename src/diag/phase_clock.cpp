/*
 * Splits the main thread's time into phases by charging each interval to the phase that was
 * current when it passed.
 */
#include "diag/phase_clock.h"

#include <chrono>

namespace kiv {

std::int64_t PhaseClock::now() const {
  if (clock_us) return clock_us();
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void PhaseClock::start() {
  phase_ = os;
  mark_ = now();
  ticks_ = 0;
  us_ = {};
}

void PhaseClock::to(Phase next) {
  const std::int64_t t = now();
  if (t > mark_) us_[phase_] += double(t - mark_);
  mark_ = t;
  phase_ = next;
}

PhaseClock::Taken PhaseClock::take() {
  // Charges the phase still open before copying; without it the time since the last `to` would
  // slip into the next frame.
  to(proc);
  Taken out;
  out.ticks = ticks_;
  for (std::size_t i = 0; i < us_.size(); ++i) out.ms[i] = us_[i] / 1000;
  ticks_ = 0;
  us_ = {};
  return out;
}

}  // namespace kiv
