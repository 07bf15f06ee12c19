/*
 * Reads the map's water boxes, each a centre followed by a full size, and tests whether a point
 * lies in one. Each `set` replaces the whole list, and a bad entry costs only itself.
 */
#include "world/water_boxes.h"

#include <cmath>
#include <string>

#include "platform/log.h"

namespace kiv {

void WaterBoxes::set(const nlohmann::json& water) {
  boxes_.clear();
  if (!water.is_array()) {
    if (!water.is_null()) log::warning("MAP the water list is not a list; the map has no water");
    return;
  }
  for (std::size_t i = 0; i < water.size(); ++i) {
    const auto& e = water[i];
    float v[6];
    bool ok = e.is_array() && e.size() >= 6;
    // `ok` ends the loop at the first bad value, so `v` is used only when all six are filled.
    // Further elements are ignored.
    for (std::size_t j = 0; ok && j < 6; ++j) {
      ok = e[j].is_number();
      if (ok) v[j] = e[j].get<float>();
      ok = ok && std::isfinite(v[j]);
    }
    if (!ok) {
      log::warning("MAP water box " + std::to_string(i) + " is not six numbers; it is skipped");
      continue;
    }
    boxes_.push_back({{v[0], v[1], v[2]}, {v[3], v[4], v[5]}});
  }
}

bool WaterBoxes::holds(Vec3 p) const {
  // The comparisons are strict: a box centred at y = 10 with height 4 holds 8 < y < 12, and a size
  // of zero or less holds nothing.
  for (const Box& w : boxes_) {
    if (std::fabs(p.x - w.centre.x) < w.size.x / 2 && std::fabs(p.z - w.centre.z) < w.size.z / 2 &&
        std::fabs(p.y - w.centre.y) < w.size.y / 2)
      return true;
  }
  return false;
}

}  // namespace kiv
