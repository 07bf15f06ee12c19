#include "platform/loop.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kiv {
namespace {

struct Queue {
  std::mutex queue_mutex;  // guards work
  std::condition_variable ready;
  std::deque<std::function<void()>> work;
  std::thread::id main_id = std::this_thread::get_id();
};

// Never destroyed: objects in other files' statics may still post from their destructors at
// exit, after a function-local static would already be gone.
Queue& queue() {
  static Queue* q = new Queue;
  return *q;
}

}  // namespace

void Loop::post(std::function<void()> fn) {
  auto& q = queue();
  {
    std::lock_guard lock(q.queue_mutex);
    q.work.push_back(std::move(fn));
  }
  q.ready.notify_one();
}

std::size_t Loop::run_pending() {
  auto& q = queue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q.queue_mutex);
    batch.swap(q.work);
  }
  for (auto& fn : batch) fn();
  return batch.size();
}

bool Loop::wait(std::chrono::microseconds timeout) {
  auto& q = queue();
  std::unique_lock lock(q.queue_mutex);
  return q.ready.wait_for(lock, timeout, [&] { return !q.work.empty(); });
}

void Loop::clear() {
  auto& q = queue();
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(q.queue_mutex);
    dropped.swap(q.work);
  }
  // Destroyed outside the lock: a dropped closure may hold a resolver whose end posts again.
}

std::size_t Loop::queued() {
  auto& q = queue();
  std::lock_guard lock(q.queue_mutex);
  return q.work.size();
}

void Loop::set_main_thread() {
  auto& q = queue();
  std::lock_guard lock(q.queue_mutex);
  q.main_id = std::this_thread::get_id();
}

bool Loop::is_main_thread() {
  auto& q = queue();
  std::lock_guard lock(q.queue_mutex);
  return q.main_id == std::this_thread::get_id();
}

}  // namespace kiv
