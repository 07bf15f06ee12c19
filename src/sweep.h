#pragma once
// An incremental sweeper of the content cache: frees entries that nothing but the cache holds,
// in passes spread over frames. An entry is freed only when two passes in a row found it idle,
// so a resource that was merely between holders survives. Main thread only.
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

}  // namespace kiv
