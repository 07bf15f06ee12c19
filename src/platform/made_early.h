#pragma once
// A value that takes milliseconds to make and needs no input (a generated picture, say), made
// once a process on a thread of its own: `start` begins it early (at start-up), so that whoever
// asks later with `get` finds it made, or waits only for the rest. Without a thread the first
// `get` makes it on the calling thread.
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <utility>

namespace kiv {

template <typename T>
class MadeEarly {
 public:
  explicit MadeEarly(std::function<T()> make) : make_(std::move(make)) {}

  void start() {
    std::lock_guard<std::mutex> held(lock_);
    begin_locked();
  }

  // The value, made once; every caller gets the same one.
  const T& get() {
    std::shared_future<T> f;
    {
      std::lock_guard<std::mutex> held(lock_);
      begin_locked();
      f = future_;
    }
    return f.get();
  }

 private:
  void begin_locked() {
    if (future_.valid()) return;
    try {
      future_ = std::async(std::launch::async, make_).share();
    } catch (const std::system_error&) {
      future_ = std::async(std::launch::deferred, make_).share();
    }
  }

  std::function<T()> make_;
  std::mutex lock_;
  std::shared_future<T> future_;
};

}  // namespace kiv
