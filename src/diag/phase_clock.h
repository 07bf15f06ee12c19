#pragma once
// The phase clock of a performance snapshot: names the phase the main thread is in and adds up
// microseconds per phase. A change of phase charges the time since the last change to the phase
// that ends. The snapshot's probes and hooks move it (see PerfSnap); `take` hands over one
// frame's phases and starts the next frame in "proc".
//
// The clock is a seam (microseconds), so that tests drive frames without sleeping.
#include <array>
#include <cstdint>
#include <functional>

namespace kiv {

class PhaseClock {
 public:
  enum Phase { phys, step, signals, assets, proc, deferred, render, os, COUNT };

  // Empty: the steady clock.
  std::function<std::int64_t()> clock_us;

  // Starts from nothing in phase "os".
  void start();
  void to(Phase next);
  // One physics tick began (the first probe's tick).
  void tick() { ++ticks_; }

  struct Taken {
    int ticks = 0;
    std::array<double, COUNT> ms{};
  };
  // The ticks and each phase's time in ms since the last take; the clock goes on in "proc".
  Taken take();

  std::int64_t now() const;

 private:
  Phase phase_ = os;
  std::int64_t mark_ = 0;
  int ticks_ = 0;
  std::array<double, COUNT> us_{};
};

}  // namespace kiv
