/*
 * Answers microseconds from a replaceable source function or, while that function is empty, from
 * the steady clock counted from a start point taken as this unit's statics are initialised.
 */
#include "platform/clock.h"

#include <chrono>

namespace kiv {
namespace {

const auto start = std::chrono::steady_clock::now();
std::function<std::uint64_t()>& source() {
  static std::function<std::uint64_t()> s;
  return s;
}

}  // namespace

std::uint64_t Clock::ticks_usec() {
  if (auto& s = source()) return s();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

void Clock::set_source(std::function<std::uint64_t()> s) { source() = std::move(s); }
void Clock::reset_source() { source() = nullptr; }

}  // namespace kiv
