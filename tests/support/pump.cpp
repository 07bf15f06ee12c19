/*
 * Runs queued loop work between checks of `done`, asking for waits of at most 10 ms and none past
 * the deadline; at the time-out `done` has the last word.
 */
#include "pump.h"

#include <algorithm>

#include "platform/loop.h"

namespace kiv {

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + timeout;
  Loop::run_pending();
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return done();
    Loop::wait(std::min(left, std::chrono::milliseconds(10)));
    Loop::run_pending();
  }
  return true;
}

}  // namespace kiv
