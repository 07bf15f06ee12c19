#pragma once
// The unit primitives the static map's batches are drawn with: `quad` a 1 × 1 quad facing +z,
// `box` a unit cube, `ball` a sphere of diameter 1, `cyl` a cylinder of radius 0.5 and height 1
// along y, `wedge` and `corner` the wedge and corner-wedge over the unit cube. Every triangle
// winds clockwise seen from outside, the render world's front face.
#include <map>
#include <string>
#include <string_view>

#include "platform/render_types.h"

namespace kiv {

class RenderServer;

class UnitMeshes {
 public:
  // The class-wide table of unit meshes by shape name, for the render world they were made in.
  // `fill` makes them once per render world (ids made in another one mean nothing here, and that
  // world may be gone); `clear` frees them in `render` when they were made there.
  static std::map<std::string, MeshId> meshes;
  static void fill(RenderServer* render);
  static void clear(RenderServer* render);
  // The unit mesh of a primitive shape; none when there is none.
  static MeshId of(const std::string& shape);

  // The arrays of one primitive by shape name; empty arrays for a name that is not one.
  static MeshArrays make(std::string_view shape);
  // The names of every primitive, in a fixed order.
  static constexpr std::string_view NAMES[] = {"quad", "box", "ball", "cyl", "wedge", "corner"};
  // Whether a batch-set shape is a unit primitive (and not a mesh asset).
  static bool is_primitive(std::string_view shape);
};

}  // namespace kiv
