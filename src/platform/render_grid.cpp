#include "platform/render_grid.h"

#include <algorithm>
#include <cmath>

#include "platform/render_server_slots.h"

namespace kiv {
namespace {

float reach_of(const InstanceRecord& inst) {
  return inst.range_end > 0 ? inst.range_end : std::numeric_limits<float>::infinity();
}

std::uint64_t key_of(Vec3 centre) {
  const auto cx = static_cast<std::int32_t>(std::floor(centre.x / RenderGrid::CELL));
  const auto cz = static_cast<std::int32_t>(std::floor(centre.z / RenderGrid::CELL));
  return (std::uint64_t(std::uint32_t(cx)) << 32) | std::uint32_t(cz);
}

}  // namespace

void RenderGrid::add(Cell& cell, const Member& m) {
  if (!cell.members.empty() && m.reach > cell.members.back().reach) cell.ordered = false;
  cell.members.push_back(m);
  if (!m.bounds.valid) return;
  cell.bounds.merge(m.bounds);
  cell.centres.expand(m.bounds.centre());
  cell.reach = std::max(cell.reach, m.reach);
}

void RenderGrid::refresh(Cell& cell) {
  cell.bounds = {};
  cell.centres = {};
  cell.reach = 0;
  for (const Member& m : cell.members) {
    if (!m.bounds.valid) continue;
    cell.bounds.merge(m.bounds);
    cell.centres.expand(m.bounds.centre());
    cell.reach = std::max(cell.reach, m.reach);
  }
  cell.stale = false;
}

void RenderGrid::order(Cell& cell) {
  std::stable_sort(cell.members.begin(), cell.members.end(),
                   [](const Member& a, const Member& b) { return a.reach > b.reach; });
  for (std::size_t k = 0; k < cell.members.size(); ++k)
    if (Where* w = where_of(cell.members[k].inst->id)) w->slot = static_cast<std::uint32_t>(k);
  cell.ordered = true;
}

RenderGrid::Where* RenderGrid::where_of(InstanceId id) {
  const std::uint32_t s = InstanceSlotTable::slot_of(id);
  if (s >= where_.size() || where_[s].id != id) return nullptr;
  return &where_[s];
}

void RenderGrid::place(InstanceRecord& inst, const Aabb& bounds, const BatchRecord* batch) {
  const std::uint32_t s = InstanceSlotTable::slot_of(inst.id);
  if (s >= InstanceSlotTable::MAX_SLOTS) return;
  Where w;
  w.id = inst.id;
  w.world = static_cast<std::uint32_t>(inst.world);
  const Vec3 size = bounds.size();
  w.loose = !bounds.valid || !(size.x <= LOOSE && size.z <= LOOSE);  // catches NaN too
  if (!w.loose) w.cell = key_of(bounds.centre());
  // Most refilings are of something moving within its square (a walking crowd moves every limb
  // every frame): the member is updated where it stands and the square worked out again once.
  if (Where* was = where_of(inst.id)) {
    if (was->world == w.world && was->loose == w.loose && (w.loose || was->cell == w.cell) &&
        was->slot < was->at->members.size()) {
      Cell* cell = was->at;
      Member& m = cell->members[was->slot];
      const float reach = reach_of(inst);
      if (reach != m.reach) cell->ordered = false;
      m = Member{&inst, bounds, batch, reach};
      cell->stale = true;
      return;
    }
    remove(inst.id);
  }
  WorldCells& wc = worlds_[w.world];
  Cell* cell = &wc.loose;
  if (!w.loose) cell = &wc.cells[w.cell];
  w.slot = static_cast<std::uint32_t>(cell->members.size());
  w.at = cell;
  add(*cell, Member{&inst, bounds, batch, reach_of(inst)});
  if (s >= where_.size()) where_.resize(std::max<std::size_t>(s + 1, where_.size() * 3 / 2));
  // Whatever stood under the slot was a freed instance whose handle the slot no longer honours.
  where_[s] = w;
  ++filed_;
}

void RenderGrid::remove(InstanceId id) {
  Where* found = where_of(id);
  if (!found) return;
  const Where w = *found;
  *found = Where{};
  --filed_;
  Cell* cell = w.at;
  if (w.slot >= cell->members.size()) return;
  // The last member takes the slot.
  if (w.slot + 1 != cell->members.size()) {
    cell->members[w.slot] = cell->members.back();
    if (Where* moved = where_of(cell->members[w.slot].inst->id)) moved->slot = w.slot;
  }
  cell->members.pop_back();
  cell->stale = true;
  cell->ordered = false;
  if (cell->members.empty() && !w.loose) worlds_[w.world].cells.erase(w.cell);
}

void RenderGrid::drop_world(WorldId world) {
  auto wc = worlds_.find(static_cast<std::uint32_t>(world));
  if (wc == worlds_.end()) return;
  auto forget = [this](const Cell& c) {
    for (const Member& m : c.members)
      if (Where* w = where_of(m.inst->id)) {
        *w = Where{};
        --filed_;
      }
  };
  for (auto& [key, cell] : wc->second.cells) forget(cell);
  forget(wc->second.loose);
  worlds_.erase(wc);
}

}  // namespace kiv
