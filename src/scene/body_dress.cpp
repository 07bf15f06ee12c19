// Clothing, custom limb meshes and heads: the outfit's materials (shared per outfit), the sewn
// templates, the limb meshes built from their mesh assets, and head looks read from the tree.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <span>

#include "asset_mesh.h"
#include "assets.h"
#include "mesh_decoder.h"
#include "platform/engine.h"
#include "platform/image.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "platform/shader_library.h"
#include "platform/shader_text.h"
#include "scene/body.h"
#include "scene/part_mesh.h"
#include "scene/tree_.h"
#include "texture_asset.h"
#include "texture_image.h"
#include "textures.h"

namespace kiv {

namespace {

// Per render world: outfit materials by "shirt pants graphic", head and textured materials.
struct Looks {
  std::map<std::string, MaterialId, std::less<>> looks;
  // round_head keys begin with "#" and textured keys with "own", so the two kinds cannot collide
  // in one map.
  std::map<std::string, MaterialId, std::less<>> skins;
  // Shader slots, filled by shader() on first use. leave keeps them, so materials of the next game
  // reuse the compiled programs.
  ShaderId body{}, head{}, worn{}, worn_both{};
  // See-through twins of the shared materials (opaque → twin, and back), and their shaders.
  std::map<MaterialId, MaterialId> twins, solid;
  // Keyed by the opaque shader, so all materials of one shader share a single twin program.
  std::map<ShaderId, ShaderId> twin_shaders;
};
// The presence of an entry also tells picture_later that the render world is still in use, so code
// that only looks should use find rather than operator[].
std::map<RenderServer*, Looks>& all_looks() {
  static std::map<RenderServer*, Looks> m;
  return m;
}

RenderServer* default_rs() { return Assets::render ? Assets::render : Engine::render(); }

constexpr const char* kWornFallback = R"(shader_type spatial;
uniform vec4 tint : source_color = vec4(1.0, 1.0, 1.0, 1.0);
void fragment() { ALBEDO = tint.rgb; }
)";

ShaderId shader(RenderServer* rs, ShaderId& slot, const char* file, bool both = false) {
  // slot refers to a field of Looks, so assigning it below is what caches the shader. A program
  // with a compile error is logged and kept all the same.
  if (slot != ShaderId::none) return slot;
  auto text = ShaderLibrary::read(file);
  if (!text) log::warning(std::string("BODY shader ") + file + " is missing; drawn in plain colours");
  std::string code = text ? *text : kWornFallback;
  // The two-sided variant is the same program with back-face culling off.
  if (both) {
    const auto at = code.find("shader_type spatial;");
    // 20 is the length of "shader_type spatial;", so the render mode goes directly after that
    // statement. Text without the statement stays single-sided.
    if (at != std::string::npos) code.insert(at + 20, "\nrender_mode cull_disabled;");
  }
  slot = rs->shader_create(std::move(code));
  if (std::string err = rs->shader_error(slot); !err.empty())
    log::warning(std::string("BODY shader ") + file + ": " + err);
  return slot;
}

std::string hex(Color c) {
  // NaN and infinities count as 0, and the rest is clamped: 0.5 becomes 127.5, rounded to 128,
  // written "80". Colours that round to the same bytes give the same cache key, and alpha is not
  // part of the text.
  auto b = [](float v) { return int(std::lround(std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f) * 255)); };
  char out[8];
  std::snprintf(out, sizeof out, "#%02x%02x%02x", b(c.r), b(c.g), b(c.b));
  return out;
}

Float4 f4(Color c) { return {c.r, c.g, c.b, c.a}; }

// How a material's picture is loaded: a sewn clothing template, a plain picture with its alpha,
// or a picture composited over an under colour.
enum class Pic { sewn, holes, over };

// Sets a picture on a shared material once it loads, with its switch ("has_…") when given, and
// for a worn picture the tint it was waiting for. A picture that does not load sets nothing.
Task<void> picture_later(RenderServer* rs, MaterialId m, std::string id, Pic how, std::string param,
                         std::string flag, double d, Color under = {}, Color tint = {}) {
  // The strings are taken by value because this coroutine outlives the call that spawned it.
  std::shared_ptr<TextureAsset> t;
  if (how == Pic::sewn)
    t = co_await Body::sewn(id, d);
  else if (how == Pic::over)
    t = co_await Assets::texture_over(id, under, d);
  else
    t = co_await Assets::texture(id, true, d);
  // A render world forgotten meanwhile (it went away) is not touched.
  if (!all_looks().count(rs)) co_return;
  // Also stops when the server no longer knows a shader for the material.
  if (!t || t->id == TextureId::none || rs->material_shader(m) == ShaderId::none) co_return;
  // Material parameters hold only the texture id, so something else has to own the texture.
  Body::keep(t);
  // The see-through twin, when one was made meanwhile, wears the same picture.
  const Looks& c = all_looks()[rs];
  // Looked up after the await, so a twin made while the picture was loading is found.
  const auto twin = c.twins.find(m);
  for (MaterialId each : {m, twin != c.twins.end() ? twin->second : MaterialId::none}) {
    if (each == MaterialId::none) continue;
    rs->material_set_param(each, param, t->id);
    if (!flag.empty()) rs->material_set_param(each, flag, 1);
    // Until now "tint" held the under colour. The loaded picture already contains that colour, so
    // it is replaced by the real tint; leaving it would apply the under colour twice.
    if (how == Pic::over) rs->material_set_param(each, "tint", f4(tint));
  }
}

// The see-through variant of a limb shader: the same program, blended at the instance's "fade".
// Empty when the text has no fragment function to end with it.
std::string see_through_code(std::string code) {
  const auto head = code.find("shader_type spatial;");
  const auto frag = code.find("void fragment()");
  if (head == std::string::npos || frag == std::string::npos) return {};
  auto open = code.find('{', frag);
  if (open == std::string::npos) return {};
  // Brace counting finds the end of the fragment body, past nested blocks. Every brace character
  // counts, those in shader comments included, so they must balance.
  int depth = 0;
  std::size_t close = std::string::npos;
  for (std::size_t i = open; i < code.size(); ++i) {
    if (code[i] == '{') ++depth;
    if (code[i] == '}' && --depth == 0) {
      close = i;
      break;
    }
  }
  if (close == std::string::npos) return {};
  // Inserted at the end of the body so that it overrides an earlier ALPHA. The later position is
  // edited first; doing the header first would shift close.
  code.insert(close, "  ALPHA = clamp(fade, 0.0, 1.0);\n");
  code.insert(head + 20, "\ninstance uniform float fade = 1.0;");
  return code;
}

// Adapts sewn_image to the callback signature that Textures::ready expects; the other two
// arguments are not needed.
std::optional<TextureImage> sew_job(std::string_view bytes, bool, const TextureCook::Setup&) {
  return Body::sewn_image(bytes);
}

// An image that sew_job turns down comes back as an empty optional, and dependent materials then
// keep their plain look.
Task<std::shared_ptr<TextureAsset>> make_sewn(std::string id, AskPtr ticket) {
  return Textures::ready("asset/" + id, "s", std::move(ticket), &sew_job);
}

// Shared by the make_limb coroutine and the work closure through a shared_ptr, so it outlives
// whichever finishes first. The coroutine fills the inputs before the work starts, and the work
// writes id, which is read only after the await.
struct LimbJob {
  std::string bytes, limb;
  bool custom = false;
  RenderServer* rs = nullptr;
  MeshId id{};
};

Task<std::shared_ptr<AssetMesh>> make_limb(std::string limb, std::string own, AskPtr ticket) {
  auto job = std::make_shared<LimbJob>();
  job->limb = limb;
  job->custom = !own.empty();
  const auto info = Body::limb_info(limb);
  // "Head" and unknown names stop here, before anything is requested.
  if (!info) co_return nullptr;
  // Named before the await: GCC 12 destroys a temporary inside a co_await expression twice.
  std::string name = own.empty() ? "rbx/avatar/meshes/" + info->first + ".mesh" : own;
  job->bytes = co_await Assets::raw(std::move(name), ticket);
  job->rs = default_rs();
  // Fewer than 8 bytes is treated as a failed load.
  if (job->bytes.size() < 8 || !job->rs) co_return nullptr;
  // Each early return leaves id at none, which is how failure reaches the coroutine.
  std::function<void()> fn = [job] {
    auto arrays = MeshDecoder::decode(job->bytes);
    if (!arrays || arrays->positions.empty()) return;
    // Custom meshes keep their vertices and are mapped by normal; classic ones are cut along the
    // box faces so that no triangle spans two template rectangles.
    MeshArrays m = job->custom ? Body::fit(*arrays, job->limb) : Body::block(*arrays, job->limb);
    if (m.indices.empty()) return;
    job->id = job->rs->mesh_create(std::move(m));
  };
  co_await Assets::work(std::move(fn), ticket, nullptr, "mesh");
  if (job->id == MeshId::none) co_return nullptr;
  co_return std::make_shared<AssetMesh>(job->rs, job->id);
}

// Swaps a limb instance's mesh once its limb mesh has loaded, when the instance still exists.
Task<void> limb_later(PartMesh* inst, std::string limb, std::string own, double d) {
  // On failure the instance keeps the mesh it has. inst is not checked after the await, so this
  // relies on dress passing the instance to spawn as well.
  std::shared_ptr<AssetMesh> m = co_await Body::mesh(limb, own, d);
  if (!m || m->id == MeshId::none) co_return;
  Body::keep(m);
  inst->set_mesh(m->id);
}

double distance_of(const PartMesh* inst) {
  // Only an instance inside the tree has a meaningful global position; others use 20 as their
  // distance.
  return inst && inst->inside_tree() ? Assets::from(inst->global_transform().origin) : 20.0;
}

// Null for a null tree, an unknown id or an empty record, so callers need one check. The pointer
// is borrowed from the tree and must not be held across an await.
const Tree_::N* rec(const Tree_* t, std::int64_t id) {
  if (!t) return nullptr;
  auto it = t->all.find(id);
  return it == t->all.end() ? nullptr : it->second.get();
}

std::string text_prop(const Tree_::N& n, std::string_view key, std::string_view d = {}) {
  // A string value is returned as it is, even when empty; d matters only for the other value
  // types.
  const auto& v = Tree_::prop(n, key);
  if (v.is_string()) return v.get<std::string>();
  return Tree_::name_of(v, d);
}

float num_prop(const Tree_::N& n, std::string_view key, float d) {
  const auto& v = Tree_::prop(n, key);
  if (v.is_number()) {
    // Non-finite values are replaced by the default, so comparisons such as the one in front never
    // see a NaN.
    const double x = v.get<double>();
    return std::isfinite(x) ? float(x) : d;
  }
  return d;
}

}  // namespace

std::string Body::HeadLook::key() const {
  // Room for six %g numbers of at most 12 characters, their separators and the 7-character colour.
  // mesh and face have no length limit and are therefore joined outside the buffer. %g keeps six
  // significant digits, so looks that differ only beyond that share a key.
  char buf[160];
  std::snprintf(buf, sizeof buf, "|%g,%g,%g|%g,%g,%g|%s", scale.x, scale.y, scale.z, offset.x, offset.y, offset.z,
                hex(tint).c_str());
  return mesh + "|" + face + buf;
}

MeshArrays Body::fit(const MeshArrays& src, std::string_view limb) {
  // Indices and normals are carried over and no vertex is split, so a triangle whose corners
  // choose different faces stretches across the template.
  MeshArrays out = src;
  out.lods.clear();
  if (src.positions.empty()) return out;
  const auto info = limb_info(limb);
  const bool torso = limb == "Torso";
  const int layer = info ? info->second : 0;
  const int region = torso ? 0 : (limb == "Right Arm" || limb == "Right Leg") ? 1 : 2;
  Vec3 lo = src.positions[0], hi = lo;
  for (const Vec3& p : src.positions) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  const Vec3 c = (lo + hi) * 0.5f, h = (hi - lo) * 0.5f;
  // A flat side of the box maps to the face centre rather than dividing by zero.
  auto over = [](float v, float half) { return half > 1e-6f && std::isfinite(v / half) ? v / half : 0.0f; };
  // A little more than the 64 and 32 pixel half widths of the faces, so the outermost vertices
  // sample up to 2.3 or 2.5 pixels past the rectangle, inside the 8 pixel bleed that sew adds at
  // standard size.
  const float W = torso ? 66.3f : 34.5f;
  out.uvs.assign(src.positions.size(), {});
  out.uv2s.assign(src.positions.size(), {float(layer), 0});
  for (std::size_t i = 0; i < src.positions.size(); ++i) {
    const Vec3 d = src.positions[i] - c;
    const Vec3 o{over(d.x, h.x), over(d.y, h.y), over(d.z, h.z)};
    // A missing or non-finite normal becomes zero, fails both comparisons below and ends on face
    // 1, the front.
    const Vec3 n = i < src.normals.size() && src.normals[i].is_finite() ? src.normals[i] : Vec3{};
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    int face;
    float ox, oy;
    // y has to beat both other axes strictly, and a tie between x and z goes to z.
    if (ay > ax && ay > az) {
      face = n.y > 0 ? 4 : 5;
      ox = -o.x * W * 0.967f;
      oy = face == 4 ? -o.z * 34.5f : o.z * 34.5f;
    } else if (ax > az) {
      face = n.x > 0 ? 2 : 3;
      ox = -o.z * 34.5f * (n.x > 0 ? 1.0f : -1.0f);
      oy = -o.y * 66.3f;
    } else {
      face = n.z > 0 ? 0 : 1;
      ox = o.x * W * (n.z > 0 ? 1.0f : -1.0f);
      oy = -o.y * 66.3f;
    }
    // Example: a left arm vertex with normal (0, 0, -1) at the box corner o = (1, 1, -1) takes
    // face 1, centred at 340, 419. Its offsets are -34.5 and -66.3, giving pixel 305.5, 352.7 and
    // coordinates of about 0.522, 0.631.
    out.uvs[i] = {(float(PLACE[std::size_t(region)][std::size_t(face)][0]) + ox) / TEMPLATE_W,
                  (float(PLACE[std::size_t(region)][std::size_t(face)][1]) + oy) / TEMPLATE_H};
  }
  return out;
}

std::optional<TextureImage> Body::sewn_image(std::string_view bytes) {
  if (bytes.size() < 16) return std::nullopt;
  auto img = ImageCodec::decode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 4);
  // Four channels are requested and then checked, because sew takes the buffer as 4 bytes per
  // pixel.
  if (!img || img->channels != 4) return std::nullopt;
  // Sewing happens at full size, before smaller levels exist, so these are built from pixels that
  // already carry the bleed.
  if (!sew(img->pixels, img->width, img->height)) return std::nullopt;
  TextureImage out;
  out.data.width = img->width;
  out.data.height = img->height;
  out.data.format = TextureFormat::rgba8;
  out.data.srgb = true;
  out.data.mipmaps = true;  // the levels are rebuilt from the sewn image
  // Without repeat, filtering at the image border does not mix in the opposite side.
  out.data.repeat = false;
  out.data.levels.push_back(std::move(img->pixels));
  return out;
}

MaterialId Body::material(RenderServer* rs, const std::string& shirt, const std::string& pants,
                          const std::string& graphic, double d) {
  if (!rs) return MaterialId::none;
  Looks& c = all_looks()[rs];
  const std::string key = shirt + " " + pants + " " + graphic;
  // On a hit the pictures are loaded or on their way, so d counts only for the first request of an
  // outfit.
  if (auto it = c.looks.find(key); it != c.looks.end()) return it->second;
  const MaterialId m = rs->material_create(shader(rs, c.body, "body.glsl"));
  // Every character in this outfit shares the id, so a picture set on it later shows on all of
  // them at once.
  c.looks.emplace(key, m);
  if (!pants.empty()) spawn(picture_later(rs, m, pants, Pic::sewn, "pants", "has_pants", d));
  if (!shirt.empty()) spawn(picture_later(rs, m, shirt, Pic::sewn, "shirt", "has_shirt", d));
  if (!graphic.empty()) spawn(picture_later(rs, m, graphic, Pic::holes, "graphic", "has_graphic", d));
  return m;
}

Task<std::shared_ptr<TextureAsset>> Body::sewn(std::string id, double d) {
  // Built before id is moved into the closure. The "c" prefix keeps these keys apart from the "b"
  // keys of limb meshes.
  std::string key = "c" + id;
  return Assets::once<TextureAsset>(
      std::move(key), [id = std::move(id)](AskPtr t) { return make_sewn(id, std::move(t)); }, d);
}

Task<std::shared_ptr<AssetMesh>> Body::mesh(std::string limb, std::string own, double d) {
  std::string key = "b" + limb + own;
  return Assets::once<AssetMesh>(
      std::move(key),
      [limb = std::move(limb), own = std::move(own)](AskPtr t) { return make_limb(limb, own, std::move(t)); }, d);
}

void Body::dress(PartMesh* inst, std::string_view limb, const nlohmann::json& outfit, Color skin) {
  if (!inst) return;
  RenderServer* rs = inst->server();
  // A missing or non-string entry reads as "", which material treats as no garment.
  auto id = [&](const char* k) {
    auto it = outfit.find(k);
    return it != outfit.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const double d = distance_of(inst);
  // Set straight away, so the limb shows its colour with the current mesh while textures and the
  // new mesh load.
  if (rs) inst->set_material(material(rs, id("Shirt"), id("Pants"), id("ShirtGraphic"), d));
  inst->set_param("skin", f4(skin));
  std::string own;
  if (auto m = outfit.find("mesh"); m != outfit.end() && m->is_object())
    if (auto it = m->find(std::string(limb)); it != m->end() && it->is_string()) own = it->get<std::string>();
  // A head or unknown name still gets material and skin colour, but no limb mesh is requested.
  if (!limb_info(limb)) return;
  spawn(limb_later(inst, std::string(limb), std::move(own), d), inst);
}

bool Body::limb(const Tree_* tree, std::int64_t part) {
  const Tree_::N* n = rec(tree, part);
  if (!n || n->cls != "Part") return false;
  const std::string name = text_prop(*n, "Name");
  if (name == "Head" || !limb_info(name)) return false;
  const Tree_::N* up = rec(tree, n->parent);
  if (!up) return false;
  // The Humanoid is looked for among the siblings of the part, that is, the direct children of its
  // parent.
  for (Tree_::Id k : up->kids.list())
    if (const Tree_::N* c = rec(tree, k); c && c->cls == "Humanoid") return true;
  return false;
}

std::string Body::front(const Tree_* tree, std::int64_t head) {
  const Tree_::N* n = rec(tree, head);
  if (!n) return "";
  std::string out;
  // There is no early exit: each matching decal overwrites out, so the last one wins.
  for (Tree_::Id k : n->kids.list()) {
    const Tree_::N* c = rec(tree, k);
    if (!c || c->cls != "Decal") continue;
    if (Tree_::name_of(Tree_::prop(*c, "Face"), "Front") != "Front") continue;
    // A Decal without a usable Transparency counts as 0, fully visible.
    if (!(num_prop(*c, "Transparency", 0) < 0.99f)) continue;
    const auto& tex = Tree_::prop(*c, "Texture");
    const std::string link = tex.is_string() ? tex.get<std::string>() : std::string();
    // Any link ending in the default face's path is mapped to the built-in picture; other textures
    // are reduced to their asset id.
    out = link.ends_with("textures/face.png") ? std::string(FACE) : Tree_::number(tex);
  }
  return out;
}

Body::HeadLook Body::head_of(const Tree_* tree, std::int64_t head) {
  HeadLook h;
  // The decal gives the starting picture; a FileMesh with its own texture replaces it below.
  h.face = front(tree, head);
  const Tree_::N* n = rec(tree, head);
  if (!n) return h;
  for (Tree_::Id k : n->kids.list()) {
    const Tree_::N* c = rec(tree, k);
    if (!c || c->cls != "SpecialMesh") continue;
    h.scale = Tree_::v3(Tree_::prop(*c, "Scale"), {1, 1, 1});
    h.offset = Tree_::v3(Tree_::prop(*c, "Offset"), {});
    if (Tree_::name_of(Tree_::prop(*c, "MeshType"), "Head") != "FileMesh") {
      // Any type other than FileMesh keeps the classic head, scaled by the head part's height over
      // 1.25: a height of 1 gives 0.8, a height of 2.5 gives 2. All three axes use the height, so
      // the head keeps its proportions.
      h.scale = h.scale * (Tree_::v3(Tree_::prop(*n, "Size"), {2, 1, 1}).y / 1.25f);
      continue;
    }
    // The tint is read only together with a custom mesh id; without one the classic head and white
    // tint remain.
    if (std::string mesh = Tree_::number(Tree_::prop(*c, "MeshId")); !mesh.empty()) {
      h.mesh = mesh;
      const Vec3 t = Tree_::v3(Tree_::prop(*c, "VertexColor"), {1, 1, 1});
      h.tint = {t.x, t.y, t.z, 1};
    }
    if (std::string tex = Tree_::number(Tree_::prop(*c, "TextureId")); !tex.empty()) h.face = tex;
  }
  // These values go into the instance transform, where a NaN or infinity would spoil the
  // placement.
  if (!h.scale.is_finite()) h.scale = {1, 1, 1};
  if (!h.offset.is_finite()) h.offset = {};
  return h;
}

std::string Body::head_tag(const PartMesh* inst) {
  if (!inst) return "";
  // The tag is stored on the instance as a group name, and 5 is the length of "head:".
  for (const std::string& g : inst->groups())
    if (g.starts_with("head:")) return g.substr(5);
  return "";
}

namespace {

Task<void> head_later(PartMesh* inst, std::string tag, Body::HeadLook look, Color colour, double d) {
  // Fetched before the first await and used again at the end, where null skips the material.
  RenderServer* rs = inst->server();
  std::string name = look.mesh;
  std::shared_ptr<AssetMesh> m = co_await Assets::mesh(name, false, d);
  // Loads can finish out of order. If head has retagged the instance since, its own task sets the
  // mesh and this one must not overwrite it.
  if (Body::head_tag(inst) != tag) co_return;  // taken over by a newer look meanwhile
  if ((!m || m->id == MeshId::none) && look.mesh != Body::HEAD) {
    // A custom head that does not load falls back to the classic head without face.
    look = Body::HeadLook{};
    std::string classic = look.mesh;
    m = co_await Assets::mesh(classic, false, d);
    if (Body::head_tag(inst) != tag) co_return;
  }
  // If even the classic head does not load, the current mesh stays but placement and material are
  // still applied.
  if (m && m->id != MeshId::none) {
    Body::keep(m);
    inst->set_mesh(m->id);
  }
  Transform3D place;
  place.basis.rows[0] = {look.scale.x, 0, 0};
  place.basis.rows[1] = {0, look.scale.y, 0};
  place.basis.rows[2] = {0, 0, look.scale.z};
  place.origin = look.offset;
  inst->set_transform(place);
  if (!rs) co_return;
  // Compared after the possible fallback, so a replaced custom head also gets the round head
  // material.
  const bool classic = look.mesh == Body::HEAD;
  inst->set_material(classic ? Body::round_head(rs, colour, look.face, d)
                             : Body::textured(rs, look.face, colour, look.tint, d));
  inst->set_param("skin", f4(colour));
}

}  // namespace

void Body::head(const Tree_* tree, std::int64_t head, PartMesh* inst) {
  if (!inst) return;
  const Tree_::N* n = rec(tree, head);
  const HeadLook look = head_of(tree, head);
  const Color colour = n ? Tree_::col(Tree_::prop(*n, "Color")) : Tree_::GREY;
  // The colour is part of the tag, so recolouring a head counts as a new look.
  const std::string tag = look.key() + hex(colour);
  const std::string old = head_tag(inst);
  if (old == tag) return;
  // The old group has to go first: head_tag returns the first match, and with two tags present it
  // could report the outdated one.
  if (!old.empty()) inst->remove_from_group("head:" + old);
  // Tagged before the task is spawned, because head_later gives up when the tag differs from its
  // own.
  inst->add_to_group("head:" + tag);
  RenderServer* rs = inst->server();
  // A plain coloured material for the time until mesh and picture arrive; the empty picture starts
  // no load.
  if (rs) inst->set_material(round_head(rs, colour, "", distance_of(inst)));
  inst->set_param("skin", f4(colour));
  spawn(head_later(inst, tag, look, colour, distance_of(inst)), inst);
}

MaterialId Body::round_head(RenderServer* rs, Color colour, const std::string& picture, double d) {
  if (!rs) return MaterialId::none;
  Looks& c = all_looks()[rs];
  // Heads whose colours round to the same bytes and that share a picture use one material, with
  // the exact colour of the first.
  const std::string key = hex(colour) + picture;
  if (auto it = c.skins.find(key); it != c.skins.end()) return it->second;
  const MaterialId m = rs->material_create(shader(rs, c.head, "head.glsl"));
  rs->material_set_param(m, "skin", f4(colour));
  c.skins.emplace(key, m);
  if (!picture.empty()) spawn(picture_later(rs, m, picture, Pic::holes, "face", "has_face", d));
  return m;
}

MaterialId Body::textured(RenderServer* rs, const std::string& picture, Color under, Color tint, double d,
                          bool both) {
  if (!rs) return MaterialId::none;
  Looks& c = all_looks()[rs];
  // Both colours are in the key: under is composited into the picture and tint is set on the
  // material. The "2" separates the two-sided variant, which has its own shader slot.
  const std::string key = "own" + picture + hex(under) + hex(tint) + (both ? "2" : "");
  if (auto it = c.skins.find(key); it != c.skins.end()) return it->second;
  const MaterialId m = rs->material_create(both ? shader(rs, c.worn_both, "worn.glsl", true)
                                                : shader(rs, c.worn, "worn.glsl"));
  rs->material_set_param(m, "tint", f4(under));
  c.skins.emplace(key, m);
  if (!picture.empty()) spawn(picture_later(rs, m, picture, Pic::over, "pic", "", d, under, tint));
  return m;
}

MaterialId Body::see_through(RenderServer* rs, MaterialId opaque) {
  if (!rs || opaque == MaterialId::none) return MaterialId::none;
  Looks& c = all_looks()[rs];
  // Makes repeated calls harmless: a twin never gets a twin of its own.
  if (c.solid.count(opaque)) return opaque;  // already a twin
  if (auto it = c.twins.find(opaque); it != c.twins.end()) return it->second;
  const ShaderId from = rs->material_shader(opaque);
  if (from == ShaderId::none) return MaterialId::none;
  // A reference into the map, so the assignment below stores the shader. If no code can be
  // derived, the entry stays none and the next call tries again.
  ShaderId& shader = c.twin_shaders[from];
  if (shader == ShaderId::none) {
    std::string code = see_through_code(rs->shader_code(from));
    if (code.empty()) return MaterialId::none;
    shader = rs->shader_create(std::move(code));
    if (std::string err = rs->shader_error(shader); !err.empty())
      log::warning("BODY see-through shader: " + err);
  }
  const MaterialId twin = rs->material_create(shader);
  // What the shared material holds now; pictures that arrive later are set on both.
  if (const ShaderInfo* info = rs->shader_info(from))
    for (const ShaderUniform& u : info->uniforms)
      if (u.scope == UniformScope::material)
        if (ShaderValue v = rs->material_param(opaque, u.name); !std::holds_alternative<std::monostate>(v))
          rs->material_set_param(twin, u.name, v);
  // Nothing is awaited between the copying above and this registration, so a picture is either
  // copied already or picture_later finds the twin here.
  c.twins[opaque] = twin;
  c.solid[twin] = opaque;
  return twin;
}

MaterialId Body::opaque_of(RenderServer* rs, MaterialId m) {
  if (!rs) return m;
  // find is used so that asking about an unknown server does not create an entry for it.
  auto found = all_looks().find(rs);
  if (found == all_looks().end()) return m;
  auto it = found->second.solid.find(m);
  return it == found->second.solid.end() ? m : it->second;
}

void Body::keep(std::shared_ptr<const void> held) {
  // Allocated and never deleted, so no destructor runs at exit.
  static auto* kept = new std::map<const void*, std::shared_ptr<const void>>();
  // Keyed by address, so keeping the same object again adds nothing; as kept objects stay alive,
  // an address cannot come to mean another object.
  if (held) kept->emplace(held.get(), std::move(held));
}

// Outside the class and the unnamed namespace so that Body::forget can call it, while Looks stays
// private to this code.
void body_forget_looks(RenderServer* rs) { all_looks().erase(rs); }

void Body::leave() {
  // Materials handed out may still be on instances being torn down; they are forgotten here,
  // so the next game builds its own.
  for (auto& [rs, c] : all_looks()) {
    c.looks.clear();
    c.skins.clear();
    c.twins.clear();
    c.solid.clear();
  }
}

std::size_t Body::looks_size(RenderServer* rs) {
  // find rather than operator[], so that counting leaves the map unchanged.
  auto it = all_looks().find(rs);
  return it == all_looks().end() ? 0 : it->second.looks.size();
}

std::size_t Body::skins_size(RenderServer* rs) {
  auto it = all_looks().find(rs);
  return it == all_looks().end() ? 0 : it->second.skins.size();
}

}  // namespace kiv
