#pragma once
// An incremental sweeper of the content cache: frees entries that nothing but the cache holds,
// in passes spread over frames. An entry is freed only when two passes in a row found it idle,
// so a resource that was merely between holders survives. Main thread only.
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kiv {

class Sweep {
 public:
  static constexpr long long STEP_US = 500;  // time one step may take
  static constexpr int STEP_FREES = 8;       // entries one step may free

  // Takes a copy of the cache's keys for this pass.
  Sweep();
  // Works on from the end of the copy; true when the pass has ended (and `idle` of `Assets`
  // became this pass's idle keys).
  bool step();
  int freed = 0;  // entries freed by this sweeper

 private:
  std::vector<std::string> keys_;
  std::set<std::string> idle_;
  bool ended_ = false;
};

// When the sweeper runs in a session: a pass starts 15 s after a pass that freed or found idle
// entries (or after a map piece was unloaded), or 60 s after the last pass, and a running pass
// steps once a frame; nothing happens in a frame in which the place is busy (a map piece queued or
// handed to the scripts, or the scripts behind). Times are the caller's milliseconds.
class SweepClock {
 public:
  static constexpr double SOON = 15000;  // ms after a pass that had work
  static constexpr double LATE = 60000;  // ms after a pass that had none

  // One frame at `now`; `quiet` when the place is not busy.
  void frame(double now, bool quiet);
  // A map piece was unloaded: the next pass comes soon.
  void unloaded() { busy_ = true; }
  bool running() const { return pass_ != nullptr; }
  int freed = 0;  // entries freed by every pass so far

 private:
  std::unique_ptr<Sweep> pass_;
  double last_ = -1;   // when the last pass ended (or the first frame)
  bool busy_ = false;  // the last pass freed or found idle entries
};

}  // namespace kiv
