#include "world/world.h"

#include "native/kiv_batch.h"
#include "phone.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "world/map_head.h"
#include "world/map_rows.h"
#include "world/map_sorter.h"

namespace kiv {

Task<void> World::build(nlohmann::json map_head, std::string map_rows) {
  head = std::move(map_head);
  rows = map_rows.size();
  sets.clear();
  spot = {};
  water = nlohmann::json::array();
  if (head.is_object())
    if (auto w = head.find("water"); w != head.end() && w->is_array()) water = *w;

  std::string why;
  auto parsed = MapHead::read(head, map_rows.size(), &why);
  if (!parsed) {
    log::error("MAP the map could not be read: " + why);
    co_return;
  }
  spot = parsed->spot;
  if (Phone::here()) parsed->looks.surface.clear();  // no detail maps on phones
  const std::uint64_t began = Clock::ticks_usec();
  MapRows table = MapRows::read(*parsed, map_rows);
  KivBatch* native = KivBatch::crunch();
  bool by_library = MapSorter::sort(*parsed, table, sets, native);
  const auto took = int((Clock::ticks_usec() - began) / 1000);
  log::print("MAP " + std::to_string(parsed->count) + " parts in " + std::to_string(sets.size()) +
             " batches: sorted in " + std::to_string(took) + " ms by " +
             (by_library ? "the library" : "the application"));
  co_return;
}

bool World::in_water(Vec3) const { return false; }
float World::ray(Vec3, Vec3) const { return -1.0f; }
void World::hide_row(int) {}
void World::show_row(int) {}
void World::lend(int) {}
void World::paid(int) {}

}  // namespace kiv
