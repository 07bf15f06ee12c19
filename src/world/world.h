#pragma once
// The place's static map and its environment. `build` reads the map head and rows and sorts the
// rows into batch sets; streaming and drawing them come with the rest of world rendering.
#include <nlohmann/json.hpp>
#include <string>

#include "platform/math.h"
#include "platform/node.h"
#include "platform/task.h"
#include "world/batch_set.h"

namespace kiv {

class World : public Node3D {
 public:
  World() : Node3D("World") {}

  // Builds the map from its head and rows; returns once the world near the spawn point shows.
  // A head that does not fit the rows logs an error and builds nothing.
  Task<void> build(nlohmann::json head, std::string rows);
  // Whether a point is in water (no water is built yet).
  bool in_water(Vec3 at) const;
  // Distance from a to the first solid surface on the segment a..b, or -1 when nothing is hit.
  float ray(Vec3 a, Vec3 b) const;
  // A static row hidden while a live copy of it shows, shown again, lent back while the copy's
  // mesh loads, and the loan ended. Rows without drawn instances only change their marks.
  void hide_row(int row);
  void show_row(int row);
  void lend(int row);
  void paid(int row);
  // The underwater look on or off.
  void wet(bool on) { wet_ = on; }
  // The eye moved: streaming re-measures its distances.
  void look_again() {}

  nlohmann::json head = nlohmann::json::object();  // the map head of the last build
  nlohmann::json water = nlohmann::json::array();  // the head's water boxes
  Vec3 spot;                                       // the first spawn point, or the origin
  std::size_t rows = 0;                            // bytes of map rows of the last build
  BatchSet sets;                                   // the rows sorted, waiting to be streamed in

 private:
  bool wet_ = false;
};

}  // namespace kiv
