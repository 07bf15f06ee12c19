#pragma once
// Values kept by a text key, the least recently used going first once more than a set number
// are kept. Keys longer than a set length are never kept, so that one long text (a chat log, a
// pasted page) cannot push out the many short ones a cache is for. Not thread-safe: its owner
// says who may call it.
#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kiv {

template <class Value>
class Lru {
 public:
  Lru(std::size_t max_entries, std::size_t max_key) : max_entries_(max_entries), max_key_(max_key) {}
  Lru(const Lru&) = delete;
  Lru& operator=(const Lru&) = delete;

  // The value kept for key (now the most recently used), or null.
  const Value* find(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }
  // Keeps value for key, unless the key is too long.
  void keep(std::string_view key, Value value) {
    if (key.size() > max_key_) return;
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    order_.emplace_front(std::string(key), std::move(value));
    // The index's keys view the list's own strings, which stay where they are while kept.
    index_.emplace(order_.front().first, order_.begin());
    while (index_.size() > max_entries_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }
  std::size_t size() const { return index_.size(); }
  void clear() {
    index_.clear();
    order_.clear();
  }

 private:
  using Entry = std::pair<std::string, Value>;
  std::size_t max_entries_;
  std::size_t max_key_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string_view, typename std::list<Entry>::iterator> index_;
};

}  // namespace kiv
