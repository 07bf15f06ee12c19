#pragma once
// The occluder of a terrain chunk: a coarse surface a little under the ground, on a 16 × 16 grid
// over the chunk's ground plan, kept only where the ground faces up, has no overhang and is
// smooth enough that the coarse surface stays under it everywhere. Hills then hide what lies
// behind them without the occluder ever poking through the ground.
//
// Pure: safe on any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/math.h"

namespace kiv {

struct LandShield {
  std::vector<Vec3> points;
  std::vector<std::uint32_t> corners;  // three per triangle
};

class LandOccluder {
 public:
  static constexpr int GRID = 16;           // cells per side
  static constexpr float LEAST_RANGE = 10;  // flatter chunks get none
  static constexpr float UNDER = 2.5f;      // how far under the ground the surface lies
  static constexpr float FACES_UP = 0.35f;  // a corner normal this vertical faces up
  static constexpr float VERTEX_SPREAD = 2;
  static constexpr float CELL_SPREAD = 18;

  // Nothing when there are no positions, fewer than 3 corners, fewer normal bytes than
  // vertices, a height range below 10, or fewer than 3 corners come out. Corners must lie inside
  // `positions` (the cutting has checked them).
  static std::optional<LandShield> make(std::span<const Vec3> positions,
                                        std::span<const std::uint32_t> corners,
                                        std::span<const std::array<std::int8_t, 4>> normals);
};

}  // namespace kiv
