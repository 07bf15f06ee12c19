#pragma once
// A distance ticket: it orders every queue of the content layer, nearest first. Distances are
// read live, so lowering a waiting ticket's `d` pulls its work forward at the next pick. The
// download and reader threads read distances while the main thread lowers them, hence atomic.
#include <atomic>
#include <functional>
#include <memory>

#include "platform/signal.h"

namespace kiv {

struct Ask {
  static constexpr double FAR = 400.0;  // the default, least urgent distance
  static constexpr double HERE = 0.0;   // the most urgent

  explicit Ask(double distance = FAR) : d(distance) {}

  std::atomic<double> d;
  // The caller's ticket, whose distance this one borrows; set when made, never changed.
  std::shared_ptr<const Ask> of;
  // The callable of a worker job (worker jobs only); runs on a worker thread.
  std::function<void()> f;
  // Main thread only: a load or worker job under this ticket has finished; a waiting
  // main-thread turn may run now.
  Signal<> done;
  Signal<> next;

  // The distance in force.
  double far() const { return of ? of->far() : d.load(std::memory_order_relaxed); }
};

using AskPtr = std::shared_ptr<Ask>;

}  // namespace kiv
