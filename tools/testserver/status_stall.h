#pragma once
// A status that never comes, for tests of how long the client waits for one:
//   GET /test/status/stall?ms=N&times=K  the next K "/status" requests (times=-1: until times=0
//                                        ends it) get no answer: the connection closes N ms later
//                                        (at most 120 s). Each prints "status stalled".
#include <algorithm>
#include <mutex>
#include <optional>

namespace kiv::testserver {

class StatusStall {
 public:
  static StatusStall& shared() {
    static StatusStall s;
    return s;
  }
  void set(int ms, int times) {
    std::lock_guard lock(mutex_);
    ms_ = std::clamp(ms, 0, 120000);
    times_ = times;
  }
  // The wait for this request, when it is to be stalled; uses up one of the times.
  std::optional<int> take() {
    std::lock_guard lock(mutex_);
    if (times_ == 0) return std::nullopt;
    if (times_ > 0) --times_;
    return ms_;
  }

 private:
  std::mutex mutex_;  // guards ms_ and times_
  int ms_ = 0;
  int times_ = 0;
};

}  // namespace kiv::testserver
