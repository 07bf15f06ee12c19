#pragma once
// The tool feed: keeps the tool bar in step with the replicated tree and carries the bar's equip
// requests to the game server. Each frame it compares the tree's tool counter with the value it
// saw last; when it moved (or the tree is another one, a new game) it rebuilds the local player's
// tools (the Tools in the player's character, which are held, and those in the player's
// Backpack) and hands them to the bar. The game server carries an equip out on the place; what
// is held shows only when its replication ops move the Tool. Main thread only.
//
// Besides the tree's counter, the feed reads again when the own user id changes: the players
// list that names the own row may come after the tools.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/hotbar.h"
#include "platform/node.h"
#include "scene/tree_.h"

namespace kiv {

class Main;

class Belt : public Node {
 public:
  using Id = std::int64_t;
  Belt() : Node("Belt") {}

  Main* main = nullptr;
  Hotbar* bar = nullptr;

  // Sends {"t": "equip", "id": id}, or "id": false to unequip whatever is held.
  void use(std::optional<Id> id);
  // The local player's tools, sorted by id.
  std::vector<ToolRecord> list() const;
  // The local player's platform user id: the own row's "uid" (else its player id); none while
  // the own row does not exist, so that no Player instance is taken for the own one by chance.
  std::optional<long long> uid() const;
  // The tools of the player whose Player instance has that "UserId" (0 when absent): of all such
  // instances the first in `arrived` (the Player instances in the order the tree received them,
  // as the player index keeps it), or the lowest id when no order is given.
  static std::vector<ToolRecord> list(const Tree_& tree, long long uid,
                                      const std::vector<const Tree_::N*>* arrived = nullptr);

  void process(double dt) override;

 private:
  const Tree_* seen_ = nullptr;
  int count_ = -1;
  std::optional<long long> uid_;
};

}  // namespace kiv
