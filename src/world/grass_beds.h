#pragma once
// The pure side of terrain grass: sorting a chunk's grass-covered triangles into 32 × 32 beds,
// planting a bed's blades, the two blade meshes, and the share of a bed's blades drawn at a
// distance. The grass node (world/grass.h) schedules these; everything here is safe on any thread.
#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "platform/math.h"
#include "platform/render_types.h"

namespace kiv {

struct BedKey {
  int x = 0;
  int z = 0;
  auto operator<=>(const BedKey&) const = default;
};

// A grass triangle: its corners and their grass weights (0 or 1 each).
struct GrassTri {
  Vec3 a, b, c;
  Vec3 w;
};

using GrassField = std::map<BedKey, std::vector<GrassTri>>;

class GrassBeds {
 public:
  static constexpr float SIDE = 32.0f;
  static constexpr float NEAR = 44.0f;
  static constexpr std::array<float, 10> FAR = {60, 80, 100, 115, 130, 155, 180, 200, 230, 260};
  static constexpr std::array<float, 10> THICK = {0.65f, 0.75f, 0.85f, 0.9f,  0.95f,
                                                  1.05f, 1.12f, 1.2f,  1.35f, 1.5f};
  // The most blades one bed plants. A full bed at the thickest tier plants about 1,500; a bed
  // holding one huge triangle would otherwise plant without end.
  static constexpr std::size_t MOST_BLADES = 6144;
  static constexpr int FLOATS = 16;  // per blade: a 3 × 4 transform, then four custom values
  static constexpr float STEEP = 0.45f;

  // The bed that holds a ground point.
  static BedKey key_of(float x, float z);
  // The grass triangles of one chunk by bed. A triangle counts when one of its first corner's
  // material bytes 0 to 2 is `layer` (byte i marks corner i), and it is not steep. Corners must
  // lie inside `positions`.
  static GrassField field(std::span<const Vec3> positions, std::span<const std::uint32_t> corners,
                          std::span<const std::array<std::uint8_t, 4>> materials, int layer);
  // Plants a bed: rows of FLOATS per blade, each blade's order fraction in its first custom
  // value. Eight passes over the triangles each plant an eighth of the density, so any leading
  // part of the rows covers the whole bed evenly. At most MOST_BLADES blades: a bed whose area
  // asks for more is planted thinner, evenly.
  static std::vector<float> plant(std::span<const GrassTri> tris, float density, float length,
                                  std::uint64_t seed);
  // The seed of a bed.
  static std::uint64_t seed(BedKey key);
  // The share of a bed's blades drawn at bed distance d under a tier (−1 counts as 0).
  static float share(float d, int tier);
  // The blade meshes: five blades a tuft, bent (three triangles each) or flat (one), the same
  // shapes on every run.
  static MeshArrays blades(bool bent);
};

}  // namespace kiv
