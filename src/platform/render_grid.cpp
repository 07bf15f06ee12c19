#include "platform/render_grid.h"

#include <algorithm>
#include <cmath>

#include "platform/render_server_slots.h"

namespace kiv {
namespace {

float reach_of(const InstanceRecord& inst) {
  return inst.range_end > 0 ? inst.range_end : std::numeric_limits<float>::infinity();
}

// The number of the square along one axis, held within 32 bits (a cast of a float beyond them
// is undefined).
std::int32_t square_of(float v) {
  const double q = std::floor(double(v) / RenderGrid::CELL);
  return static_cast<std::int32_t>(std::clamp(q, -2147483648.0, 2147483647.0));
}

std::uint64_t key_of(Vec3 centre) {
  const std::int32_t cx = square_of(centre.x), cz = square_of(centre.z);
  return (std::uint64_t(std::uint32_t(cx)) << 32) | std::uint32_t(cz);
}

}  // namespace

void RenderGrid::Area::merge(const Aabb& b) {
  if (!b.valid) return;
  if (empty) {
    x0 = b.min.x, z0 = b.min.z, x1 = b.max.x, z1 = b.max.z;
    empty = false;
    return;
  }
  x0 = std::min(x0, b.min.x), z0 = std::min(z0, b.min.z);
  x1 = std::max(x1, b.max.x), z1 = std::max(z1, b.max.z);
}

void RenderGrid::make_table(WorldCells& wc) {
  wc.table_stale = false;
  wc.table.clear();
  if (wc.cells.empty()) return;
  std::int64_t x0 = INT64_MAX, z0 = INT64_MAX, x1 = INT64_MIN, z1 = INT64_MIN;
  auto unpack = [](std::uint64_t k, std::int64_t& x, std::int64_t& z) {
    x = std::int32_t(std::uint32_t(k >> 32));
    z = std::int32_t(std::uint32_t(k));
  };
  for (const auto& [k, cell] : wc.cells) {
    std::int64_t x, z;
    unpack(k, x, z);
    x0 = std::min(x0, x), z0 = std::min(z0, z), x1 = std::max(x1, x), z1 = std::max(z1, z);
  }
  const std::int64_t width = x1 - x0 + 1, depth = z1 - z0 + 1;
  if (double(width) * double(depth) > 4.0 * double(wc.cells.size()) + 4096) return;
  wc.x0 = x0, wc.z0 = z0, wc.width = width, wc.depth = depth;
  wc.table.assign(std::size_t(width * depth), nullptr);
  for (auto& [k, cell] : wc.cells) {
    std::int64_t x, z;
    unpack(k, x, z);
    wc.table[std::size_t((x - x0) * depth + (z - z0))] = &cell;
  }
}

bool RenderGrid::squares_of(const Area& area, Squares& out) {
  // A member is filed by its bounds' centre and is at most LOOSE wide: its bounds stay within
  // half of that beyond its square.
  const double pad = LOOSE / 2;
  const double x0 = std::floor((double(area.x0) - pad) / CELL),
               x1 = std::floor((double(area.x1) + pad) / CELL);
  const double z0 = std::floor((double(area.z0) - pad) / CELL),
               z1 = std::floor((double(area.z1) + pad) / CELL);
  // Square numbers are kept in 32 bits; an area past them (or not finite) is taken as unbounded.
  constexpr double lim = 2147483647.0;
  for (double v : {x0, x1, z0, z1})
    if (!(v >= -lim && v <= lim)) return false;
  out = Squares{std::int64_t(x0), std::int64_t(z0), std::int64_t(x1), std::int64_t(z1)};
  return true;
}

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
  if (!w.loose) {
    auto [at, made] = wc.cells.try_emplace(w.cell);
    cell = &at->second;
    if (made) wc.table_stale = true;
  }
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
  // Only the member moved into the slot can stand out of order, and members mostly share their
  // reach (a crowd's limbs): the square is sorted again only when it does.
  if (cell->ordered && w.slot < cell->members.size()) {
    const auto& ms = cell->members;
    const float r = ms[w.slot].reach;
    if ((w.slot > 0 && ms[w.slot - 1].reach < r) || (w.slot + 1 < ms.size() && r < ms[w.slot + 1].reach))
      cell->ordered = false;
  }
  if (cell->members.empty() && !w.loose) {
    WorldCells& wc = worlds_[w.world];
    wc.cells.erase(w.cell);
    wc.table_stale = true;
  }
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
