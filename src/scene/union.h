#pragma once
// Union meshes: a UnionOperation reaches the client as a mesh file served as the asset "u" +
// its id, with the colour of each of its source parts baked into its vertices (the first texture
// coordinate carries 0xRRGGBB, sRGB). `pieces` turns that file into a vertex-coloured mesh once
// per file, shared by every union that uses it; `paint` switches a stock material to those
// colours. Part drawing decides when a union shows its own colours.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/render_types.h"
#include "platform/task.h"

namespace kiv {

class PartMesh;
class RenderServer;
struct AssetMesh;

class Union {
 public:
  // The asset name ("u" + digits): of `Content` when the union has that property (no id there
  // gives no file), else of `AssetId`; empty without an id.
  static std::string file(const nlohmann::json& props);
  // The vertex-coloured mesh of a union file, cached under "c" + name; none when it cannot be
  // loaded.
  static Task<std::shared_ptr<AssetMesh>> pieces(std::string name, double distance = 400);
  // The colour a texture coordinate U carries: its whole part as 0xRRGGBB, clamped to that range
  // first (a value that is not finite counts as black); opaque.
  static Float4 colour_of(float u);
  // Colours every vertex from its U; the levels of detail are dropped.
  static void recolour(MeshArrays& arrays);
  // A stock material takes its colour from the vertices: albedo white with alpha 1 − clear.
  static void paint(RenderServer* rs, PartMesh* mesh, float clear);
};

}  // namespace kiv
