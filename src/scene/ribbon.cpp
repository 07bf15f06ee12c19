/*
 * Builds beams as triangle strips and keeps them in step with their attachments. `link` hangs an
 * `End` marker under each attachment's node and enters the beam in a shared registry, through
 * which `arrived` links it again. Changes only set `dirty`; `process` compares the ends with what
 * it saw last and calls `build` at most once per call. `build` takes the geometry from `strip` and
 * hands it to the render server through `set_mesh`. Materials come from `dress`, which shares one
 * among beams with equal values, and `picture_for` adds the texture once it is loaded.
 */
#include "scene/ribbon.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <unordered_map>

#include "platform/render_server.h"
#include "platform/shader_library.h"
#include "scene/effects.h"
#include "scene/fx_values.h"
#include "scene/tree_.h"
#include "texture_asset.h"

namespace kiv {
namespace {

using json = nlohmann::json;

// The lists hold bare pointers, so a beam must take itself out before it dies. Beams stay listed
// after they have linked, so an attachment that arrives again links them again. The tree is part
// of the key because two trees may use the same id.
struct Waiting {
  // (tree, attachment id) → beams waiting for that attachment.
  std::map<std::pair<const Tree_*, std::int64_t>, std::vector<Ribbon*>> lists;
};
Waiting& waiting() {
  static Waiting w;
  return w;
}

// The shaders and materials belong to the one server in `rs`. `day` does not, and outlives a
// change of server.
struct Mats {
  RenderServer* rs = nullptr;
  ShaderId ribbon{}, trail{};
  std::map<std::string, MaterialId> cached;
  Vec3 day{1, 1, 1};
};
Mats& mats() {
  static Mats m;
  return m;
}

// Removes scale and shear: x keeps its direction, y loses its part along x, and z is made from
// both. Columns x (2, 0, 0) and y (1, 3, 0) become (1, 0, 0) and (0, 1, 0), with z (0, 0, 1).
Transform3D unscaled(Transform3D t) {
  Vec3 x = t.basis.column(0).normalized(), y = t.basis.column(1), z;
  y = (y - x * x.dot(y)).normalized();
  z = x.cross(y);
  t.basis.rows[0] = {x.x, y.x, z.x};
  t.basis.rows[1] = {x.y, y.y, z.y};
  t.basis.rows[2] = {x.z, y.z, z.z};
  return t;
}

// Spherical interpolation between two unit vectors.
Vec3 slerp(Vec3 a, Vec3 b, float t) {
  // Rounding can push the dot product of unit vectors just past 1, where `acos` gives NaN.
  float d = std::clamp(a.dot(b), -1.0f, 1.0f);
  float ang = std::acos(d);
  // Nearly equal vectors are blended straight, as the general formula would divide by a sine near
  // zero.
  if (ang < 1e-4f) return (a + (b - a) * t).normalized();
  if (ang > 3.14159f - 1e-3f) {
    // Opposite: turn through any perpendicular.
    Vec3 o = std::fabs(a.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    // `o` is chosen so that it is not parallel to `a`, which would make the cross product zero.
    // From (0, 1, 0) the turn passes through (0, 0, -1) halfway.
    Vec3 perp = a.cross(o).normalized();
    float th = ang * t;
    return a * std::cos(th) + perp * std::sin(th);
  }
  float s = std::sin(ang);
  return a * (std::sin((1 - t) * ang) / s) + b * (std::sin(t * ang) / s);
}

// The curve starts at p0 and ends at p3; p1 and p2 only pull it. At t = 0.5 the weights are 1/8,
// 3/8, 3/8 and 1/8.
Vec3 bezier(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, float t) {
  float u = 1 - t;
  return p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t);
}

ShaderId shader_for(RenderServer* rs, const char* file, const char* fallback) {
  // The fallback stands in only when the file cannot be read.
  return rs->shader_create(ShaderLibrary::read(file).value_or(fallback));
}

constexpr char kFallback[] =
    "shader_type spatial;\nrender_mode unshaded, cull_disabled;\nvoid fragment() { ALBEDO = COLOR.rgb; ALPHA = COLOR.a; }\n";

Mats& mats_for(RenderServer* rs) {
  Mats& m = mats();
  // Ids from one server mean nothing to another, so a new server starts with empty tables and
  // fresh shaders.
  if (m.rs != rs) {
    Vec3 day = m.day;
    m = Mats{};
    m.rs = rs;
    m.day = day;
    m.ribbon = shader_for(rs, "ribbon.glsl", kFallback);
    m.trail = shader_for(rs, "trail.glsl", kFallback);
  }
  return m;
}

}  // namespace

// ---- the strip --------------------------------------------------------------------------------

Ribbon::Strip Ribbon::strip(const Transform3D& a_in, const Transform3D& b_in, const json& p) {
  Strip out;
  Transform3D a = unscaled(a_in), b = unscaled(b_in);
  float c0 = fx::num(p, "CurveSize0", 0), c1 = fx::num(p, "CurveSize1", 0);
  Vec3 p0 = a.origin, p3 = b.origin;
  // The first control point lies ahead of the start along its x axis, the second behind the end
  // along its own. With ends at x = 0 and x = 10, both unrotated, and both sizes 3, they lie at x
  // = 3 and x = 7.
  Vec3 p1 = p0 + a.basis.column(0) * c0, p2 = p3 - b.basis.column(0) * c1;
  bool curved = c0 != 0 || c1 != 0;
  fx::Keys cs = fx::colours(p, "Color", {1, 1, 1});
  fx::Keys ts = fx::numbers(p, "Transparency", 0.5f);
  int n = fx::count(std::round(double(fx::num(p, "Segments", 10))), 1, 200);
  // A straight strip needs inner points only for its colour and transparency changes. Two keys of
  // each allow 8 × (2 + 2 - 3) = 8 segments, so 10 become 8. The floor of 1 keeps the divisions by
  // `n` valid.
  if (!curved) n = std::min(n, std::max(8 * (int(cs.size()) + int(ts.size()) - 3), 1));
  out.segments = n;
  std::vector<Vec3> pts(std::size_t(n) + 1);
  // Length covered up to each point. Equal steps of t are not equal distances on a curve, so the
  // texture follows this instead.
  std::vector<float> run(pts.size(), 0);
  for (int i = 0; i <= n; ++i) {
    pts[std::size_t(i)] = bezier(p0, p1, p2, p3, float(i) / float(n));
    if (i > 0) run[std::size_t(i)] = run[std::size_t(i) - 1] + pts[std::size_t(i)].distance_to(pts[std::size_t(i) - 1]);
  }
  float total = run.back();
  float w0 = fx::num(p, "Width0", 1), w1 = fx::num(p, "Width1", 1);
  bool face = fx::flag(p, "FaceCamera", false);
  bool stretch = fx::item(p, "TextureMode", "Stretch") == "Stretch";
  float length = fx::num(p, "TextureLength", 1);
  Vec3 ya = a.basis.column(1).normalized(), yb = b.basis.column(1).normalized();
  MeshArrays& m = out.mesh;
  for (int i = 0; i <= n; ++i) {
    float t = float(i) / float(n);
    // The direction is taken between both neighbours; the first and last points use the one they
    // have.
    Vec3 tan = pts[std::size_t(std::min(i + 1, n))] - pts[std::size_t(std::max(i - 1, 0))];
    // Coinciding points give no direction, so a fixed one avoids normalizing a zero vector.
    tan = tan.length_squared() > 1e-12f ? tan.normalized() : Vec3{0, 0, -1};
    Vec3 col{fx::mixed(cs, t, 0), fx::mixed(cs, t, 1), fx::mixed(cs, t, 2)};
    float alpha = 1 - fx::mixed(ts, t, 0);
    float half = (w0 + (w1 - w0) * t) / 2;
    Vec3 axis = face ? tan : -slerp(ya, yb, t);
    // Over a strip 20 long with `TextureLength` 4, Stretch runs u from 0 to 4, while the other
    // modes run it from 0 to 20 / 4 = 5. The floors of 0.01 prevent a division by zero.
    float u = stretch ? run[std::size_t(i)] / std::max(total, 0.01f) * length
                      : run[std::size_t(i)] / std::max(length, 0.01f);
    // Positions are relative to the start, and `origin` carries the offset; `bounds` stays in the
    // space of the end transforms.
    Vec3 at = pts[std::size_t(i)] - p0;
    for (int side = 0; side < 2; ++side) {
      m.positions.push_back(at);
      m.normals.push_back(axis);
      m.colours.push_back({col.x, col.y, col.z, alpha});
      m.uvs.push_back({u, float(side)});
      // Both vertices of a pair share one position. The signed half width tells the shader which
      // way to push each, and the second value whether the normal holds the tangent or the width
      // axis.
      m.uv2s.push_back({side == 0 ? half : -half, face ? 1.0f : 0.0f});
    }
    out.bounds.expand(pts[std::size_t(i)]);
  }
  for (std::uint32_t k = 0; k + 1 < std::uint32_t(n + 1); ++k) {
    // Each segment joins two pairs: for k = 1 the triangles are 2, 3, 4 and 4, 3, 5.
    std::uint32_t v = 2 * k;
    m.indices.insert(m.indices.end(), {v, v + 1, v + 2, v + 2, v + 1, v + 3});
  }
  out.origin = p0;
  // The mesh holds only the centre line, so the box must make room for the widening and the lift
  // done in the shader.
  out.bounds = out.bounds.grown(std::max(w0, w1) / 2 + std::fabs(fx::num(p, "ZOffset", 0)));
  if (m.positions.size() < 4) m = MeshArrays{};
  return out;
}

// ---- the beam node ----------------------------------------------------------------------------

Ribbon::End::~End() {
  // A marker dies with the attachment's node it hangs under. Clearing the beam's pointer here
  // keeps it from dangling, and the rebuild hides the beam.
  if (owner_) {
    owner_->ends_[k_] = nullptr;
    owner_->moved();
  }
}

Ribbon::Ribbon(Tree_& tree, std::int64_t id) : Node3D("Beam"), tree_(tree), id_(id) { rs_ = tree.render; }

Ribbon::~Ribbon() {
  for (End*& e : ends_)
    if (e) {
      // The tie is cut first, or the marker's destructor would write back into a beam that is
      // being destroyed.
      e->owner_ = nullptr;
      fx::drop(e);
      e = nullptr;
    }
  auto& lists = waiting().lists;
  for (std::int64_t a : ids_) {
    auto it = lists.find({&tree_, a});
    if (it == lists.end()) continue;
    auto& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    if (v.empty()) lists.erase(it);
  }
  drop_mesh();
  if (rs_ && instance_ != InstanceId::none) rs_->instance_free(instance_);
}

const json& Ribbon::props() const {
  // Static, so that the returned reference stays valid when the beam's record is gone.
  static const json empty = json::object();
  Tree_::N* n = tree_.get(id_);
  return n ? n->p : empty;
}

std::string Ribbon::picture(const json& p) {
  auto text = [&](const char* key) -> std::string {
    if (!p.is_object() || !p.contains(key)) return "";
    const json& v = p[key];
    if (v.is_string()) return v.get<std::string>();
    return Tree_::number(v);
  };
  std::string link = text("Texture");
  if (link.empty()) link = text("TextureContent");
  return fx::picture(link);
}

void Ribbon::arrived(Tree_& tree, std::int64_t attachment) {
  auto& lists = waiting().lists;
  auto it = lists.find({&tree, attachment});
  if (it == lists.end()) return;
  // A copy, because `link` takes each beam out of this very list and may erase the list itself.
  std::vector<Ribbon*> beams = it->second;
  for (Ribbon* r : beams) r->link();
}

void Ribbon::link() {
  auto& lists = waiting().lists;
  for (std::int64_t old : ids_) {
    auto it = lists.find({&tree_, old});
    if (it == lists.end()) continue;
    auto& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    if (v.empty()) lists.erase(it);
  }
  Tree_::N* n = tree_.get(id_);
  for (int k = 0; k < 2; ++k) {
    if (End* e = ends_[k]) {
      // Without this the old marker, if destroyed later, would clear the pointer to the new one
      // set below.
      e->owner_ = nullptr;
      ends_[k] = nullptr;
      fx::drop(e);
    }
    std::int64_t a = n ? Tree_::ref_of(Tree_::prop(*n, k == 0 ? "Attachment0" : "Attachment1")).value_or(0) : 0;
    ids_[k] = a;
    if (a == 0) continue;
    auto& v = lists[{&tree_, a}];
    // A beam with both ends on one attachment is listed once.
    if (std::find(v.begin(), v.end(), this) == v.end()) v.push_back(this);
    Tree_::N* att = tree_.get(a);
    if (att && att->node && !att->node->queued_for_deletion())
      ends_[k] = static_cast<End*>(att->node->add_child(std::make_unique<End>(this, k)));
  }
  fresh();
  moved();
}

void Ribbon::changed(const std::string& key) {
  // `link` ends with `fresh` and `moved` itself, so nothing more is needed.
  if (key.rfind("Attachment", 0) == 0) {
    link();
    return;
  }
  fresh();
  moved();
}

void Ribbon::moved() { dirty = true; }

void Ribbon::fresh() {
  if (!rs_) return;
  material_ = dress(rs_, props(), {});
  picture_for(material_);
}

void Ribbon::picture_for(MaterialId m) {
  std::string link = picture(props());
  if (!rs_ || link.empty() || m == MaterialId::none) return;
  if (held_ && held_link_ == link) {
    rs_->material_set_param(m, "pic", held_->id);
    rs_->material_set_param(m, "shown", 1.0f);
    return;
  }
  if (asked_link_ == link || !Effects::pictures) return;
  // Remembered so that repeated calls do not ask for the same link while the answer is
  // outstanding.
  asked_link_ = link;
  // Bound to this beam: the answer never reaches a freed one.
  Effects::pictures(link, this, [this, link](std::shared_ptr<TextureAsset> t) {
    // The beam may have changed its texture meanwhile; a late answer for the old link is dropped.
    if (!t || picture(props()) != link) return;
    held_ = std::move(t);
    held_link_ = link;
    // Uses the present material, since the one asked for may have been replaced. The link now
    // matches `held_link_`, so this call sets the picture and ends.
    picture_for(material_);
  });
}

bool Ribbon::end_live(int k) const {
  const End* e = ends_[k];
  if (!e || !e->inside_tree() || e->queued_for_deletion()) return false;
  // An attachment removed this frame is freed at the frame's end; its record is gone at once.
  Tree_::N* att = tree_.get(ids_[k]);
  // Comparing with the marker's parent also catches an attachment whose record has been given
  // another node.
  return att && att->node == e->parent() && !att->node->queued_for_deletion();
}

bool Ribbon::ends_ready() const { return end_live(0) && end_live(1); }

bool Ribbon::in_workspace() const {
  Tree_::N* n = tree_.get(id_);
  if (!n || tree_.home_of(*n) != 0) return false;
  // Only what lies under the Workspace is drawn; records outside every service also count.
  for (Tree_::N* r = tree_.get(n->parent); r; r = tree_.get(r->parent)) {
    if (r->cls == "Workspace") return true;
    // A record that is its own parent would keep the loop running forever.
    if (r->parent == r->id) break;
  }
  return false;
}

void Ribbon::drop_mesh() {
  if (rs_ && mesh_ != MeshId::none) rs_->mesh_free(mesh_);
  // Reset so that a second call does not free the same mesh again.
  mesh_ = MeshId::none;
}

void Ribbon::set_mesh(MeshArrays arrays, Vec3 origin) {
  // Kept before the renderer check, so `mesh()` answers without a renderer too.
  last_ = arrays;
  if (!rs_) return;
  drop_mesh();
  // The instance is made once and reused; only its mesh changes with each rebuild.
  if (instance_ == InstanceId::none) {
    instance_ = rs_->instance_create(rs_->main_world());
    rs_->instance_set_shadow(instance_, ShadowMode::off);
    rs_->instance_set_visibility_range(instance_, 0, 1024);
  }
  if (!arrays.positions.empty()) mesh_ = rs_->mesh_create(std::move(arrays));
  rs_->instance_set_mesh(instance_, mesh_);
  rs_->instance_set_material(instance_, material_);
  Transform3D t;
  t.origin = origin;
  rs_->instance_set_transform(instance_, t);
  rs_->instance_set_visible(instance_, shown_ && mesh_ != MeshId::none);
}

void Ribbon::build() {
  dirty = false;
  ++builds;
  // `ends_ready` must hold before `strip` is called below, as both end pointers are used there
  // unchecked. A beam that is off is only hidden and keeps its last mesh.
  bool on = fx::flag(props(), "Enabled", true) && ends_ready() && in_workspace();
  if (!on) {
    shown_ = false;
    if (rs_ && instance_ != InstanceId::none) rs_->instance_set_visible(instance_, false);
    return;
  }
  Strip s = strip(ends_[0]->global_transform(), ends_[1]->global_transform(), props());
  segments_ = s.segments;
  shown_ = true;
  set_mesh(std::move(s.mesh), s.origin);
}

void Ribbon::process(double) {
  for (int k = 0; k < 2; ++k) {
    bool in = end_live(k);
    Transform3D t = in ? ends_[k]->global_transform() : Transform3D{};
    // An end that appears or vanishes counts as a change; its transform is compared only while it
    // is live.
    if (in != seen_in_[k] || (in && (t.origin != seen_[k].origin || t.basis.rows[0] != seen_[k].basis.rows[0] ||
                                     t.basis.rows[1] != seen_[k].basis.rows[1] ||
                                     t.basis.rows[2] != seen_[k].basis.rows[2]))) {
      seen_in_[k] = in;
      seen_[k] = t;
      moved();
    }
  }
  // Re-parented in or out of the Workspace (itself or an ancestor): drawn or hidden again.
  if (bool home = in_workspace(); home != seen_home_) {
    seen_home_ = home;
    moved();
  }
  // Comes after the checks above, so a change seen in this call is built in this call.
  if (dirty) build();
  // The texture scrolls; its offset is kept in double precision here, so that it stays smooth
  // however long the session runs.
  if (rs_ && material_ != MaterialId::none && shown_) {
    float speed = fx::num(props(), "TextureSpeed", 1);
    double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    double x = now * double(speed);
    // Only the fraction is sent: 1000.2 s at speed 1.5 gives 1500.3, so 0.3; at speed -1.5 it
    // gives 0.7. Beams sharing a material agree on it, because the speed is part of the cache key.
    rs_->material_set_param(material_, "scroll", float(x - std::floor(x)));
  }
}

// ---- materials --------------------------------------------------------------------------------

MaterialId Ribbon::dress(RenderServer* rs, const json& p, const std::map<std::string, ShaderValue>& more) {
  if (!rs) return MaterialId::none;
  Mats& m = mats_for(rs);
  std::string link = picture(p);
  float emission = fx::num(p, "LightEmission", 0), influence = fx::num(p, "LightInfluence", 0);
  float gain = fx::num(p, "Brightness", 1), speed = fx::num(p, "TextureSpeed", 1), lift = fx::num(p, "ZOffset", 0);
  std::ostringstream key;
  // Every property set on a shared material must be in this key, or beams that differ in it would
  // overwrite each other. Link "a" with default values gives "a|0|0|1|1|0".
  key << link << '|' << emission << '|' << influence << '|' << gain << '|' << speed << '|' << lift;
  if (more.empty())
    if (auto it = m.cached.find(key.str()); it != m.cached.end()) return it->second;
  MaterialId id = rs->material_create(more.empty() ? m.ribbon : m.trail);
  rs->material_set_param(id, "emission", emission);
  rs->material_set_param(id, "influence", influence);
  rs->material_set_param(id, "gain", gain);
  rs->material_set_param(id, "speed", speed);
  rs->material_set_param(id, "lift", lift);
  rs->material_set_param(id, "day", m.day);
  // A textured beam stays unshown until its picture has loaded (`picture_for`).
  if (!link.empty()) rs->material_set_param(id, "shown", 0.0f);
  // Set last, so an extra parameter wins over one of the same name above.
  for (const auto& [k, v] : more) rs->material_set_param(id, k, v);
  if (more.empty()) m.cached[key.str()] = id;
  return id;
}

void Ribbon::light(Vec3 colour) {
  Mats& m = mats();
  if (colour == m.day) return;
  // Stored even without a server, so materials made later start with the present colour.
  m.day = colour;
  if (!m.rs) return;
  for (auto& [k, id] : m.cached) m.rs->material_set_param(id, "day", colour);
}

void Ribbon::forget(RenderServer* rs) {
  // A call for a server other than the present one changes nothing. Otherwise the tables are
  // emptied and only the day colour is kept.
  if (mats().rs == rs) {
    Vec3 day = mats().day;
    mats() = Mats{};
    mats().day = day;
  }
}

}  // namespace kiv
