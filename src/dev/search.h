#pragma once
// Search of things: one query over every kind of thing the inspection model knows. It runs over
// the client VM's instances (searched by the VM itself, one step a frame), the tree instances,
// the characters, the cars, the players and the map parts, pausing for a frame after every
// SLICE_US of matching and reporting what it found so far at each pause; a newer search (or
// `halt`) ends an older one at its next pause. Main thread only: the map parts are matched in
// frame slices on the main thread too.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dev/query.h"
#include "platform/task.h"

namespace kiv {

class DevHost;
class SceneTree;
class Things;

class Search {
 public:
  using Id = std::int64_t;
  using Found = std::function<void(const std::vector<Id>& ids, bool complete)>;
  static constexpr std::int64_t SLICE_US = 3000;
  static constexpr std::size_t VM_MOST = 5000;
  static constexpr std::size_t MOST = 200000;
  static constexpr int MAP_CHECK = 256;  // map rows between looks at whether the search goes on

  Search(Things& things, DevHost* dev = nullptr) : things_(things), dev_(dev) {}

  // The terms of a query, ids resolved by the model.
  std::vector<Query::Term> compile(std::string_view text) const;
  // Every thing the query finds, the VM's first (unless `rest`), then tree instances,
  // characters, cars, players and map parts. `most` caps the VM's share (never above VM_MOST) and
  // that of the lists, not the map parts.
  Task<std::vector<Id>> find(std::string text, Found found = {}, std::size_t most = MOST, bool rest = false);
  // Ends the running search at its next pause.
  void halt() { ++run; }
  // Whether one thing holds every term.
  bool holds(const std::vector<Query::Term>& terms, Id id) const;

  std::uint64_t run = 0;
  // Waits for the next frame: the developer host's scene frame unless a test sets it (with
  // neither, a search runs to its end at once).
  std::function<Task<void>()> next_frame;
  // Microseconds now; the engine's clock unless set.
  std::function<std::int64_t()> clock_us;

 private:
  Task<void> pause();
  std::int64_t now() const;

  Things& things_;
  DevHost* dev_;
};

}  // namespace kiv
