/*
 * Holds weak references to the sessions, so being listed does not keep one alive; expired entries
 * are swept on every add and every broadcast.
 */
#include "sessions.h"

#include <algorithm>

namespace kiv::testserver {

Sessions& Sessions::shared() {
  static Sessions s;
  return s;
}

void Sessions::add(std::weak_ptr<GameLink> link) {
  std::lock_guard lock(links_mutex_);
  std::erase_if(links_, [](const std::weak_ptr<GameLink>& l) { return l.expired(); });
  links_.push_back(std::move(link));
}

int Sessions::each(const std::function<void(GameLink&)>& fn) {
  std::vector<std::shared_ptr<GameLink>> live;
  {
    std::lock_guard lock(links_mutex_);
    std::erase_if(links_, [](const std::weak_ptr<GameLink>& l) { return l.expired(); });
    for (auto& l : links_)
      if (auto s = l.lock()) live.push_back(std::move(s));
  }
  // Runs after the lock is released, so fn may call add() without deadlock.
  for (auto& s : live) fn(*s);
  return static_cast<int>(live.size());
}

}  // namespace kiv::testserver
