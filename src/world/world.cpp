#include "world/world.h"

#include "platform/log.h"

namespace kiv {

Task<void> World::build(nlohmann::json map_head, std::string map_rows) {
  head = std::move(map_head);
  rows = map_rows.size();
  log::print("WORLD took the map head and " + std::to_string(rows) +
             " bytes of rows; the map is not drawn yet");
  co_return;
}

bool World::in_water(Vec3) const { return false; }

}  // namespace kiv
