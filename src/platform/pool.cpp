#include "platform/pool.h"

#include <algorithm>

#include "platform/log.h"
#include "platform/loop.h"

namespace kiv {

Pool::Pool(std::size_t threads) {
  if (threads == 0) threads = std::max<std::size_t>(std::thread::hardware_concurrency(), 2);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

Pool::~Pool() { stop(); }

Pool& Pool::shared() {
  // Statics die in the reverse order of their construction. Jobs still running while the pool
  // stops at exit may post to the loop's queue or log, so both must be built first and so
  // outlive the pool.
  static Pool& pool = []() -> Pool& {
    Loop::queued();
    log::remove_hook(0);
    static Pool p;
    return p;
  }();
  return pool;
}

Pool::TaskId Pool::add(std::function<void()> fn, bool high_priority) {
  return enqueue(std::move(fn), high_priority, true);
}

Pool::TaskId Pool::enqueue(std::function<void()> fn, bool high_priority, bool tracked) {
  TaskId id = 0;
  {
    std::lock_guard lock(jobs_mutex_);
    if (!stopping_) {
      id = next_id_++;
      if (tracked) done_.emplace(id, false);
      (high_priority ? high_ : normal_).push_back(Job{tracked ? id : 0, std::move(fn)});
    }
  }
  // A refused job's callable dies here, outside the lock: its captures may post to the loop.
  if (id == 0) return 0;
  job_queued_.notify_one();
  return tracked ? id : 0;
}

bool Pool::is_done(TaskId id) const {
  std::lock_guard lock(jobs_mutex_);
  auto it = done_.find(id);
  return it == done_.end() || it->second;
}

bool Pool::wait(TaskId id) {
  std::unique_lock lock(jobs_mutex_);
  if (!done_.contains(id)) return false;
  job_ended_.wait(lock, [&] {
    auto it = done_.find(id);
    return it == done_.end() || it->second;
  });
  // Another thread waiting on the same id may have taken the record meanwhile.
  return done_.erase(id) > 0;
}

void Pool::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(jobs_mutex_);
      job_queued_.wait(lock, [&] { return stopping_ || !high_.empty() || !normal_.empty(); });
      if (stopping_) return;  // `stop` has already taken every queued job
      auto& from = high_.empty() ? normal_ : high_;
      job = std::move(from.front());
      from.pop_front();
    }
    job.fn();
    // The callable's captures go before the task counts as ended, so a waiter sees them released.
    job.fn = nullptr;
    if (job.id == 0) continue;
    {
      std::lock_guard lock(jobs_mutex_);
      done_[job.id] = true;
    }
    job_ended_.notify_all();
  }
}

void Pool::stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(jobs_mutex_);
    stopping_ = true;
    dropped.swap(high_);
    for (auto& job : normal_) dropped.push_back(std::move(job));
    normal_.clear();
    for (auto& job : dropped)
      if (job.id != 0) done_[job.id] = true;
  }
  job_queued_.notify_all();
  job_ended_.notify_all();
  // Outside the lock: destroying a dropped `run` job drops its resolver, which posts to the loop.
  dropped.clear();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

}  // namespace kiv
