#pragma once
// Decoding of a mesh asset into mesh arrays with levels of detail. The file, little-endian:
//   u32 vertex count V, u32 index count I (a multiple of 3),
//   V vertices of 8 f32 (position, normal, texture point), I indices (i32, each below V).
// Bytes after the indices are ignored; the file's triangles wind the other way from ours.
// The bytes come from a server: anything malformed answers nothing with a logged warning.
// Pure data work, safe on any thread.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/render_types.h"

namespace kiv {

class MeshDecoder {
 public:
  static constexpr std::size_t DETAILED = 6000;      // indices (2000 triangles): levels of detail
  static constexpr std::size_t FOREST_LEAST = 1500;  // a much-drawn mesh needs more than this

  // forest: the mesh is drawn many times; world_tall: its drawn height (negated when the
  // instances carry a scale instead of a size), 0 when unknown.
  static std::optional<MeshArrays> decode(std::string_view bytes, bool forest = false,
                                          double world_tall = 0.0);

  // One simplified index list and its size value (the simplifier's error in mesh units).
  struct Level {
    std::vector<std::uint32_t> indices;
    float size = 0;
  };
  // Successively coarser index lists of the triangle list, finest first.
  static std::vector<Level> simplify(const std::vector<Vec3>& positions,
                                     const std::vector<std::uint32_t>& indices);
};

}  // namespace kiv
