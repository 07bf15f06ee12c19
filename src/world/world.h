#pragma once
// The place's static map and its environment. The drawn map comes with world rendering; for now
// the node keeps the map head that `build` is given.
#include <nlohmann/json.hpp>
#include <string>

#include "platform/node.h"
#include "platform/task.h"

namespace kiv {

class World : public Node3D {
 public:
  World() : Node3D("World") {}

  // Builds the map from its head and rows; returns once the world near the spawn point shows.
  Task<void> build(nlohmann::json head, std::string rows);
  // Whether a point is in water (no water is built yet).
  bool in_water(Vec3 at) const;
  // The underwater look on or off.
  void wet(bool on) { wet_ = on; }
  // The eye moved: streaming re-measures its distances.
  void look_again() {}

  nlohmann::json head = nlohmann::json::object();  // the map head of the last build
  std::size_t rows = 0;                            // bytes of map rows of the last build

 private:
  bool wet_ = false;
};

}  // namespace kiv
