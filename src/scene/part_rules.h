#pragma once
// The rules that turn a part's properties into what is drawn, as plain functions over values:
// the descriptor, transparency, gloss, shadows, the batch and solo material choices and the
// collision body. Nothing here touches the render world, so every rule is tested as a table.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/math.h"
#include "platform/render_types.h"
#include "scene/parts.h"
#include "world/batch_set.h"  // SHADOWLESS: the same shadow cut as static rows

namespace kiv {

// Sky colours reflected by glossy plastic and glossy glass.
inline constexpr Vec3 SKYISH{0.47f, 0.7f, 0.95f};
inline constexpr Vec3 GLASSY{0.5f, 0.5f, 0.5f};
// Render layers: the indoor reflection room and meshes lit by the face-plate lights.
inline constexpr std::uint32_t ROOM = 1u << 18;
inline constexpr std::uint32_t PLAIN = 1u << 19;
// Darkening of glass colours and the over-brightening limit of neon.
inline constexpr float GLASS = 0.4f;
inline constexpr float BURN = 5.0f;

// Readers of stored property values; they give the default for a missing value or another shape.
// The tree's value readers are these same functions, so a value reads alike everywhere.
// A transform: a decoded rigid transform as it is, else a "cf" value of 13 elements (position, then
// the rotation by rows, made orthonormal column by column); anything else is the identity.
Transform3D prop_cf(const nlohmann::json* v);
// A decoded rigid transform as a stored property value, and the test for one.
nlohmann::json xf_value(const Transform3D& t);
bool is_xf_value(const nlohmann::json& v);
// A 3-vector from elements 1 to 3, all three numbers, or none.
std::optional<Vec3> v3_of(const nlohmann::json* v);
Vec3 prop_v3(const nlohmann::json* v, Vec3 d);
// A colour: only a "c3" value with three numbers; anything else (another tag, an untagged list,
// a short one) is the default.
std::optional<Vec3> c3_of(const nlohmann::json* v);
Vec3 prop_col(const nlohmann::json* v, Vec3 d = {0.639f, 0.635f, 0.647f});
std::string prop_name(const nlohmann::json* v, std::string_view d);
// The asset id text of a content value ("MeshId", "TextureID", ...), or empty: the product's own
// links as `Assets::project_id` reads them, else the run of 4 to 20 digits that ends the text. A
// longer run is no asset number (its last 20 digits would name another asset).
std::string prop_number(const nlohmann::json* v);
// The static map row a live part duplicates ("_row"): a whole number in 0 .. INT32_MAX, else
// none. Read as 64 bits, so a huge value never wraps onto a real row.
std::optional<int> prop_row(const nlohmann::json& p);
float prop_float(const nlohmann::json& p, std::string_view key, float d);
bool prop_bool(const nlohmann::json& p, std::string_view key, bool d);
const nlohmann::json* prop(const nlohmann::json& p, std::string_view key);

// Look code of the plain-part shader by material name; nothing for names without one.
std::optional<int> look_code(std::string_view mat);
// One of the 38 library materials.
bool is_real(std::string_view mat);

// 1 − (1 − Transparency) × (1 − clamp(LocalTransparencyModifier, 0, 1)).
float clear_of(const nlohmann::json& p);
// 0 for a transparency of at most 0.05 unless the material is Glass; else unchanged.
float solid_if(float transparency, std::string_view mat);
inline bool see_through(float clear) { return clear > 0.01f; }
inline bool invisible(float clear) { return clear >= 0.99f; }
// Reflectance for the plastics and glass; 0 for other materials and for parts with a cloth.
float shine_of(const nlohmann::json& p, std::string_view mat, bool cloth);

// The descriptor of a part record and its mesh children.
PartDesc part_desc(const PartRecord& r);

// Whether the part casts shadows.
bool casts_shadow(const nlohmann::json& p, float clear, std::string_view mat, Vec3 size, bool folk);
// Whether a see-through part needs an opaque copy that only casts shadows.
bool wants_veil(const PartRecord& r, const PartDesc& d, bool has_mesh);

// The mesh transform of a primitive: scale (size × scale when fitted, else size), after the
// quarter turn of a Cylinder, offset by shift.
Transform3D primitive_local(const PartDesc& d);
// The mesh transform of a mesh file with the given bounds.
Transform3D mesh_local(const PartRecord& r, const PartDesc& d, const Aabb& bounds);

// The collision body of a part (shape none when it has none).
PartBody body_for(const PartRecord& r, Form form, Vec3 size, bool vm_bodies);

// The batch material row: what the moving-part batches are asked to draw the part with.
struct BatchLook {
  bool ok = false;
  std::string why;      // the reason of a refusal
  std::string mat_key;  // "R:", "P:", "N:" or "T:" forms
  bool coloured = true;
  Float4 colour{1, 1, 1, 1};
  Float4 custom{};
  std::uint32_t extra = 0;  // an extra render layer
};
// The refusal of the batches before the mesh is looked at, or empty when the part may join.
std::string batch_refusal(const PartRecord& r, const PartDesc& d, bool batches_on);
// The batch material row; `dress_key` is the textured material's key when one is cached.
BatchLook batch_look(const PartRecord& r, const PartDesc& d, float gloss, const std::string& cloth,
                     const std::string& dress_key, bool dress_cached);

// The solo material row.
enum class SoloLook { surface, plain, coated, painted, body, neon, glazed, stock };
std::string_view solo_name(SoloLook l);
SoloLook solo_look(const PartRecord& r, const PartDesc& d, float gloss, const std::string& cloth, bool phone);
// Whether the stock material goes through the plain cache, and its key there.
bool stock_cached(const PartRecord& r, const PartDesc& d, float gloss);
std::string stock_key(const PartDesc& d, bool both_sides);

// The recipe of a stock material.
struct StockRecipe {
  Float4 albedo{1, 1, 1, 1};  // sRGB with alpha
  float roughness = 0.5f;
  float specular = 0.5f;
  float metallic = 0;
  bool both_sides = false;
  bool blend = false;
  bool unshaded = false;
  bool emission = false;  // emission with the albedo colour
};
StockRecipe stock_recipe(const PartDesc& d, float gloss, bool both_sides);

// Reflectance: blends an sRGB albedo toward the sky colour.
struct Mirrored {
  Float4 albedo;
  float metallic = 0;
  float roughness = 0;
};
Mirrored mirror(Float4 albedo, float roughness, float r, Vec3 sky);

// The glow colour of neon (sRGB, channels may exceed 1) and the glass colour.
Float4 neon(Vec3 c, float a = 1.0f);
Float4 pane(Vec3 c, float a);

// Textured materials: the dress key and what the material is made of; nothing when there is
// no texture and no map.
struct DressPlan {
  std::string key;
  std::string tex, normal, roughness, metalness;
  Vec3 tint{1, 1, 1};
  Vec3 under;
  float clear = 0;
  bool cutout = false;
  float gloss = 0;
};
std::optional<DressPlan> dress_plan(const PartRecord& r, const PartDesc& d, float gloss);

// Colours as the cache keys write them.
std::string hex6(Vec3 c);
std::string hex8(Float4 c);
int hundredths(float v);

}  // namespace kiv
