#pragma once
// The sea floor: one texel per 8 × 8 cell over the rectangle of 256-unit squares that holds the
// sea, each the height of the highest terrain vertex in its cell (−500 where there is none), so
// that the sea shader knows how deep the water is and can shade shallows and shores. Measured
// once per map on the worker pool; the result is set on the sea material as "ground" (one
// half-float channel) and "place" (x0, z0, 1 / width, 1 / depth in map units).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/render_types.h"
#include "world/land_cut.h"
#include "world/map_head.h"

namespace kiv {

class RenderServer;

struct ShoreGrid {
  int width = 0;   // texels
  int height = 0;  // texels
  float x0 = 0, z0 = 0;
  std::vector<float> heights;  // row by row, row j = z
  Float4 place;
};

class Shore {
 public:
  static constexpr float CELL = 8.0f;
  static constexpr int SQUARE = 256;
  static constexpr float DEEP = -500.0f;
  // The largest image side in texels (128 squares, 32,768 units): a map whose sea spans more is
  // refused rather than asking for a picture of gigabytes.
  static constexpr int MOST_SIDE = 4096;

  // The grid of a map: nothing without sea entries, or (logged) when the rectangle is larger than
  // MOST_SIDE texels on a side. Only chunks of wet squares are measured; a chunk whose vertices
  // run past "lp" is skipped (logged).
  static std::optional<ShoreGrid> grid(const MapHead& head, std::string_view bin,
                                       const std::vector<LandEntry>& land, const std::vector<LandEntry>& sea);
  // The texture of a grid: one 16-bit float channel, clamped to the edge.
  static TextureData image(const ShoreGrid& grid);
  // IEEE half of a float (round to nearest even; out-of-range values become infinities).
  static std::uint16_t half(float v);
};

}  // namespace kiv
