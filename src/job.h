#pragma once
// One file the content store is getting: queued on a lane, in flight on a download line or a
// disk reader, waiting for a retry, or waiting to be handed back. A job belongs to one thread at
// a time (its lane under the lane's lock, its line or reader while in flight, the main thread
// otherwise); only its level and ticket may change while it is in flight, hence their guards.
#include <atomic>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ask.h"
#include "platform/signal.h"
#include "platform/task.h"

namespace kiv {

struct Job {
  std::string name;        // store name; "name#id" for a part; empty for a background check
  std::string hash;        // content id wanted; empty when asked for by name
  std::int64_t size = -1;  // expected size in bytes; -1 when not given
  std::atomic<int> level{1};
  bool keep = true;         // write what arrives into the cache
  bool check = false;       // a background check: read and verify only
  bool verify = false;      // verify the content id when reading from the cache
  bool repair = false;      // fetched again after a failed background check
  bool over = false;        // finished: `done` has been emitted
  std::string bytes;        // the result; empty on failure
  std::string why;          // reason of the last refusal or damage
  std::string part;         // bytes of the transfer stream held from a broken answer, for resuming
  std::int64_t total = -1;  // the stream length that went with `part`
  int tries = 0;            // retries used
  double at = 0;            // ms at which a waiting job is queued again
  std::string made;         // content id of what arrived

  Signal<> done;  // main thread

  AskPtr ask() const {
    std::lock_guard lock(ask_mutex_);
    return ask_;
  }
  void set_ask(AskPtr a) {
    std::lock_guard lock(ask_mutex_);
    ask_ = std::move(a);
  }
  // A job without a ticket counts as distance 0.
  double distance() const {
    std::lock_guard lock(ask_mutex_);
    return ask_ ? ask_->far() : 0.0;
  }

  // Callers awaiting the job (main thread).
  bool awaited() const { return !waiters_.empty(); }

  // `co_await job->wait()` in a task: resumes once the job is finished. The resumption runs
  // inside `finish`, so the caller's follow-up work is charged to whoever paces the hand-back.
  struct Await {
    Job* job;
    bool await_ready() const noexcept { return job->over; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
      detail::TaskRoot* root = h.promise().root;
      job->waiters_.push_back({h, root ? root->weak_from_this() : std::weak_ptr<detail::TaskRoot>()});
    }
    void await_resume() const noexcept {}
  };
  Await wait() { return Await{this}; }

  // Main thread: marks the job over, emits `done` and resumes every awaiting caller whose task
  // still lives. Runs once; later calls do nothing.
  void finish() {
    if (over) return;
    over = true;
    done.emit();
    auto waiting = std::exchange(waiters_, {});
    for (auto& [h, root] : waiting)
      if (auto r = root.lock()) r->resume(h);
  }

 private:
  mutable std::mutex ask_mutex_;  // guards ask_
  AskPtr ask_;
  std::vector<std::pair<std::coroutine_handle<>, std::weak_ptr<detail::TaskRoot>>> waiters_;
};

using JobPtr = std::shared_ptr<Job>;

}  // namespace kiv
