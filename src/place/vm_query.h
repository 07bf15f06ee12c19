#pragma once
// The scripts' scene queries: rays, shape casts and overlaps against the client's collision world
// (the static map's colliders and the replicated parts' bodies, whose tags are instance ids),
// filtered by a list of instance subtrees. The VM asks them through its host callback and gets
// the answer at once, during its call.
//
// Arguments come from the scripts and are checked before anything is cast: a vector or CFrame
// that is short, not finite or beyond `REACH`, a size or radius that is negative or beyond
// `LARGEST`, a negative "max" or a list longer than `LIST` answers null. Main thread only.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_set>

namespace kiv {

class Physics;
class Tree_;

struct SceneLook {
  using json = nlohmann::json;

  static constexpr int RETRIES = 200;        // unwanted hits passed over before a cast gives up
  static constexpr std::size_t MOST = 1024;  // colliders an overlap looks at
  static constexpr std::size_t LIST = 65536; // ids a filter list may name
  static constexpr double REACH = 1e6;       // largest coordinate or motion component
  static constexpr double LARGEST = 1e4;     // largest box edge or sphere radius

  const Physics* physics = nullptr;  // none: every query answers null
  const Tree_* tree = nullptr;       // parents and "CanCollide"; none: ids match by themselves
  std::int64_t space = 0;            // the Workspace instance, standing for the static map
  json ground;                       // the map head's "ground", handed over untouched

  // "soil", "ray", "block", "sphere", or any other kind for an overlap.
  json look(std::string_view kind, const json& args) const;
  // The filter for a collider's part id (0 for the static map).
  bool wanted(std::int64_t id, const json& args, const std::unordered_set<std::int64_t>& list) const;
};

}  // namespace kiv
