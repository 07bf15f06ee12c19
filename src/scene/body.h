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

#include "platform/color.h"
#include "platform/math.h"
#include "platform/render_types.h"
#include "platform/task.h"

namespace kiv {

class PartMesh;
class RenderServer;
class Tree_;
struct AssetMesh;
struct TextureAsset;
struct TextureImage;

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

  // ---- Clothing, custom limbs and heads ----

  // The classic head mesh and the default face picture (built-in content).
  static constexpr const char* HEAD = "rbx/avatar/heads/head.mesh";
  static constexpr const char* FACE = "rbx/textures/face.png";

  // A head as the tree describes it: mesh name, face picture ("" none), scale, offset, tint.
  struct HeadLook {
    std::string mesh = HEAD;
    std::string face;
    Vec3 scale{1, 1, 1};
    Vec3 offset{};
    Color tint{1, 1, 1, 1};
    std::string key() const;  // the text that tells two looks apart
  };

  // A custom limb mesh (a CharacterMesh) laid into the template by its normals: both texture
  // coordinate sets replaced, the clothing layer in the second.
  static MeshArrays fit(const MeshArrays& src, std::string_view limb);
  // Decodes a clothing image and sews it as an 8-bit RGBA template without mip levels; nothing
  // when it does not decode or is refused by `sew`. Any thread.
  static std::optional<TextureImage> sewn_image(std::string_view bytes);

  // The body material of an outfit (cached in `looks` by the three ids), returned at once; the
  // garments are set on it as their textures arrive, each only when its id is not empty and it
  // loads. Main thread.
  static MaterialId material(RenderServer* rs, const std::string& shirt, const std::string& pants,
                             const std::string& graphic, double d = 400);
  // The see-through twin of a shared body, head or worn material: the same look blended at the
  // per-instance "fade" (0 clear … 1 solid), made once per material; pictures that reach the
  // material later reach its twin too. A twin answers itself; none when the material has no
  // shader. `opaque_of` gives a twin's material back (any other material answers itself).
  // Main thread.
  static MaterialId see_through(RenderServer* rs, MaterialId opaque);
  static MaterialId opaque_of(RenderServer* rs, MaterialId m);
  // The template texture of a clothing asset, through the packed-texture shelf ("c" + id).
  static Task<std::shared_ptr<TextureAsset>> sewn(std::string id, double d = 400);
  // The limb mesh of a limb, from its classic mesh asset or a custom mesh id, built once per key
  // ("b" + limb + own); null when the asset does not load.
  static Task<std::shared_ptr<AssetMesh>> mesh(std::string limb, std::string own = "", double d = 400);
  // Dresses a limb's mesh instance: the outfit's material, the skin colour per instance, and
  // the limb mesh (with the outfit's custom mesh for that limb) once loaded, if the instance is
  // still there.
  static void dress(PartMesh* inst, std::string_view limb, const nlohmann::json& outfit, Color skin);

  // True for a classic limb part ("Part" named like a body limb, not the head) of a model that
  // has a Humanoid.
  static bool limb(const Tree_* tree, std::int64_t part);
  // The face picture of a head part: its last front Decal below 0.99 Transparency ("" none).
  static std::string front(const Tree_* tree, std::int64_t head);
  // The head look of a head part, from its SpecialMesh and face.
  static HeadLook head_of(const Tree_* tree, std::int64_t head);
  // Dresses a head's mesh instance from the head part: mesh, placement and material. Tags the
  // instance (see `head_tag`); a second call with the same look does nothing.
  static void head(const Tree_* tree, std::int64_t head, PartMesh* inst);
  // The head tag of an instance ("" until `head` took it over).
  static std::string head_tag(const PartMesh* inst);
  // The head material of a colour and face picture (cached in `skins`); the face is set when
  // its picture loads.
  static MaterialId round_head(RenderServer* rs, Color colour, const std::string& picture, double d = 20);
  // A textured material: the picture over the under colour, times the tint once loaded; the
  // flat under colour until then. `both` draws both faces. Cached in `skins` when `key` is given.
  static MaterialId textured(RenderServer* rs, const std::string& picture, Color under, Color tint, double d,
                             bool both = false);
  // Keeps a loaded mesh or texture alive for the life of the program, once, so that what the
  // shared materials and limb instances show is not swept from the content cache under them.
  // Never released at exit, so no render world is touched after it has gone.
  static void keep(std::shared_ptr<const void> held);
  // Empties `looks` and `skins` (the game is left).
  static void leave();
  // Cache sizes, for tests.
  static std::size_t looks_size(RenderServer* rs);
  static std::size_t skins_size(RenderServer* rs);
};

}  // namespace kiv
