#pragma once
// The render server's spatial index: every instance of a world filed by the 256-unit square
// (x, z) of its bounds' centre, each square knowing the union of its members' bounds, the box of
// their centres and the farthest visibility range among them. Planning a view asks each square
// first and looks at its members only when the square can hold something drawn or casting a
// shadow, so the cost of a frame follows what is near and in view rather than the whole map.
// Within a square, members are looked at farthest reach first, and only while their reach goes
// past the eye's distance from the square's nearest centre: one member drawn without a range end
// (a ground slab) does not make every short-ranged member beside it looked at from afar.
// Instances whose bounds are wider than a few squares, or not valid, are kept apart and looked at
// every frame.
//
// The grid holds the bounds it was given; the server files an instance again whenever something
// that decides its bounds, its world or its range changes. Main thread only.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "platform/render_backend.h"

namespace kiv {

class RenderGrid {
 public:
  static constexpr float CELL = 256;    // side of a square
  static constexpr float LOOSE = 1024;  // bounds wider than this on x or z stay out of the squares

  struct Member {
    InstanceRecord* inst = nullptr;
    Aabb bounds;                         // world space, as filed
    const BatchRecord* batch = nullptr;  // the batch it draws, looked up when filed
    float reach = 0;                     // its visibility range end when filed; infinite for none
  };
  struct Cell {
    std::vector<Member> members;
    Aabb bounds;   // union of the members' bounds
    Aabb centres;  // box of the members' bounds' centres
    // The farthest visibility range end among the members; infinite when one has none.
    float reach = 0;
    bool stale = false;   // a member left: the union and the reach are worked out again
    bool ordered = true;  // the members are in order of falling reach
  };

  // Files the instance (again) with these bounds and its batch's record, in its current world.
  // The server files an instance again before a plan whenever its batch changed or went.
  void place(InstanceRecord& inst, const Aabb& bounds, const BatchRecord* batch);
  void remove(InstanceId id);
  void drop_world(WorldId world);
  std::size_t size() const { return filed_; }

  // The part of the ground plan (x, z) that a plan can see or shadow: only squares whose members
  // can reach into it are asked. Unbounded on a side that is infinite.
  struct Area {
    float x0 = -std::numeric_limits<float>::infinity(), z0 = x0;
    float x1 = std::numeric_limits<float>::infinity(), z1 = x1;
    void merge(const Aabb& b);  // grows the area to hold the box (an empty area takes it whole)
    bool empty = true;
  };

  // Calls visit(member) for the members of the world's squares within reach of `area` that
  // open(cell) opens, then for every loose member. open answers a negative number to pass the
  // square by, else the distance of the eye from the square's box of centres: members whose
  // reach ends before it are passed by too, as nothing within their range can be seen from there.
  template <class Open, class Visit>
  void each(WorldId world, const Area& area, Open&& open, Visit&& visit) {
    auto w = worlds_.find(static_cast<std::uint32_t>(world));
    if (w == worlds_.end()) return;
    auto look = [&](Cell& cell) {
      if (cell.stale) refresh(cell);
      if (cell.members.empty()) return;
      const float near = open(static_cast<const Cell&>(cell));
      if (!(near >= 0)) return;
      if (!cell.ordered) order(cell);
      const float least = below(near);
      for (const Member& m : cell.members) {
        if (m.reach <= least) break;
        visit(m);
      }
    };
    WorldCells& wc = w->second;
    Squares s;
    const bool bounded = !area.empty && squares_of(area, s);
    if (bounded && wc.table_stale) make_table(wc);
    if (area.empty) {
      // Nothing to see or shadow: the loose members are still asked, as ever.
    } else if (!bounded) {
      for (auto& [key, cell] : wc.cells) look(cell);
    } else if (!wc.table.empty()) {
      const std::int64_t x0 = std::max(s.x0, wc.x0), x1 = std::min(s.x1, wc.x0 + wc.width - 1);
      const std::int64_t z0 = std::max(s.z0, wc.z0), z1 = std::min(s.z1, wc.z0 + wc.depth - 1);
      for (std::int64_t x = x0; x <= x1; ++x) {
        Cell* const* row = wc.table.data() + (x - wc.x0) * wc.depth;
        for (std::int64_t z = z0; z <= z1; ++z)
          if (Cell* c = row[z - wc.z0]) look(*c);
      }
    } else if (s.count() < double(wc.cells.size())) {
      // Fewer squares in reach than squares filed: ask for each one in reach.
      for (std::int64_t x = s.x0; x <= s.x1; ++x)
        for (std::int64_t z = s.z0; z <= s.z1; ++z)
          if (auto c = wc.cells.find(key(x, z)); c != wc.cells.end()) look(c->second);
    } else {
      for (auto& [k, cell] : wc.cells)
        if (s.holds(k)) look(cell);
    }
    for (const Member& m : w->second.loose.members) visit(m);
  }
  // A reach at or below this is out of range from `near`, rounding of either distance aside.
  static float below(float near) { return near - (1e-4f * near + 1e-3f); }

 private:
  // Where a filed instance stands. Squares are kept in node-based maps, so the square's address
  // holds until the square itself goes, which happens only once it has no member.
  struct Where {
    InstanceId id{};  // none: nothing filed under this handle's slot
    std::uint32_t world = 0;
    bool loose = false;
    std::uint64_t cell = 0;
    std::uint32_t slot = 0;
    Cell* at = nullptr;
  };
  struct WorldCells {
    std::unordered_map<std::uint64_t, Cell> cells;
    Cell loose;
    // The squares again as a table over their extent, row by row of x, null where none is
    // filed: asking the squares in reach is then reading a few runs of it. Made again before a
    // plan after a square came or went; not made when the extent is much larger than the count
    // (squares strewn far apart), where the map answers instead.
    std::vector<Cell*> table;
    std::int64_t x0 = 0, z0 = 0, width = 0, depth = 0;  // the table's first square and its extent
    bool table_stale = true;
  };
  static void make_table(WorldCells& wc);
  // A range of squares, inclusive, by their (x, z) numbers.
  struct Squares {
    std::int64_t x0 = 0, z0 = 0, x1 = -1, z1 = -1;
    double count() const { return double(x1 - x0 + 1) * double(z1 - z0 + 1); }
    bool holds(std::uint64_t k) const {
      const auto x = std::int64_t(std::int32_t(std::uint32_t(k >> 32))),
                 z = std::int64_t(std::int32_t(std::uint32_t(k)));
      return x >= x0 && x <= x1 && z >= z0 && z <= z1;
    }
  };
  // The squares whose members can reach into the area; false when the area is unbounded.
  static bool squares_of(const Area& area, Squares& out);
  static std::uint64_t key(std::int64_t x, std::int64_t z) {
    return (std::uint64_t(std::uint32_t(std::int32_t(x))) << 32) | std::uint32_t(std::int32_t(z));
  }
  static void refresh(Cell& cell);
  void order(Cell& cell);
  static void add(Cell& cell, const Member& m);
  Where* where_of(InstanceId id);

  // By the slot of the instance's handle, so that finding where an instance stands is an index.
  std::vector<Where> where_;
  std::size_t filed_ = 0;
  std::unordered_map<std::uint32_t, WorldCells> worlds_;
};

}  // namespace kiv
