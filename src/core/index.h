#pragma once
// The people side of the replicated tree: the ids of every Humanoid, Player and Team instance,
// kept beside the tree so that the player list and the name tags never walk the whole tree,
// and the colour of a place's colour value (a Color3 or a BrickColor). The index hears only of
// new instances; ids that are gone or changed class drop out the next time their class is
// listed. Main thread only.
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/color.h"
#include "scene/tree_.h"

namespace kiv {

class Index {
 public:
  using Id = Tree_::Id;
  static constexpr std::array<std::string_view, 3> WANT{"Humanoid", "Player", "Team"};

  explicit Index(const Tree_* tree) : dm_(tree) {}

  // Takes the ids of new instances of the wanted classes from one list of replication ops;
  // true when at least one was taken.
  bool take(const nlohmann::json& ops);
  // The records of a class in the order they were first taken; forgets ids whose record is gone
  // or has another class.
  std::vector<const Tree_::N*> list(std::string_view cls);
  // A record's children that the tree holds, in its child order.
  std::vector<const Tree_::N*> kids(const Tree_::N& record) const;

  // A place's colour value: ["c3", r, g, b] as it is, a BrickColor (any other array, its number
  // second) from the palette, anything else the palette's white (number 1).
  static Color colour(const nlohmann::json& value);
  // A palette number: its colour, or none when the table lacks it.
  static std::optional<Color> brick(long long number);

 private:
  struct Set {
    std::vector<Id> order;
    std::unordered_set<Id> has;
  };
  static int slot(std::string_view cls);

  const Tree_* dm_;
  std::array<Set, WANT.size()> by_;
};

}  // namespace kiv
