#pragma once
// Worker threads for work that must stay off the main thread (decoding, packing, file upkeep).
// Jobs never touch nodes; they hand results back through the loop's queue, which `run` does for
// them: the awaiting task resumes on the main thread.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/task.h"

namespace kiv {

class Pool {
 public:
  // 0 is "no task": `add` answers it once the pool has stopped.
  using TaskId = std::uint64_t;

  // threads = 0: one per hardware thread, at least 2.
  explicit Pool(std::size_t threads = 0);
  // Stops the pool (see `stop`).
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The process-wide pool, created on first use and stopped at exit.
  static Pool& shared();

  // Any thread. Queues fn; high-priority jobs are taken before every normal one, each kind in the
  // order added. Every id answered here must be waited on once: its record is kept until then.
  TaskId add(std::function<void()> fn, bool high_priority = false);
  // True once the task has run (or was dropped by `stop`), and for ids already waited on.
  bool is_done(TaskId id) const;
  // Blocks until the task has ended, then forgets it. False for an id that is unknown or was
  // already waited on. Meant for the main thread joining finished or running tasks: a worker
  // waiting on a job queued behind it could wait forever.
  bool wait(TaskId id);
  std::size_t size() const { return threads_.size(); }

  // Lets running jobs finish, drops queued ones without running them (their callables are
  // destroyed, so a dropped `run` ends its waiting task), and joins every thread. Jobs added
  // afterwards are dropped at once. Called by the destructor; safe to call twice.
  void stop();

  // Runs fn on this pool; the awaiting task resumes on the main thread with fn's result. When
  // the job is dropped (the pool stopped first), the waiting task is destroyed, never resumed.
  // fn must be copyable.
  template <class F, class R = std::invoke_result_t<F&>>
  Pending<R> run(F fn, bool high_priority = false) {
    auto [pending, resolver] = make_pending<R>();
    enqueue(
        [fn = std::move(fn), resolver = std::move(resolver)]() mutable {
          if constexpr (std::is_void_v<R>) {
            fn();
            resolver.resolve();
          } else {
            resolver.resolve(fn());
          }
        },
        high_priority, false);
    return std::move(pending);
  }
  // `run` on the shared pool.
  template <class F>
  static auto result(F fn) {
    return shared().run(std::move(fn));
  }

 private:
  struct Job {
    TaskId id = 0;  // 0: nobody waits, no record is kept
    std::function<void()> fn;
  };

  TaskId enqueue(std::function<void()> fn, bool high_priority, bool tracked);
  void work();

  mutable std::mutex jobs_mutex_;  // guards high_, normal_, done_, next_id_ and stopping_
  std::condition_variable job_queued_;
  mutable std::condition_variable job_ended_;
  std::deque<Job> high_;
  std::deque<Job> normal_;
  // Tracked tasks not yet waited on: id → whether the task has ended.
  std::unordered_map<TaskId, bool> done_;
  TaskId next_id_ = 1;
  bool stopping_ = false;
  // Written by the constructor and `stop` only, both on the owning thread.
  std::vector<std::thread> threads_;
};

}  // namespace kiv
