#pragma once
// The sample town: the static map that kiv-testserver serves for a place folder without a map of
// its own, written in the map head and map binary formats. A grass ground, a grid of streets with
// lamps around a central plaza, a few hundred buildings (towers with glass window bands, flat
// roofs, water tanks, corner trims and truss masts; houses with gabled wedge roofs), and a park
// with trees, a truss tower and a pond that is the map's water box.
//
// The town takes no input: every run makes the same bytes, on every platform (its own random
// source and plain float arithmetic, no library distributions). It stays at or under
// 8000 parts, so that clients draw it whole rather than from prebaked cells, which this server
// does not have. `sprawl` lays the same blocks out over as many parts as a scale test asks for.
// Header only: the tests and benchmarks read the same town.
//
// Layout, in map units: the ground's top is at y = 0; street centre lines lie every PITCH units
// from -HALF to HALF on both axes, STREET wide; between them stand the blocks, each a kerb slab
// of KERB height with its buildings on it. The plaza covers the four blocks around the origin
// and is kept clear up to PLAZA_CLEAR from the origin (the server's bots walk there); the spawn
// point stands on it.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "sky_record.h"

namespace kiv::testserver {

namespace town_detail {

struct Quat {
  float x = 0, y = 0, z = 0, w = 1;
};
inline constexpr Quat kNone{};
inline constexpr Quat kUpright{0, 0, 0.70710678f, 0.70710678f};  // a cylinder's axis (x) turned to y

inline Quat yaw(int quarter_turns) {
  switch (((quarter_turns % 4) + 4) % 4) {
    case 1:
      return {0, 0.70710678f, 0, 0.70710678f};
    case 2:
      return {0, 1, 0, 0};
    case 3:
      return {0, -0.70710678f, 0, 0.70710678f};
    default:
      return {};
  }
}

// splitmix64: the same numbers on every platform.
struct Random {
  std::uint64_t s = 0x6B69762D746F776EULL;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  float between(float a, float b) { return a + (b - a) * float(next() >> 40) / float(1 << 24); }
  int below(int n) { return int(next() % std::uint64_t(n)); }
};

}  // namespace town_detail

class Town {
 public:
  static constexpr float PITCH = 120;       // street centre line to the next
  static constexpr float STREET = 24;       // street width
  static constexpr float HALF = 480;        // outermost street centre lines
  static constexpr float KERB = 0.4f;       // height of a block's kerb slab
  static constexpr float PAVE = 0.2f;       // height of the street and plaza surface
  static constexpr float PLAZA = 108;       // the plaza spans -PLAZA..PLAZA on x and z
  static constexpr float PLAZA_CLEAR = 70;  // nothing stands nearer the origin but the spawn pad
  static constexpr int MOST_PARTS = 8000;
  // The park's pond: [centre x, y, z, size x, y, z], the one water box.
  static constexpr std::array<float, 6> POND = {180, 0, 60, 40, 1.6f, 30};
  static constexpr std::array<float, 3> SPAWN = {0, 3, 0};

  nlohmann::json head;
  std::string bin;
  int buildings = 0;
  // The buildings and houses as boxes [x0, y0, z0, x1, y1, z1], for walking against them.
  std::vector<std::array<float, 6>> solids;

  // A larger map for scale tests: the town's streets, kerbs, lamps and buildings laid out block
  // by block in rings around the plaza (towers near the middle, houses further out, a grass slab
  // under every block) until the map holds exactly `parts` parts; the last building may be cut
  // short. No park and no water. The same count always gives the same bytes.
  static Town sprawl(int parts) {
    Town t;
    Builder b;
    b.limit(std::max(parts, 0));
    b.plaza();
    for (int ring = 1; !b.full(); ++ring)
      for (int i = -ring - 1; i <= ring && !b.full(); ++i)
        for (int j = -ring - 1; j <= ring && !b.full(); ++j) {
          if (std::max(i >= 0 ? i : -i - 1, j >= 0 ? j : -j - 1) != ring) continue;
          const float x0 = PITCH * float(i) + STREET / 2, z0 = PITCH * float(j) + STREET / 2;
          b.block_ground(x0, z0);
          b.block_streets(float(i), float(j));
          b.kerb(x0, z0, kPavement, 0xB8B4AC);
          b.lamps(x0, z0);
          t.buildings += ring < 3 ? b.towers(x0, z0, float(ring)) : b.houses(x0, z0);
        }
    t.head = b.head();
    t.bin = b.bin();
    t.solids = b.solids();
    return t;
  }

  static Town make() {
    Town t;
    Builder b;
    b.ground();
    b.streets();
    b.plaza();
    for (int i = -4; i < 4; ++i)
      for (int j = -4; j < 4; ++j) {
        if ((i == -1 || i == 0) && (j == -1 || j == 0)) continue;  // the plaza
        const float x0 = PITCH * float(i) + STREET / 2, z0 = PITCH * float(j) + STREET / 2;
        if (i == 1 && j == 0) {
          b.park(x0, z0);
          continue;
        }
        const float ring = std::max(std::fabs(float(i) + 0.5f), std::fabs(float(j) + 0.5f));
        b.kerb(x0, z0, kPavement, 0xB8B4AC);
        b.lamps(x0, z0);
        t.buildings += ring < 3 ? b.towers(x0, z0, ring) : b.houses(x0, z0);
      }
    t.head = b.head();
    t.bin = b.bin();
    t.solids = b.solids();
    return t;
  }

 private:
  // Material indices into the head's "mats".
  enum Mat {
    kPlastic,
    kSmooth,
    kConcrete,
    kBrick,
    kGlass,
    kNeon,
    kWood,
    kSlate,
    kGrass,
    kMetal,
    kAsphalt,
    kCobble,
    kPlanks,
    kShingles,
    kPavement
  };
  static constexpr std::array<const char*, 15> MATS = {
      "Plastic", "SmoothPlastic", "Concrete", "Brick",       "Glass",      "Neon",         "Wood",    "Slate",
      "Grass",   "Metal",         "Asphalt",  "Cobblestone", "WoodPlanks", "RoofShingles", "Pavement"};
  // Kind indices (the map's kind table).
  enum Kind { kBlock = 0, kBall = 1, kCylinder = 2, kSpawn = 11, kTruss = 12, kCornerWedge = 13, kWedge = 8 };
  enum Flags { kSolid = 1 | 2 | 4 | 8 };

  using Quat = town_detail::Quat;
  static constexpr Quat kNone = town_detail::kNone;
  static constexpr Quat kUpright = town_detail::kUpright;
  static Quat yaw(int quarter_turns) { return town_detail::yaw(quarter_turns); }
  using Random = town_detail::Random;

  class Builder {
   public:
    void part(const char* name, int kind, float x, float y, float z, float sx, float sy, float sz, int mat,
              std::uint32_t colour, Quat q = kNone, int alpha = 0, bool bare = false) {
      if (full()) return;
      for (float v : {x, y, z, q.x, q.y, q.z, q.w, sx, sy, sz, 0.0f, 0.0f, 0.0f}) put(v);
      for (std::int32_t v :
           {kind, 0, -1, std::int32_t(colour & 0xFFFFFF), (mat << 8) | (alpha & 255), std::int32_t(kSolid)})
        put(v);
      if (bare) bare_rows_.push_back(int(names_.size()));
      names_.push_back(name);
      if (std::string_view(name) == "Building" || std::string_view(name) == "House")
        solids_.push_back({x - sx / 2, y - sy / 2, z - sz / 2, x + sx / 2, y + sy / 2, z + sz / 2});
    }
    const std::vector<std::array<float, 6>>& solids() const { return solids_; }

    // At most this many parts; those past it are left out.
    void limit(int parts) { limit_ = parts; }
    bool full() const { return limit_ >= 0 && int(names_.size()) >= limit_; }

    // A grass slab under one block and the streets around it, for maps laid out block by block.
    void block_ground(float x0, float z0) {
      const float side = PITCH - STREET;
      part("Ground", kBlock, x0 + side / 2, -1, z0 + side / 2, PITCH, 2, PITCH, kGrass, 0x4C7A3A);
    }
    // The street segments west and south of block (i, j) and the crossing at its corner.
    void block_streets(float i, float j) {
      const float y = PAVE / 2, inner = PITCH - STREET;
      const float line_x = PITCH * i, line_z = PITCH * j;
      part("Street", kBlock, line_x, y, line_z + PITCH / 2, STREET, PAVE, inner, kAsphalt, 0x3A3A3E);
      part("Street", kBlock, line_x + PITCH / 2, y, line_z, inner, PAVE, STREET, kAsphalt, 0x3A3A3E);
      part("Crossing", kBlock, line_x, y, line_z, STREET, PAVE, STREET, kAsphalt, 0x34343A);
    }

    void ground() {
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
          part("Ground", kBlock, -384 + 256 * float(i), -1, -384 + 256 * float(j), 256, 2, 256, kGrass,
               0x4C7A3A);
    }

    // Street segments between crossings, and the crossings, on both axes; the plaza covers the
    // middle ones.
    void streets() {
      const float y = PAVE / 2, inner = PITCH - STREET;
      for (int k = -4; k <= 4; ++k) {
        const float line = PITCH * float(k);
        for (int j = -4; j < 4; ++j) {
          const float mid = PITCH * float(j) + PITCH / 2;
          if (!in_plaza(line, mid)) {
            part("Street", kBlock, line, y, mid, STREET, PAVE, inner, kAsphalt, 0x3A3A3E);
            part("Street", kBlock, mid, y, line, inner, PAVE, STREET, kAsphalt, 0x3A3A3E);
          }
        }
        for (int l = -4; l <= 4; ++l)
          if (!in_plaza(line, PITCH * float(l)))
            part("Crossing", kBlock, line, y, PITCH * float(l), STREET, PAVE, STREET, kAsphalt, 0x34343A);
      }
    }

    void plaza() {
      part("Plaza", kBlock, 0, PAVE / 2, 0, 2 * PLAZA, PAVE, 2 * PLAZA, kCobble, 0x9A938A);
      part("SpawnLocation", kSpawn, 0, PAVE + 0.1f, 0, 6, 0.2f, 6, kSmooth, 0x2F6FD0);
      // A ring of trees around the bots' walk.
      for (int k = 0; k < 12; ++k) {
        const float a = float(k) * 0.5235988f;
        tree(92 * std::cos(a), PAVE, 92 * std::sin(a));
      }
    }

    void kerb(float x0, float z0, int mat, std::uint32_t colour) {
      const float side = PITCH - STREET;
      part("Kerb", kBlock, x0 + side / 2, KERB / 2, z0 + side / 2, side, KERB, side, mat, colour);
    }

    void lamps(float x0, float z0) {
      const float side = PITCH - STREET;
      for (float dx : {1.5f, side - 1.5f})
        for (float dz : {1.5f, side - 1.5f}) {
          part("LampPost", kCylinder, x0 + dx, KERB + 3, z0 + dz, 6, 0.35f, 0.35f, kMetal, 0x2B2B2B,
               kUpright);
          part("Lamp", kBall, x0 + dx, KERB + 6.4f, z0 + dz, 0.9f, 0.9f, 0.9f, kNeon, 0xFFE9B0, kNone, 0,
               true);
        }
    }

    // Two by two office towers: a body, a window band on every side of every storey, a flat
    // roof, a door toward the street, and now and then a water tank, corner trims or a mast.
    int towers(float x0, float z0, float ring) {
      const float side = PITCH - STREET, lot = (side - 8) / 2;
      int made = 0;
      for (int a = 0; a < 2; ++a)
        for (int c = 0; c < 2; ++c) {
          const float w = rng_.between(22, lot - 2), d = rng_.between(22, lot - 2);
          const float cx = x0 + 4 + lot * (float(a) + 0.5f), cz = z0 + 4 + lot * (float(c) + 0.5f);
          const int storeys = 2 + rng_.below(ring < 2 ? 12 : 6);
          const float h = 4 * float(storeys);
          static constexpr std::array<std::pair<int, std::uint32_t>, 4> looks = {
              {{kBrick, 0xA05A46}, {kConcrete, 0xC8C2B6}, {kSmooth, 0xE8E4DC}, {kPlastic, 0x6E7F8E}}};
          const auto [mat, colour] = looks[std::size_t(rng_.below(4))];
          const float base = KERB;
          part("Building", kBlock, cx, base + h / 2, cz, w, h, d, mat, colour);
          for (int s = 0; s < storeys; ++s) {
            const float y = base + 4 * float(s) + 2.2f;
            part("Window", kBlock, cx, y, cz - d / 2 - 0.1f, w - 2, 1.8f, 0.3f, kGlass, 0x9FC6E0, kNone, 100,
                 true);
            part("Window", kBlock, cx, y, cz + d / 2 + 0.1f, w - 2, 1.8f, 0.3f, kGlass, 0x9FC6E0, kNone, 100,
                 true);
            part("Window", kBlock, cx - w / 2 - 0.1f, y, cz, 0.3f, 1.8f, d - 2, kGlass, 0x9FC6E0, kNone, 100,
                 true);
            part("Window", kBlock, cx + w / 2 + 0.1f, y, cz, 0.3f, 1.8f, d - 2, kGlass, 0x9FC6E0, kNone, 100,
                 true);
          }
          const float top = base + h;
          part("Roof", kBlock, cx, top + 0.3f, cz, w + 1, 0.6f, d + 1, kSlate, 0x4A4E57);
          const float door_z = c == 0 ? cz - d / 2 - 0.2f : cz + d / 2 + 0.2f;
          part("Door", kBlock, cx, base + 2.5f, door_z, 3, 5, 0.4f, kWood, 0x6B4A2F);
          switch (rng_.below(4)) {
            case 0:
              part("Tank", kCylinder, cx + w / 4, top + 0.6f + 2, cz + d / 4, 4, 5, 5, kWood, 0x7A5A3A,
                   kUpright);
              break;
            case 1:
              for (int q = 0; q < 4; ++q) {
                const float sx = q & 1 ? 1.0f : -1.0f, sz = q & 2 ? 1.0f : -1.0f;
                part("Trim", kCornerWedge, cx + sx * (w / 2 - 1), top + 1.6f, cz + sz * (d / 2 - 1), 2, 2, 2,
                     kSlate, 0x4A4E57, yaw(q));
              }
              break;
            case 2:
              if (storeys >= 6) part("Mast", kTruss, cx, top + 0.6f + 8, cz, 2, 16, 2, kMetal, 0xB0B0B0);
              break;
            default:
              break;
          }
          ++made;
        }
      return made;
    }

    // Three by three houses with gabled roofs of two wedges, windows and a chimney.
    int houses(float x0, float z0) {
      const float side = PITCH - STREET, lot = (side - 6) / 3;
      int made = 0;
      for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c) {
          if (a == 1 && c == 1) {  // the middle lot is a yard with a tree
            tree(x0 + 3 + lot * 1.5f, KERB, z0 + 3 + lot * 1.5f);
            continue;
          }
          const float w = rng_.between(14, lot - 6), d = rng_.between(12, lot - 10);
          const float cx = x0 + 3 + lot * (float(a) + 0.5f), cz = z0 + 3 + lot * (float(c) + 0.5f);
          const float h = rng_.between(5, 8), rise = rng_.between(2.5f, 4.5f);
          static constexpr std::array<std::uint32_t, 5> walls = {0xE3D3B6, 0xC9DDE3, 0xE8C4B8, 0xD8E3C2,
                                                                 0xF2F0EA};
          const int mat = rng_.below(3) == 0 ? kBrick : kPlanks;
          const std::uint32_t colour = mat == kBrick ? 0xA8614B : walls[std::size_t(rng_.below(5))];
          part("House", kBlock, cx, KERB + h / 2, cz, w, h, d, mat, colour);
          // The wedge's slope rises toward +z: the front half as it is, the back half turned.
          const float ry = KERB + h + rise / 2;
          part("Roof", kWedge, cx, ry, cz - d / 4 - 0.25f, w + 1, rise, d / 2 + 0.5f, kShingles, 0x7A3B2E);
          part("Roof", kWedge, cx, ry, cz + d / 4 + 0.25f, w + 1, rise, d / 2 + 0.5f, kShingles, 0x7A3B2E,
               yaw(2));
          const float front = c == 0 ? cz - d / 2 - 0.1f : cz + d / 2 + 0.1f;
          part("Window", kBlock, cx - w / 4, KERB + h * 0.55f, front, 2.4f, 2, 0.2f, kGlass, 0xBFDCEB, kNone,
               120, true);
          part("Window", kBlock, cx + w / 4, KERB + h * 0.55f, front, 2.4f, 2, 0.2f, kGlass, 0xBFDCEB, kNone,
               120, true);
          part("Door", kBlock, cx, KERB + 2.2f, front, 2, 4.4f, 0.3f, kWood, 0x5A3C24);
          part("Chimney", kBlock, cx + w / 3, KERB + h + rise * 0.7f, cz + d / 4, 1.2f, rise * 1.4f, 1.2f,
               kBrick, 0x8C4A3A);
          ++made;
        }
      return made;
    }

    // Grass, trees on a path, a pond with a stone rim (the water box) and a truss tower.
    void park(float x0, float z0) {
      const float side = PITCH - STREET;
      kerb(x0, z0, kGrass, 0x5E8F45);
      lamps(x0, z0);
      const auto& p = POND;
      part("Path", kBlock, x0 + side / 2, KERB + 0.05f, z0 + 6, side - 4, 0.1f, 4, kCobble, 0xA9A196);
      const float rim_y = KERB + 0.6f;
      part("Rim", kBlock, p[0], rim_y, p[2] - p[5] / 2 - 0.5f, p[3] + 2, 1.2f, 1, kCobble, 0x8D877E);
      part("Rim", kBlock, p[0], rim_y, p[2] + p[5] / 2 + 0.5f, p[3] + 2, 1.2f, 1, kCobble, 0x8D877E);
      part("Rim", kBlock, p[0] - p[3] / 2 - 0.5f, rim_y, p[2], 1, 1.2f, p[5], kCobble, 0x8D877E);
      part("Rim", kBlock, p[0] + p[3] / 2 + 0.5f, rim_y, p[2], 1, 1.2f, p[5], kCobble, 0x8D877E);
      for (int k = 0; k < 10; ++k) tree(x0 + 6 + 9.5f * float(k), KERB, z0 + 12);
      for (int k = 0; k < 4; ++k) tree(x0 + 6, KERB, z0 + 24 + 18 * float(k));
      part("Tower", kTruss, x0 + side - 6, KERB + 12, z0 + side - 6, 2, 24, 2, kMetal, 0xC0392B);
      pond_ = true;
    }

    void tree(float x, float base, float z) {
      const float tall = rng_.between(3.5f, 5);
      part("Trunk", kCylinder, x, base + tall / 2, z, tall, 0.8f, 0.8f, kWood, 0x5B3A21, kUpright);
      const float crown = rng_.between(4, 6);
      part("Crown", kBall, x, base + tall + crown * 0.35f, z, crown, crown, crown, kGrass, 0x3F7F3A);
    }

    nlohmann::json head() const {
      const std::size_t count = names_.size();
      std::string bare((count + 7) / 8, '\0');
      for (int r : bare_rows_) bare[std::size_t(r >> 3)] = char(bare[std::size_t(r >> 3)] | (1 << (r & 7)));
      return {{"count", count},
              {"dir",
               {{"F", {{"off", 0}, {"len", f_.size() / 4}}},
                {"I", {{"off", f_.size()}, {"len", i_.size() / 4}}}}},
              {"spawns", {{"Spawn", SPAWN[0], SPAWN[1], SPAWN[2]}}},
              {"mats", MATS},
              {"meshIds", nlohmann::json::array()},
              {"textures", nlohmann::json::object()},
              {"names", names_},
              {"water", pond_ ? nlohmann::json::array({POND}) : nlohmann::json::array()},
              {"land", nlohmann::json::array()},
              {"sea", nlohmann::json::array()},
              {"ground", nlohmann::json::array()},
              {"soil", nlohmann::json::array()},
              {"pool", nlohmann::json::array()},
              {"looks", {{"bare", base64(bare)}, {"seen", sky_record(solids_)}}}};
    }
    std::string bin() const {
      std::string out(f_.begin(), f_.end());
      out.append(i_.begin(), i_.end());
      return out;
    }

   private:
    static bool in_plaza(float x, float z) { return std::fabs(x) < PLAZA && std::fabs(z) < PLAZA; }
    void put(float v) {
      const auto u = std::bit_cast<std::uint32_t>(v);
      for (int k = 0; k < 4; ++k) f_.push_back(char(u >> (8 * k)));
    }
    void put(std::int32_t v) {
      const auto u = std::uint32_t(v);
      for (int k = 0; k < 4; ++k) i_.push_back(char(u >> (8 * k)));
    }
    static std::string base64(const std::string& bytes) { return sky_base64(bytes); }

    Random rng_;
    std::vector<char> f_, i_;
    std::vector<std::string> names_;
    std::vector<int> bare_rows_;
    std::vector<std::array<float, 6>> solids_;
    int limit_ = -1;  // no limit
    bool pond_ = false;
  };
};

}  // namespace kiv::testserver
