#pragma once
// The rows of the static map: one part per row, its floats in section "F" (13 per row) and its ints
// in section "I" (6 per row) of the map binary. A row's index is the part's identity everywhere.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/math.h"
#include "world/map_head.h"

namespace kiv {

// Part kind names by kind index.
inline constexpr std::array<std::string_view, 14> KINDS = {
    "Block",       "Ball",          "Cylinder",       "Wedge",          "CornerWedge",
    "Hull",        "MeshPart",      "UnionOperation", "WedgePart",      "Seat",
    "VehicleSeat", "SpawnLocation", "TrussPart",      "CornerWedgePart"};

struct MapRow {
  enum Flags { kCollide = 1, kAnchored = 2, kQuery = 4, kVisible = 8 };

  Vec3 position;
  Quat rotation;  // normalised
  Vec3 size;
  int kind = 0;
  int mesh = -1;
  std::uint32_t colour = 0;  // 0xRRGGBB
  int material = 0;          // I 4 >> 8
  float transparency = 0;    // (I 4 & 255) / 255
  int flags = 0;
};

class MapRows {
 public:
  // Reads sections "F" and "I" of the binary; the head has checked their ranges already. The
  // shared form reads the bytes where they lie (the join hands the same bytes to the physics);
  // the other keeps a copy.
  static MapRows read(const MapHead& head, std::shared_ptr<const std::string> bin);
  static MapRows read(const MapHead& head, std::string_view bin);
  // Wraps arrays as they are (the developer tools' part file, tests, benchmarks).
  static MapRows from(const std::vector<float>& f, const std::vector<std::int32_t>& i, int count);

  int count() const { return count_; }
  MapRow row(int p) const;

 private:
  std::shared_ptr<const std::string> bytes_;
  std::size_t f_off_ = 0;  // byte offsets of the sections in `bytes_`
  std::size_t i_off_ = 0;
  int count_ = 0;
};

}  // namespace kiv
