#pragma once
// Cutting terrain chunks and sea pieces out of the map binary. A "land" or "sea" entry names a
// vertex range and an index range of its sections; everything here checks those ranges against
// the sections the head locates (which `MapHead::read` has already checked against the binary)
// before a byte is read, and every corner after rebasing against the entry's own vertex count, so
// that a damaged map costs a logged, skipped chunk and never a read out of bounds.
//
// Pure functions: safe on any thread, no state.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/math.h"
#include "platform/vec2.h"
#include "world/map_head.h"

namespace kiv {

// One "land" or "sea" entry: [not read, square x, square z, first vertex, vertex count, first
// index, index count]. The square covers x from 256 × x to 256 × x + 256.
struct LandEntry {
  int x = 0;
  int z = 0;
  std::uint64_t first_vertex = 0;
  std::uint64_t vertices = 0;
  std::uint64_t first_index = 0;
  std::uint64_t indices = 0;

  // The centre of its square on the ground plan (x, z).
  Vec2 centre() const { return {256.0f * float(x) + 128.0f, 256.0f * float(z) + 128.0f}; }
};

// The side of a terrain chunk and of a sea square.
inline constexpr int LAND_SQUARE = 256;

// A chunk's arrays as cut: positions, corners less the first vertex, and (for terrain) the
// material and normal bytes, four per vertex.
struct LandArrays {
  std::vector<Vec3> positions;
  std::vector<std::uint32_t> corners;
  std::vector<std::array<std::uint8_t, 4>> materials;
  std::vector<std::array<std::int8_t, 4>> normals;
};

class LandCut {
 public:
  // The entries of a "land" or "sea" list. An entry that is not an array of at least seven finite
  // numbers, whose square lies beyond ±8,388,608 or whose counts and starts are negative or not
  // whole, is skipped with a warning naming `what` and its place in the list.
  static std::vector<LandEntry> entries(const nlohmann::json& list, std::string_view what);

  // Cuts a terrain chunk from "lp", "li", "lc" and "ln" (with `bytes` false, "lc" and "ln" are
  // neither needed nor read), or a sea piece from "wp" and "wi" (`sea` true). Nothing, with `why`
  // set to a line for the log, when a range runs past its section, a section is missing, the
  // corners are not whole triangles, or a corner less the first vertex falls outside the entry's
  // vertices.
  static std::optional<LandArrays> cut(const MapHead& head, std::string_view bin, const LandEntry& entry,
                                       bool sea, bool bytes, std::string* why);
};

}  // namespace kiv
