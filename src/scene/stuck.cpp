/*
 * Paints the Decal and Texture children of a part onto it through one overlay mesh. layers() turns
 * the children into a sorted, merged list; put() makes, refreshes or frees the overlay and starts
 * show_() when that list differs from the one last asked for; show_() awaits the pictures one by
 * one and then fills the material's slots. The list kept on the overlay (want) ties the two
 * together: a show_() that finds another list there after a load gives up, so a slow old load
 * cannot overwrite newer pictures.
 */
#include "scene/stuck.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "asset_link.h"
#include "assets.h"
#include "platform/color.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "platform/shader_library.h"
#include "scene/part_mesh.h"
#include "scene/parts.h"
#include "scene/part_rules.h"
#include "texture_asset.h"

namespace kiv {

using json = nlohmann::json;

namespace {

// The overlay: the part's mesh drawn again with the layer shader, and what it last loaded.
class StuckMesh : public PartMesh {
 public:
  explicit StuckMesh(RenderServer* rs) : PartMesh(rs, "Stuck") {}
  std::vector<DecalLayer> want;
  bool wanted = false;  // `want` was set at least once
  std::vector<std::shared_ptr<TextureAsset>> held;
};

constexpr const char* kFallback = R"(shader_type spatial;
render_mode depth_draw_never;
uniform int count = 0;
void fragment() { ALBEDO = vec3(1.0); ALPHA = 0.0; }
)";

MaterialId shared_material(RenderServer* rs) {
  // One shader for every overlay; each overlay has its own material for its pictures.
  // Kept per render server; a server made later at the same address is told apart by the text.
  static const std::string code = ShaderLibrary::read("stuck.glsl").value_or(kFallback);
  static std::map<RenderServer*, ShaderId> shaders;
  auto& s = shaders[rs];
  if (s == ShaderId::none || rs->shader_code(s) != code) s = rs->shader_create(code);
  return rs->material_create(s);
}

std::string texture_of(const json& p) {
  const json* t = prop(p, "Texture");
  if (t && t->is_string()) {
    // A refused built-in link gives no picture, and the layer is dropped.
    if (auto built = AssetLink::built_in(t->get_ref<const std::string&>())) return *built;
  }
  return prop_number(t);
}

// Decodes an sRGB channel to linear light, with the straight segment near black: 0.5 gives about
// 0.214. Values outside 0 to 1 are clamped first.
float linear(float c) {
  c = std::clamp(c, 0.0f, 1.0f);
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// A finite number, else the default (so that a NaN never reaches a comparison).
double finite_or(const json* v, double d) {
  if (!v || !v->is_number()) return d;
  double x = v->get<double>();
  return std::isfinite(x) ? x : d;
}

}  // namespace

std::function<Task<std::shared_ptr<TextureAsset>>(std::string, double)> Stuck::load =
    [](std::string name, double d) { return Assets::texture(std::move(name), false, d); };

int Stuck::side_of(const std::string& face) {
  static const char* names[] = {"Right", "Top", "Back", "Left", "Bottom", "Front"};
  for (int i = 0; i < 6; ++i)
    if (face == names[i]) return i;
  return -1;
}

std::vector<DecalLayer> Stuck::layers(const Tree_& tree, const Tree_::N& n) {
  const json& name = Tree_::prop(n, "Name");
  const bool head = name.is_string() && name.get_ref<const std::string&>() == "Head";
  // A mesh child changes how Texture instances are treated: their tile stays zero, so they cover
  // the face once as a Decal does.
  bool meshed = false;
  for (Tree_::Id k : n.kids.list())
    if (const Tree_::N* c = tree.get(k); c && (c->cls == "SpecialMesh" || c->cls == "BlockMesh" || c->cls == "CylinderMesh"))
      meshed = true;
  struct Item {
    double z;
    std::size_t at;
    DecalLayer l;
  };
  std::vector<Item> items;
  std::size_t at = 0;
  for (Tree_::Id k : n.kids.list()) {
    const Tree_::N* c = tree.get(k);
    if (!c || (c->cls != "Decal" && c->cls != "Texture")) continue;
    ++at;
    std::string face = Tree_::name_of(Tree_::prop(*c, "Face"), "Front");
    int side = side_of(face);
    if (side < 0) continue;
    float clear = clear_of(c->p);
    if (clear >= 0.99f) continue;
    if (head && c->cls == "Decal" && side == Front) continue;
    DecalLayer l;
    l.texture = texture_of(c->p);
    if (l.texture.empty()) continue;
    if (c->cls == "Texture" && !meshed) {
      double u = finite_or(prop(c->p, "StudsPerTileU"), 2), v = finite_or(prop(c->p, "StudsPerTileV"), 2);
      // A tile of no size would repeat without end.
      if (!(u > 0) || !(v > 0)) {
        log::warning_limited("stuck-tile", "STUCK a Texture whose tile size is zero or less was skipped");
        continue;
      }
      l.tile = {float(u), float(v), float(finite_or(prop(c->p, "OffsetStudsU"), 0)),
                float(finite_or(prop(c->p, "OffsetStudsV"), 0))};
    }
    Vec3 col = prop_col(prop(c->p, "Color3"), {1, 1, 1});
    l.colour = {col.x, col.y, col.z, 1 - clear};
    l.sides = 1u << side;
    items.push_back({finite_or(prop(c->p, "ZIndex"), 1), at, l});
  }
  // finite_or keeps NaN out of z, which the sort needs for a consistent order. Equal ZIndex falls
  // back to child order: indices 1, 0, 1 come out as second, first, third.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.z != b.z ? a.z < b.z : a.at < b.at; });
  std::vector<DecalLayer> out;
  for (const Item& it : items) {
    bool merged = false;
    // Layers that look the same share one entry as long as their faces differ: a picture on Top
    // (bit value 2) and on Front (32) becomes one layer with sides 34. The same picture twice on
    // one face stays two layers, so that half-clear copies still add up.
    for (auto l = out.rbegin(); l != out.rend(); ++l)
      if (l->texture == it.l.texture && l->colour == it.l.colour && l->tile == it.l.tile && !(l->sides & it.l.sides)) {
        l->sides |= it.l.sides;
        merged = true;
        break;
      }
    if (!merged) out.push_back(it.l);
  }
  // Cut after merging, so one picture on six faces uses one place of the eight. The list runs from
  // low to high ZIndex, so the highest are lost.
  if (out.size() > std::size_t(MOST)) out.resize(MOST);
  return out;
}

void Stuck::put(Tree_& tree, Tree_::N& n, Vec3 box, bool own, bool block) {
  Parts* draw = tree.drawing();
  PartMesh* mesh = draw ? draw->mesh_of(n.id) : nullptr;
  std::vector<DecalLayer> ls = layers(tree, n);
  auto* overlay = dynamic_cast<StuckMesh*>(n.stuck);
  const bool sized = box.is_finite() && box.x > 0 && box.y > 0 && box.z > 0;
  if (ls.empty() || !mesh || mesh->mesh() == MeshId::none || !n.node || !sized || !tree.render) {
    if (overlay) overlay->queue_free();
    // Cleared at once, so a show_() still waiting for a picture sees no overlay and stops.
    n.stuck = nullptr;
    return;
  }
  RenderServer* rs = tree.render;
  if (!overlay) {
    overlay = n.node->add<StuckMesh>(rs);
    overlay->set_shadow(ShadowMode::off);
    overlay->set_material(shared_material(rs));
    rs->instance_set_visibility_range(overlay->instance(), 0, FAR);
    n.stuck = overlay;
  }
  overlay->set_mesh(mesh->mesh());
  overlay->set_transform(mesh->transform());
  overlay->set_layer_mask(mesh->layer_mask());
  MaterialId m = overlay->material();
  // The shader works in the part's frame: the mesh transform's scale per axis and its offset.
  const Transform3D& t = mesh->transform();
  rs->material_set_param(m, "place_x", Vec3{t.basis.rows[0].x, t.basis.rows[0].y, t.basis.rows[0].z});
  rs->material_set_param(m, "place_y", Vec3{t.basis.rows[1].x, t.basis.rows[1].y, t.basis.rows[1].z});
  rs->material_set_param(m, "place_z", Vec3{t.basis.rows[2].x, t.basis.rows[2].y, t.basis.rows[2].z});
  rs->material_set_param(m, "place_o", t.origin);
  rs->material_set_param(m, "box", box);
  rs->material_set_param(m, "start", block ? Vec3{0.5f, 0.5f, 0.5f} : Vec3{0, 0, 0});
  rs->material_set_param(m, "own_uv", own ? 1 : 0);
  overlay->sync();
  if (overlay->wanted && overlay->want == ls) return;
  // Stored before the task starts, because show_() compares its own list with this one after each
  // load; ls is moved away in the spawn call.
  overlay->want = ls;
  overlay->wanted = true;
  spawn(show_(&tree, n.id, overlay->lifetime(), std::move(ls)), overlay);
}

Task<void> Stuck::show_(Tree_* tree, Tree_::Id id, LifetimeRef life, std::vector<DecalLayer> ls) {
  const Tree_::N* n = tree->get(id);
  if (!n || life.expired()) co_return;
  double d = 20;
  if (tree->home_of(*n) == 0)
    if (auto at = tree->part_global(*n)) d = Assets::from(at->origin);
  std::vector<std::pair<DecalLayer, std::shared_ptr<TextureAsset>>> got;
  for (const DecalLayer& l : ls) {
    std::shared_ptr<TextureAsset> pic;
    if (load) pic = co_await load(l.texture, d);
    // A newer layer list, or the overlay gone: this call is stale.
    n = tree->get(id);
    if (!n || life.expired() || !n->stuck) co_return;
    auto* o = dynamic_cast<StuckMesh*>(n->stuck);
    if (!o || o->want != ls) co_return;
    // A picture that failed is left out and later ones close the gap: if the second of three
    // fails, slots 0 and 1 are filled and count is 2.
    if (pic && pic->id != TextureId::none) got.push_back({l, pic});
  }
  // The cast and n->stuck rely on the checks of the last loop pass, with no await since. That
  // needs a list with at least one layer, which put() ensures by returning early for an empty one.
  auto* o = static_cast<StuckMesh*>(n->stuck);
  RenderServer* rs = tree->render;
  MaterialId m = o->material();
  for (int i = 0; i < MOST; ++i) {
    const std::string k = std::to_string(i);
    if (i < int(got.size())) {
      const DecalLayer& l = got[std::size_t(i)].first;
      rs->material_set_param(m, "pic" + k, got[std::size_t(i)].second->id);
      rs->material_set_param(m, "tint" + k, Float4{linear(l.colour.x), linear(l.colour.y), linear(l.colour.z), l.colour.w});
      rs->material_set_param(m, "tile" + k, l.tile);
      rs->material_set_param(m, "sides" + k, int(l.sides));
    } else {
      // Slots past the end lose their faces, so none are left over from a longer earlier list.
      rs->material_set_param(m, "sides" + k, 0);
    }
  }
  rs->material_set_param(m, "count", int(got.size()));
  // The material holds plain ids, so the overlay keeps shared ownership of the assets behind them;
  // the old ones are let go after the used slots have their new ids.
  o->held.clear();
  for (auto& [l, p] : got) o->held.push_back(p);
  o->sync();
}

}  // namespace kiv
