#pragma once
// Typed signals. A connection ends when the signal is destroyed, when its owner (any object with
// a `lifetime()` token, such as a Node) is freed, or when its `Connection` is disconnected.
// Main thread only.
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/task.h"

namespace kiv {

// A lifetime token: objects hand out weak references to it; they expire with the object.
using Lifetime = std::shared_ptr<const void>;
using LifetimeRef = std::weak_ptr<const void>;
inline Lifetime make_lifetime() { return std::make_shared<char>(0); }

class Connection {
 public:
  Connection() = default;
  explicit Connection(std::weak_ptr<bool> live) : live_(std::move(live)) {}
  void disconnect() {
    if (auto l = live_.lock()) *l = false;
    live_.reset();
  }
  bool connected() const {
    auto l = live_.lock();
    return l && *l;
  }

 private:
  std::weak_ptr<bool> live_;
};

template <class... Args>
class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal() {
    for (auto& s : slots_) *s.live = false;
  }

  // With an owner, the connection ends when the owner's lifetime token expires.
  Connection connect(std::function<void(Args...)> fn, LifetimeRef owner = {}) {
    // An owner was given when the reference is not the empty one, even if it already expired.
    bool owned = owner.owner_before(LifetimeRef{}) || LifetimeRef{}.owner_before(owner);
    Slot s{std::move(fn), std::make_shared<bool>(true), owner, owned};
    Connection c(s.live);
    slots_.push_back(std::move(s));
    return c;
  }
  // Runs once, on the next emission.
  Connection once(std::function<void(Args...)> fn, LifetimeRef owner = {}) {
    auto c = connect(std::move(fn), std::move(owner));
    slots_.back().once = true;
    return c;
  }

  // Calls every live connection in connection order. Connections made during an emission wait
  // for the next one; connections ended during it are skipped.
  void emit(Args... args) {
    auto batch = slots_;  // slots are small handles; copying keeps re-entrant connects safe
    for (auto& s : batch) {
      if (!*s.live) continue;
      if (s.owned && s.owner.expired()) {
        *s.live = false;
        continue;
      }
      if (s.once) *s.live = false;
      s.fn(args...);
    }
    prune();
  }

  // Awaitable: the arguments of the next emission. A task waiting here is destroyed when the
  // signal dies first.
  Pending<std::tuple<Args...>> next() {
    auto [p, r] = make_pending<std::tuple<Args...>>();
    once([r = r](Args... a) { r.resolve(std::make_tuple(a...)); });
    return std::move(p);
  }

  std::size_t connections() {
    prune();
    return slots_.size();
  }

 private:
  struct Slot {
    std::function<void(Args...)> fn;
    std::shared_ptr<bool> live;
    LifetimeRef owner;
    bool owned = false;
    bool once = false;
  };
  void prune() {
    std::erase_if(slots_, [](const Slot& s) { return !*s.live || (s.owned && s.owner.expired()); });
  }
  std::vector<Slot> slots_;
};

}  // namespace kiv
