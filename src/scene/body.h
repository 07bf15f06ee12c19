#pragma once
// Shared operations that turn a character's look into meshes and materials: the classic limb
// meshes with their texture coordinates laid into the classic clothing template, the sewing of
// a clothing template (edge bleed so that filtering never mixes one face with its neighbour), the
// body and head materials (one per outfit or colour, shared by every character that wears it)
// and the name hash that picks a character's default colours the same way on every client.
//
// Mesh and image work is pure and safe on any thread; the materials touch the render world and
// are main-thread only. Nothing here keeps per-character state.
#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/math.h"
#include "platform/render_types.h"

namespace kiv {

class RenderServer;
class Tree_;

class Body {
 public:
  static constexpr int TEMPLATE_W = 585, TEMPLATE_H = 559;
  // A clothing image larger than this on either side is refused rather than sewn.
  static constexpr int TEMPLATE_MOST = 4096;

  // Template face centres: region (0 torso, 1 right limbs, 2 left limbs) × face (0 +z back,
  // 1 −z front, 2 +x, 3 −x, 4 top, 5 bottom).
  static constexpr std::array<std::array<std::array<int, 2>, 6>, 3> PLACE{{
      {{{491, 138}, {295, 138}, {197, 138}, {393, 138}, {295, 40}, {295, 236}}},
      {{{117, 419}, {249, 419}, {183, 419}, {51, 419}, {249, 320}, {249, 518}}},
      {{{472, 419}, {340, 419}, {538, 419}, {406, 419}, {340, 320}, {340, 518}}},
  }};

  struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // half-open, clipped to the image
  };

  // djb2 over the text's code points, modulo 2^32 (unsigned throughout). Bytes that are not
  // well-formed UTF-8 count as code points of their own value.
  static std::uint32_t hash(std::string_view text);

  // Limb name → classic mesh stem and clothing layer (0 torso, 1 arm, 2 leg); none for others.
  static std::optional<std::pair<std::string, int>> limb_info(std::string_view limb);

  // A plain box of that size centred on the origin, one flat quad per face.
  static MeshArrays box(Vec3 size);
  // The classic limb mesh from a limb's source surface: every triangle cut into the pieces that
  // lie under each box face, their texture coordinates laid into that face's template rectangle
  // and the clothing layer in the second coordinates; equal vertices merged. A surface with
  // degenerate bounds (a flat or empty box) is laid out without dividing by zero.
  static MeshArrays block(const MeshArrays& src, std::string_view limb);

  // The 18 face rectangles of a template of that size, scaled from the standard size and
  // clipped to the image.
  static std::vector<Rect> faces(int w, int h);
  // Sews an 8-bit RGBA template in place: two bleed passes copy every face's outermost rows and
  // columns outward, then the faces are restored. False (the image untouched) when its size is
  // not positive, above TEMPLATE_MOST, or the buffer does not hold w × h pixels.
  static bool sew(std::vector<std::uint8_t>& rgba, int w, int h);

  // The outfit of a character model in the tree: {"Shirt", "Pants", "ShirtGraphic": asset id,
  // "mesh": {limb name: asset id}}, ids as text, "" for none; the last of each kind wins. A
  // CharacterMesh for the head is ignored. No tree, or a model not in it, gives the empty outfit.
  static nlohmann::json worn(const Tree_* tree, std::int64_t model);

  // The shared body material without garments, and the shared head material; per-instance
  // "skin" carries each limb's colour. Cached per render world.
  static MaterialId material(RenderServer* rs);
  static MaterialId round_head(RenderServer* rs);
  // The shared limb mesh of that limb, built once per render world from a generated box of the
  // classic limb's size.
  static MeshId limb_mesh(RenderServer* rs, std::string_view limb);
  // Forgets the cached materials and meshes of a render world that goes away.
  static void forget(RenderServer* rs);
};

}  // namespace kiv
