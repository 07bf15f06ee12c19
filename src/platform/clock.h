#pragma once
// The engine's monotonic clock. Tests replace its source so that timing logic runs without
// sleeping.
#include <cstdint>
#include <functional>

namespace kiv {

class Clock {
 public:
  // Monotonic microseconds since the process started (or whatever the test source answers).
  static std::uint64_t ticks_usec();
  static void set_source(std::function<std::uint64_t()> source);
  static void reset_source();
};

}  // namespace kiv
