#pragma once
// Coroutine tasks. `Task<T>` is what an asynchronous operation returns; it starts when awaited
// (or when `spawn`ed) and always resumes on the main thread from the loop's queue.
//
// Ownership: `spawn` makes a root that owns the whole chain of awaiting frames. A root is
// destroyed — never resumed again — when it finishes, when the node it is bound to is freed,
// when the scene reloads (`Tasks::cancel_all`), or when the operation it waits on can no longer
// complete (every `Resolver` of its `Pending` was dropped unresolved). Destroying the root frame
// destroys every child frame and detaches every awaiter, so nothing leaks and nothing resumes
// into freed memory.
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/loop.h"

namespace kiv {

class Node;

namespace detail {

class TaskRoot : public std::enable_shared_from_this<TaskRoot> {
 public:
  // Main thread. Runs h unless the root has ended; destroys the chain when it finishes or was
  // cancelled while running.
  void resume(std::coroutine_handle<> h);
  // Main thread. Destroys the chain now, or as soon as the running step suspends.
  void cancel();
  void mark_finished() { finished_ = true; }
  bool ended() const { return finished_ || cancelled_; }

  std::coroutine_handle<> top;
  const void* bound = nullptr;
  std::uint64_t serial = 0;  // spawn order, for cancelling what a stretch of work started

 private:
  void destroy();
  bool running_ = false;
  bool finished_ = false;
  bool cancelled_ = false;
};

struct PromiseBase {
  std::coroutine_handle<> continuation;
  TaskRoot* root = nullptr;

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      PromiseBase& p = h.promise();
      if (p.continuation) return p.continuation;
      if (p.root) p.root->mark_finished();
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  // Code here does not throw across module boundaries; an escaped exception is a bug.
  void unhandled_exception() noexcept { std::terminate(); }
};

template <class T>
struct ValuePromise : PromiseBase {
  std::optional<T> value;
  void return_value(T v) { value.emplace(std::move(v)); }
  T take() { return std::move(*value); }
};

template <>
struct ValuePromise<void> : PromiseBase {
  void return_void() noexcept {}
  void take() noexcept {}
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::ValuePromise<T> {
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
  };
  using handle_type = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(handle_type h) : h_(h) {}
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (h_) h_.destroy();
  }

  bool valid() const { return static_cast<bool>(h_); }

  // Awaiting a task starts it; the awaiting coroutine continues once it finishes.
  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
    h_.promise().continuation = parent;
    h_.promise().root = parent.promise().root;
    return h_;
  }
  T await_resume() { return h_.promise().take(); }

  // For `spawn`: hands the frame over to a root.
  handle_type release() { return std::exchange(h_, {}); }

 private:
  handle_type h_;
};

// Starts a task that runs on its own. Bound to a node, it is destroyed (never resumed) once that
// node is freed. The first step runs now, up to its first suspension.
void spawn(Task<void> task, const Node* bound = nullptr);

class Tasks {
 public:
  static std::size_t count();                  // roots alive
  static void cancel_bound(const void* node);  // the node's destructor calls this
  static void cancel_all();                    // scene reload and shutdown
  // The serial the next spawned root gets; `cancel_since` cancels every root spawned from it on,
  // leaving older ones running (a harness ends what one input started this way).
  static std::uint64_t mark();
  static void cancel_since(std::uint64_t mark);
};

namespace detail {

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct PendingState {
  std::mutex state_mutex;  // guards every member: resolvers may live on other threads
  std::optional<Stored<T>> value;
  bool abandoned = false;
  std::coroutine_handle<> waiter;
  std::weak_ptr<TaskRoot> root;

  // Main thread, from the queue: resumes or cancels whoever waits.
  static void wake(const std::shared_ptr<PendingState>& s) {
    std::coroutine_handle<> h;
    std::shared_ptr<TaskRoot> r;
    bool give_up;
    {
      std::lock_guard lock(s->state_mutex);
      h = std::exchange(s->waiter, {});
      r = s->root.lock();
      give_up = !s->value.has_value();
    }
    if (!h || !r) return;
    if (give_up)
      r->cancel();
    else
      r->resume(h);
  }
};

template <class T>
struct ResolverCore {
  explicit ResolverCore(std::shared_ptr<PendingState<T>> state) : s(std::move(state)) {}
  ResolverCore(const ResolverCore&) = delete;
  ResolverCore& operator=(const ResolverCore&) = delete;
  std::shared_ptr<PendingState<T>> s;
  ~ResolverCore() {
    bool post = false;
    {
      std::lock_guard lock(s->state_mutex);
      if (!s->value) {
        s->abandoned = true;
        post = static_cast<bool>(s->waiter);
      }
    }
    if (post) Loop::post([st = s] { PendingState<T>::wake(st); });
  }
};

}  // namespace detail

// The producer side of a one-shot result. Copyable and callable from any thread; the first
// `resolve` wins. When the last copy goes without resolving, the waiting task is destroyed.
template <class T>
class Resolver {
 public:
  Resolver() = default;
  explicit Resolver(std::shared_ptr<detail::PendingState<T>> s)
      : core_(std::make_shared<detail::ResolverCore<T>>(std::move(s))) {}

  template <class... A>
  bool resolve(A&&... a) const {
    if (!core_) return false;
    auto& s = core_->s;
    bool post;
    {
      std::lock_guard lock(s->state_mutex);
      if (s->value || s->abandoned) return false;
      s->value.emplace(std::forward<A>(a)...);
      post = static_cast<bool>(s->waiter);
    }
    if (post) Loop::post([st = s] { detail::PendingState<T>::wake(st); });
    return true;
  }
  bool valid() const { return static_cast<bool>(core_); }
  void reset() { core_.reset(); }

 private:
  std::shared_ptr<detail::ResolverCore<T>> core_;
};

// The consumer side: `co_await pending` in a task gives the value.
template <class T>
class [[nodiscard]] Pending {
 public:
  Pending() = default;
  explicit Pending(std::shared_ptr<detail::PendingState<T>> s) : s_(std::move(s)) {}
  Pending(Pending&&) noexcept = default;
  Pending& operator=(Pending&&) noexcept = default;
  ~Pending() { detach(); }

  bool ready() const {
    std::lock_guard lock(s_->state_mutex);
    return s_->value.has_value();
  }

  bool await_ready() const { return ready(); }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    detail::TaskRoot* root = h.promise().root;
    bool abandoned;
    {
      std::lock_guard lock(s_->state_mutex);
      if (s_->value) return false;
      abandoned = s_->abandoned;
      if (!abandoned) {
        s_->waiter = h;
        if (root) s_->root = root->weak_from_this();
      }
    }
    // Nothing can ever complete this wait: end the whole task instead of leaking it.
    if (abandoned && root) root->cancel();
    return true;
  }
  T await_resume() {
    if constexpr (std::is_void_v<T>) {
      return;
    } else {
      std::lock_guard lock(s_->state_mutex);
      return std::move(*s_->value);
    }
  }

 private:
  void detach() {
    if (!s_) return;
    std::lock_guard lock(s_->state_mutex);
    s_->waiter = {};
  }
  std::shared_ptr<detail::PendingState<T>> s_;
};

template <class T>
std::pair<Pending<T>, Resolver<T>> make_pending() {
  auto s = std::make_shared<detail::PendingState<T>>();
  return {Pending<T>(s), Resolver<T>(s)};
}

// An already resolved value, for operations that can answer at once.
template <class T, class... A>
Pending<T> ready_pending(A&&... a) {
  auto [p, r] = make_pending<T>();
  r.resolve(std::forward<A>(a)...);
  return std::move(p);
}

}  // namespace kiv
