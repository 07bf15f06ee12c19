#pragma once
// A queue of store jobs served by a set of threads (the download lines, or the disk readers):
// one list per priority level in arrival order, each sorted by ticket distance before a take
// when marked. Every operation may be called from any thread.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <semaphore>
#include <vector>

#include "job.h"

namespace kiv {

class Lane {
 public:
  static constexpr int LEVELS = 4;
  // What a job of unknown size counts against a take's budget.
  static constexpr std::int64_t UNSIZED = 30000;

  // Appends to the job's level; a job with a ticket marks that level for sorting. Wakes one
  // serving thread.
  void add(const JobPtr& job);
  // Levels 0 to 3: the first job is always taken; each further one only while the sizes taken
  // stay within `budget`. Stops at the first job that does not fit, across levels too.
  std::vector<JobPtr> take(std::int64_t budget, std::size_t most);
  // Puts jobs back at the front of their levels' lists, in their former order.
  void back(const std::vector<JobPtr>& jobs);
  // Moves a queued job to the end of `level`'s list and gives it that level; false when the
  // job is not queued here (its level is then left to the caller).
  bool raise(const JobPtr& job, int level);
  // The job's ticket changed: its level needs sorting again.
  void resort(int level);
  // Marks levels 0 to 2 (never the upkeep level) for sorting before the next take.
  void nearer();
  std::size_t queued() const;
  // Takes every queued job out (giving up on them).
  std::vector<JobPtr> drain();

  // Serving threads sleep here until a job is added or `wake` is called.
  void wait();
  bool wait_for(std::chrono::milliseconds timeout);
  void wake(std::ptrdiff_t n = 1);

 private:
  static int clamp_level(int level);

  mutable std::mutex lists_mutex_;  // guards lists_ and sort_
  std::array<std::deque<JobPtr>, LEVELS> lists_;
  std::array<bool, LEVELS> sort_{};
  std::counting_semaphore<> ready_{0};
};

}  // namespace kiv
