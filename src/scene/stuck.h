#pragma once
// Decal and texture layers: the Decal and Texture instances under a part are drawn by one overlay
// per part, a second mesh instance with the part's own mesh and transform, drawn a hair in front
// of it with the `stuck` shader, which paints up to eight picture layers onto the part's faces.
// Equal pictures on several faces share one layer.
//
// The tree reports every Decal and Texture made, changed or removed (`Tree_::picture`); part
// drawing asks for the overlay whenever it redraws a solo part (`Tree_::stick`); overlay updates
// are coalesced to one pass at the end of the frame (`Tree_::stick_all`, which calls `put`). A
// part with layers is never batched.
//
// Main thread only; picture loads are awaited and dropped when a newer layer list arrived or
// the overlay went meanwhile.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/render_types.h"
#include "platform/task.h"
#include "scene/tree_.h"

namespace kiv {

class PartMesh;
class RenderServer;
struct TextureAsset;

struct DecalLayer {
  std::string texture;  // asset name
  Float4 colour{1, 1, 1, 1};
  Float4 tile{};           // zero: the picture covers the face once
  std::uint32_t sides = 0;  // face bits (Stuck::SIDE)
  bool operator==(const DecalLayer&) const = default;
};

class Stuck {
 public:
  static constexpr int MOST = 8;
  static constexpr float FAR = 600.0f;  // overlays vanish beyond this from the camera
  // Face bit numbers: Right +x, Top +y, Back +z, Left −x, Bottom −y, Front −z.
  enum SIDE : int { Right = 0, Top = 1, Back = 2, Left = 3, Bottom = 4, Front = 5 };
  // The bit of a face name, or −1.
  static int side_of(const std::string& face);

  // Up to eight layers of a part, lowest ZIndex first.
  static std::vector<DecalLayer> layers(const Tree_& tree, const Tree_::N& n);
  // Creates, updates or frees the overlay of a part.
  static void put(Tree_& tree, Tree_::N& n, Vec3 box, bool own, bool block);

  // Picture loads: the content layer's by default; tests set it.
  static std::function<Task<std::shared_ptr<TextureAsset>>(std::string name, double distance)> load;
  // Sets the shader parameters and loads the pictures of an overlay (a node made by `put`).
  static Task<void> show_(Tree_* tree, Tree_::Id id, LifetimeRef life, std::vector<DecalLayer> layers);
};

}  // namespace kiv
