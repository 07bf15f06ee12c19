/*
 * Turns a part's loosely typed JSON properties into plain decisions about how to draw and collide
 * it. part_desc comes first: it merges class, shape, mesh children and colours into a PartDesc,
 * which the later functions read beside the record to work out local transforms, shadows, a batch
 * material or a solo look with its recipe. The property readers answer a missing or mistyped value
 * with a default or an empty result. Cache keys are text built from rounded colours and
 * hundredths, so parts whose values round alike share a key.
 */
#include "scene/part_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "assets.h"
#include "scene/union.h"
#include "world/row_rules.h"

namespace kiv {

using nlohmann::json;

namespace {

constexpr std::uint8_t XF_SUBTYPE = 0x58;  // binary values that hold a decoded rigid transform

// Writes `out` only on success, so a caller's default survives a short array or a value that isn't
// a number.
bool float_at(const json& v, std::size_t i, float& out) {
  if (i >= v.size() || !v[i].is_number()) return false;
  // Numbers beyond the float range are no numbers here (their conversion would be undefined).
  double d = v[i].get<double>();
  // Written as a negated test so that NaN, which fails the comparison, is refused along with
  // infinities.
  if (!(std::fabs(d) <= double(std::numeric_limits<float>::max()))) return false;
  out = float(d);
  return true;
}

float num_at(const json& a, std::size_t i, float d) {
  if (i >= a.size() || !a[i].is_number()) return d;
  double v = a[i].get<double>();
  return std::isfinite(v) ? static_cast<float>(v) : d;
}

bool plastic(std::string_view m) { return m == "Plastic" || m == "SmoothPlastic"; }
bool plastic_or_glass(std::string_view m) { return plastic(m) || m == "Glass"; }
bool mesh_class(std::string_view cls) { return cls == "MeshPart" || cls == "UnionOperation"; }

float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float linear_to_srgb(float c) {
  if (c <= 0.0031308f) return c * 12.92f;
  return 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
}
float smoothstep(float a, float b, float x) {
  float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

std::string name_str(const PartRecord& r) {
  const json* n = r.p ? prop(*r.p, "Name") : nullptr;
  return n && n->is_string() ? n->get<std::string>() : std::string();
}

}  // namespace

// The result points into `p`, so it lasts only while that object lives unchanged. A key holding
// JSON null still gives a pointer; null means no such key, or that `p` isn't an object.
const json* prop(const json& p, std::string_view key) {
  if (!p.is_object()) return nullptr;
  auto it = p.find(key);
  return it == p.end() ? nullptr : &*it;
}

float prop_float(const json& p, std::string_view key, float d) {
  const json* v = prop(p, key);
  if (!v || !v->is_number()) return d;
  double x = v->get<double>();
  return std::isfinite(x) ? static_cast<float>(x) : d;
}

bool prop_bool(const json& p, std::string_view key, bool d) {
  const json* v = prop(p, key);
  return v && v->is_boolean() ? v->get<bool>() : d;
}

// Packs twelve floats: the basis row by row, then the origin, 48 bytes in the machine's own byte
// order. The origin comes last here but first in the array form that prop_cf also reads, so the
// two layouts can't be swapped.
json xf_value(const Transform3D& t) {
  float f[12];
  for (int r = 0; r < 3; ++r) {
    f[r * 3 + 0] = t.basis.rows[r].x;
    f[r * 3 + 1] = t.basis.rows[r].y;
    f[r * 3 + 2] = t.basis.rows[r].z;
  }
  f[9] = t.origin.x;
  f[10] = t.origin.y;
  f[11] = t.origin.z;
  std::vector<std::uint8_t> bytes(sizeof f);
  std::memcpy(bytes.data(), f, sizeof f);
  return json::binary(std::move(bytes), XF_SUBTYPE);
}

// The exact size test matters: prop_cf copies 48 bytes out of any value accepted here.
bool is_xf_value(const json& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == XF_SUBTYPE &&
         v.get_binary().size() == 12 * sizeof(float);
}

// Reads either the packed form, copied as it is, or an array with a skipped element 0, the origin
// at 1 to 3 and a row-major matrix at 4 to 12. One bad number among the twelve drops the whole
// transform, origin included; a degenerate matrix loses only its rotation and keeps the origin.
Transform3D prop_cf(const json* p) {
  Transform3D t;
  if (!p) return t;
  const json& v = *p;
  if (is_xf_value(v)) {
    float f[12];
    std::memcpy(f, v.get_binary().data(), sizeof f);
    for (int r = 0; r < 3; ++r) t.basis.rows[r] = {f[r * 3], f[r * 3 + 1], f[r * 3 + 2]};
    t.origin = {f[9], f[10], f[11]};
    return t;
  }
  if (!v.is_array() || v.size() < 13) return t;
  float f[12];
  for (std::size_t i = 0; i < 12; ++i)
    if (!float_at(v, i + 1, f[i])) return t;
  Vec3 origin{f[0], f[1], f[2]};
  // Columns of the row-major matrix, made orthonormal in column order.
  Vec3 c0{f[3], f[6], f[9]}, c1{f[4], f[7], f[10]}, c2{f[5], f[8], f[11]};
  constexpr float tiny = 1e-12f;
  if (c0.length_squared() < tiny) return Transform3D{{}, origin};
  c0 = c0.normalized();
  // Gram-Schmidt step: take away the part of c1 that lies along c0. If almost nothing is left the
  // two columns were parallel and give no usable second axis, hence the length test before
  // normalising.
  c1 = c1 - c0 * c0.dot(c1);
  if (c1.length_squared() < tiny) return Transform3D{{}, origin};
  c1 = c1.normalized();
  // Both earlier axes must already have unit length here, or the projections would take away the
  // wrong amount.
  c2 = c2 - c0 * c0.dot(c2) - c1 * c1.dot(c2);
  if (c2.length_squared() < tiny) return Transform3D{{}, origin};
  c2 = c2.normalized();
  t.basis.rows[0] = {c0.x, c1.x, c2.x};
  t.basis.rows[1] = {c0.y, c1.y, c2.y};
  t.basis.rows[2] = {c0.z, c1.z, c2.z};
  t.origin = origin;
  return t;
}

// Element 0 is skipped unread and elements 1 to 3 must all be numbers; float_at's bounds check
// turns a shorter array into nullopt. There are no partial results: one bad component discards the
// other two.
std::optional<Vec3> v3_of(const json* p) {
  Vec3 out;
  if (!p || !p->is_array() || !float_at(*p, 1, out.x) || !float_at(*p, 2, out.y) || !float_at(*p, 3, out.z))
    return std::nullopt;
  return out;
}

Vec3 prop_v3(const json* v, Vec3 d) { return v3_of(v).value_or(d); }

// Stricter than v3_of: element 0 must be the tag "c3", so a plain vector array isn't taken for a
// colour and prop_col falls back to its default. Components aren't clamped to 0..1 here; hex6 does
// that when a key is made.
std::optional<Vec3> c3_of(const json* v) {
  if (!v || !v->is_array() || v->size() < 4 || !(*v)[0].is_string() ||
      (*v)[0].get_ref<const std::string&>() != "c3")
    return std::nullopt;
  float c[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const json& e = (*v)[i + 1];
    if (!e.is_number()) return std::nullopt;
    double x = e.get<double>();
    if (!(std::fabs(x) <= double(std::numeric_limits<float>::max()))) return std::nullopt;
    c[i] = static_cast<float>(x);
  }
  return Vec3{c[0], c[1], c[2]};
}

Vec3 prop_col(const json* v, Vec3 d) { return c3_of(v).value_or(d); }

std::optional<int> prop_row(const json& p) {
  const json* v = prop(p, "_row");
  if (!v) return std::nullopt;
  // The JSON library counts unsigned values as integers too, so they are caught first and
  // range-checked in their own type. A row written as a float, such as 3.0, matches neither test
  // and gives nullopt.
  if (v->is_number_unsigned()) {
    std::uint64_t row = v->get<std::uint64_t>();
    if (row > std::uint64_t(INT32_MAX)) return std::nullopt;
    return static_cast<int>(row);
  }
  if (!v->is_number_integer()) return std::nullopt;
  std::int64_t row = v->get<std::int64_t>();
  if (row < 0 || row > INT32_MAX) return std::nullopt;
  return static_cast<int>(row);
}

// The name sits at index 2 of the array; the two elements before it aren't looked at.
std::string prop_name(const json* v, std::string_view d) {
  if (!v || !v->is_array() || v->size() < 3 || !(*v)[2].is_string()) return std::string(d);
  return (*v)[2].get<std::string>();
}

// Pulls an asset number out of a string or integer by taking the run of digits at its very end.
// "id=12345678 " loses the trailing space, the scan back stops at "=", and "12345678" comes back.
// Null, false, floats and text without a final digit run give an empty string, which callers read
// as no asset.
std::string prop_number(const json* v) {
  if (!v || v->is_null() || (v->is_boolean() && !v->get<bool>())) return "";
  std::string text;
  if (v->is_string()) {
    text = v->get<std::string>();
  } else if (v->is_number_unsigned()) {
    text = std::to_string(v->get<std::uint64_t>());
  } else if (v->is_number_integer()) {
    text = std::to_string(v->get<std::int64_t>());
  } else {
    return "";
  }
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The search runs on the lower-case copy so any casing matches, but the original text is passed
  // on with its case intact.
  if (lower.find("kivassetid") != std::string::npos) return Assets::project_id(text);
  std::size_t end = text.size();
  while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  std::size_t begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1]))) --begin;
  std::size_t run = end - begin;
  // Short runs are dropped, so "part/123" and an integer 0 both give no asset. Twenty digits is
  // the most a 64-bit unsigned number can have.
  if (run < 4 || run > 20) return "";
  return text.substr(begin, run);
}

std::optional<int> look_code(std::string_view m) { return rules::known_look(m); }

bool is_real(std::string_view m) { return rules::is_real(m); }

float clear_of(const json& p) {
  float t = prop_float(p, "Transparency", 0);
  float l = std::clamp(prop_float(p, "LocalTransparencyModifier", 0), 0.0f, 1.0f);
  return 1 - (1 - t) * (1 - l);
}

// Snaps a transparency of up to 0.05 to fully solid, so a part at 0.03 goes down the opaque paths.
// Glass keeps its exact value.
float solid_if(float transparency, std::string_view mat) {
  return transparency <= 0.05f && mat != "Glass" ? 0.0f : transparency;
}

float shine_of(const json& p, std::string_view mat, bool cloth) {
  if (cloth || !plastic_or_glass(mat)) return 0;
  return std::clamp(prop_float(p, "Reflectance", 0), 0.0f, 1.0f);
}

std::string_view form_name(Form f) {
  switch (f) {
    case Form::Ball:
      return "Ball";
    case Form::Cylinder:
      return "Cylinder";
    case Form::Upright:
      return "Upright";
    case Form::Wedge:
      return "Wedge";
    case Form::Corner:
      return "Corner";
    case Form::Block:
      break;
  }
  return "Block";
}

// Later steps override earlier ones: class and Shape set the form, then the kids replace form,
// mesh, scale or offset in list order, so the last mesh kid wins. Steps that depend on the final
// form, such as rounding a ball, have to stay after the loop.
PartDesc part_desc(const PartRecord& r) {
  // A record without properties reads as an empty object, so each lookup below falls back to its
  // default.
  static const json kEmpty = json::object();
  const json& p = r.p ? *r.p : kEmpty;
  PartDesc d;
  d.size = prop_v3(prop(p, "Size"), d.size);
  d.c = prop_col(prop(p, "Color"));
  d.mat = prop_name(prop(p, "Material"), "Plastic");
  d.clear = solid_if(clear_of(p), d.mat);

  if (r.cls == "WedgePart") {
    d.form = Form::Wedge;
  } else if (r.cls == "CornerWedgePart") {
    d.form = Form::Corner;
  } else {
    std::string s = prop_name(prop(p, "Shape"), "Block");
    d.form = s == "Ball"                           ? Form::Ball
             : s == "Cylinder"                     ? Form::Cylinder
             : s == "Wedge"                        ? Form::Wedge
             : s == "CornerWedge" || s == "Corner" ? Form::Corner
                                                   : Form::Block;
  }

  d.id = prop_number(prop(p, "MeshId"));
  d.tex = prop_number(prop(p, "TextureID"));
  // Replaces the MeshId read just above. A union keeps its own colours only if it has a mesh file
  // and UsePartColor isn't set.
  if (r.cls == "UnionOperation") {
    d.id = Union::file(p);
    d.own = !d.id.empty() && !prop_bool(p, "UsePartColor", false);
  }

  for (const PartKid& k : r.kids) {
    static const json kNone = json::object();
    const json& kp = k.p ? *k.p : kNone;
    if (k.cls == "SurfaceAppearance") {
      d.look = k.p;
    } else if (k.cls == "BlockMesh" || k.cls == "CylinderMesh") {
      d.form = k.cls == "BlockMesh" ? Form::Block : Form::Upright;
      d.scale = prop_v3(prop(kp, "Scale"), {1, 1, 1});
      d.shift = prop_v3(prop(kp, "Offset"), {0, 0, 0});
    } else if (k.cls == "SpecialMesh") {
      d.scale = prop_v3(prop(kp, "Scale"), {1, 1, 1});
      d.shift = prop_v3(prop(kp, "Offset"), {0, 0, 0});
      std::string type = prop_name(prop(kp, "MeshType"), "Head");
      // An invisible head fails this test and ends up in the last branch as a plain Block, without
      // asking for the head mesh.
      if (type == "Head" && !invisible(d.clear)) {
        d.id = std::string(HEAD_MESH);
        d.head = true;
        d.fit = false;
        // The head stays round by using the smaller of x and z for both. Size 2×1×1 with scale
        // 1.25 gives w = 1 and a final scale of 1 on each axis.
        float w = std::min(d.size.x, d.size.z);
        d.scale = {d.scale.x * w / 1.25f, d.scale.y * d.size.y / 1.25f, d.scale.z * w / 1.25f};
      } else if (type == "FileMesh") {
        d.id = prop_number(prop(kp, "MeshId"));
        d.tex = prop_number(prop(kp, "TextureId"));
        d.head = false;
        // With `fit` off, mesh_local applies the scale as given instead of stretching the mesh to
        // the part's size.
        d.fit = false;
        d.tint = prop_col(prop(kp, "VertexColor"), {1, 1, 1});
      } else {
        d.form = type == "Sphere"     ? Form::Ball
                 : type == "Cylinder" ? Form::Cylinder
                 : type == "Wedge"    ? Form::Wedge
                                      : Form::Block;
      }
    }
  }

  // A ball takes its shortest side as diameter: 4×2×3 becomes 2×2×2. Mesh kids that turned `fit`
  // off keep the full size.
  if (r.cls == "Part" && d.form == Form::Ball && d.fit) {
    float m = std::min({d.size.x, d.size.y, d.size.z});
    d.size = {m, m, m};
  }
  // A head of its own mesh without a picture wears its face as one.
  const bool bare = d.tex.empty() && !d.look && !r.face.empty();
  if (bare && !d.id.empty() && !d.fit && !d.head && name_str(r) == "Head") d.tex = r.face;
  return d;
}

// Small parts cast nothing unless they belong to a character: a 1×1×1.2 block is skipped, while a
// thin 0.2×0.2×2 rod passes because only the longest side counts.
bool casts_shadow(const json& p, float clear, std::string_view mat, Vec3 size, bool folk) {
  if (clear >= SHADOWLESS || mat == "ForceField" || !prop_bool(p, "CastShadow", true)) return false;
  return folk || std::max({size.x, size.y, size.z}) >= 1.25f;
}

bool wants_veil(const PartRecord& r, const PartDesc& d, bool has_mesh) {
  static const json kEmpty = json::object();
  const json& p = r.p ? *r.p : kEmpty;
  if (r.home != 0 || !see_through(d.clear) || !has_mesh) return false;
  if (!casts_shadow(p, d.clear, d.mat, d.size, r.folk)) return false;
  // Primitives face a higher size limit than meshes: a see-through 2×2×2 block passes casts_shadow
  // yet is refused here, whereas a mesh of that size is accepted.
  bool primitive = d.id.empty();
  return !(primitive && std::max({d.size.x, d.size.y, d.size.z}) < 3.0f);
}

// Maps the unit primitive to the part's own space. For a cylinder of size 4×2×2 the second basis
// column is (-4, 0, 0), so the mesh's height runs along the part's x with length 4. Form::Upright
// takes the other branch and keeps its axis on y.
Transform3D primitive_local(const PartDesc& d) {
  Vec3 s = d.fit ? Vec3{d.size.x * d.scale.x, d.size.y * d.scale.y, d.size.z * d.scale.z} : d.size;
  Transform3D t;
  if (d.form == Form::Cylinder) {
    // The cylinder's axis is its own y; a quarter turn about z lays it along the part's x, and
    // the size scales the turned mesh: scale × turn.
    t.basis.rows[0] = {0, -s.x, 0};
    t.basis.rows[1] = {s.y, 0, 0};
    t.basis.rows[2] = {0, 0, s.z};
  } else {
    t.basis.rows[0] = {s.x, 0, 0};
    t.basis.rows[1] = {0, s.y, 0};
    t.basis.rows[2] = {0, 0, s.z};
  }
  t.origin = d.shift;
  return t;
}

// Without `fit`, scale and offset are used directly. With it, the bounds are stretched to the
// part's size and their centre is moved onto the offset. On one axis, bounds from 1 to 3 and size
// 4 give k = 2 and an origin of -4, so the centre at 2 lands on 0.
Transform3D mesh_local(const PartRecord& r, const PartDesc& d, const Aabb& bounds) {
  Vec3 bsize = bounds.valid ? bounds.size() : Vec3{1, 1, 1};
  Vec3 centre = bounds.valid ? bounds.centre() : Vec3{};
  if (d.fit && r.cls == "MeshPart" && r.p) {
    const json* init = prop(*r.p, "InitialSize");
    Vec3 is = prop_v3(init, {0, 0, 0});
    // A usable InitialSize replaces the measured bounds, and the mesh then counts as centred on
    // its origin. One missing or non-positive axis rejects it as a whole.
    if (init && is.x > 1e-6f && is.y > 1e-6f && is.z > 1e-6f) {
      bsize = is;
      centre = {};
    }
  }
  Vec3 k = d.scale;
  // `d.scale` plays no part in this case. The floor of 1e-4 keeps a flat mesh, whose bounds are
  // zero on one axis, from dividing by zero.
  if (d.fit)
    k = {d.size.x / std::max(bsize.x, 1e-4f), d.size.y / std::max(bsize.y, 1e-4f),
         d.size.z / std::max(bsize.z, 1e-4f)};
  Transform3D t;
  t.basis.rows[0] = {k.x, 0, 0};
  t.basis.rows[1] = {0, k.y, 0};
  t.basis.rows[2] = {0, 0, k.z};
  t.origin = d.fit ? d.shift - Vec3{centre.x * k.x, centre.y * k.y, centre.z * k.z} : d.shift;
  return t;
}

// An untouched PartBody is returned for parts that get no body here: characters, parts whose home
// isn't 0, records without properties, all parts when `vm_bodies` is set, and parts that neither
// collide nor answer queries.
PartBody body_for(const PartRecord& r, Form form, Vec3 size, bool vm_bodies) {
  PartBody b;
  if (r.folk || r.home != 0 || vm_bodies || !r.p) return b;
  bool collide = prop_bool(*r.p, "CanCollide", true);
  bool query = prop_bool(*r.p, "CanQuery", true);
  if (!collide && !query) return b;
  // Collision decides the layer: a colliding part goes on 1 even if CanQuery is false, and 2 is
  // left for parts that can only be queried.
  b.layer = collide ? 1 : 2;
  b.tag = r.id;
  // A flat or inside-out size still gives the physics space a proper shape.
  size = {std::max(size.x, 0.001f), std::max(size.y, 0.001f), std::max(size.z, 0.001f)};
  if (form == Form::Ball) {
    b.shape = PartBody::Shape::sphere;
    // Only x is read, so the sides should already be equal, as part_desc makes them for a
    // ball-shaped Part.
    b.radius = size.x / 2;
  } else if (form == Form::Wedge || form == Form::Corner) {
    b.shape = PartBody::Shape::hull;
    // Corners of a unit cube about the origin. The first four are the floor; a wedge adds the top
    // edge at +z, a corner wedge only the single peak at +x, -z. Scaled to 4×2×6, that peak
    // becomes (2, 1, -3).
    const Vec3 a{-0.5f, -0.5f, -0.5f}, bb{0.5f, -0.5f, -0.5f}, c{0.5f, -0.5f, 0.5f}, dd{-0.5f, -0.5f, 0.5f},
        e{-0.5f, 0.5f, 0.5f}, f{0.5f, 0.5f, 0.5f}, g{0.5f, 0.5f, -0.5f};
    std::vector<Vec3> pts =
        form == Form::Wedge ? std::vector<Vec3>{a, bb, c, dd, e, f} : std::vector<Vec3>{a, bb, c, dd, g};
    for (Vec3 q : pts) b.points.push_back({q.x * size.x, q.y * size.y, q.z * size.z});
  } else {
    // Cylinders land here as well and collide as their bounding box.
    b.shape = PartBody::Shape::box;
    b.size = size;
  }
  return b;
}

// An empty string means the part may be batched. The checks run in order and only the first match
// is reported, so a highlighted character part reads "character part".
std::string batch_refusal(const PartRecord& r, const PartDesc& d, bool batches_on) {
  if (r.stub) return "stub";
  if (!batches_on) return "batches off";
  if (r.home != 0) return "not in the workspace";
  if (r.folk) return "character part";
  if (r.highlighted) return "highlighted";
  if (see_through(d.clear)) return "see-through";
  if (d.own) return "own colours";
  if (d.head || name_str(r) == "Head") return "head";
  if (d.id.empty() && d.fit && r.limb) return "limb";
  if (r.decals) return "decals";
  return "";
}

// Chooses the material key under which parts can be drawn together; what differs between them
// travels in `colour` and `custom`. The first matching branch wins, so the order counts:
// gloss-free primitives are settled before textures are considered. A one-sided Plastic block
// without gloss or cloth, if not a library material, gets "P:0:0".
BatchLook batch_look(const PartRecord& r, const PartDesc& d, float gloss, const std::string& cloth,
                     const std::string& dress_key, bool dress_cached) {
  BatchLook b;
  bool ds = r.p && prop_bool(*r.p, "DoubleSided", false);
  std::string sides = ds ? "1" : "0";
  bool library = !cloth.empty() || is_real(d.mat);
  std::string lib_name = cloth.empty() ? d.mat : cloth;
  Float4 solid{d.c.x, d.c.y, d.c.z, 1};
  bool bare = d.tex.empty() && !d.look;
  // Set ahead of the branches, so each one that fails has to reset the whole result before giving
  // its reason.
  b.ok = true;
  if (d.id.empty() && gloss == 0 && library) {
    b.mat_key = "R:" + lib_name + ":" + sides;
    b.colour = solid;
  } else if (d.id.empty() && gloss == 0 && plastic(d.mat)) {
    b.mat_key = "P:" + sides + ":0";
    b.colour = solid;
    b.custom = {static_cast<float>(look_code(d.mat).value_or(0)), 0, 0, 0};
  } else if (mesh_class(r.cls) && !d.id.empty() && bare && library) {
    b.mat_key = "R:" + lib_name + ":" + sides;
    b.colour = solid;
  } else if (plastic_or_glass(d.mat) && !d.own && bare) {
    bool glassy = d.mat == "Glass" && gloss > 0.004f;
    b.mat_key = "P:" + sides + ":" + (glassy ? "1" : "0");
    // Alpha carries the gloss here, not transparency: a gloss of 0.3 is stored as 0.7. That works
    // because batch_refusal has a separate refusal for see-through parts.
    b.colour = {d.c.x, d.c.y, d.c.z, 1 - gloss};
  } else if (d.mat == "Neon" && bare && gloss == 0) {
    b.mat_key = "N:" + sides;
    b.colour = neon(d.c, 1);
    b.extra = PLAIN;
  } else if (!d.id.empty() && !bare) {
    // A textured part joins a batch only once its material is cached; until then the caller gets a
    // reason instead of a key.
    if (dress_key.empty() || !dress_cached) {
      b = {};
      b.why = "textured material not ready";
      return b;
    }
    b.mat_key = "T:" + dress_key;
    b.coloured = false;
    b.extra = PLAIN;
  } else {
    b = {};
    b.why = "no batch material";
  }
  return b;
}

std::string_view solo_name(SoloLook l) {
  switch (l) {
    case SoloLook::surface:
      return "surface";
    case SoloLook::plain:
      return "plain";
    case SoloLook::coated:
      return "coated";
    case SoloLook::painted:
      return "painted";
    case SoloLook::body:
      return "body";
    case SoloLook::neon:
      return "neon";
    case SoloLook::glazed:
      return "glazed";
    case SoloLook::stock:
      break;
  }
  return "stock";
}

// The tests go from special to general and the first match wins, with `stock` for whatever is
// left. An opaque, untextured SmoothPlastic block with a gloss of 0.2 fails the gloss test for
// `plain` and, if its material is not a library one, ends as `painted`.
SoloLook solo_look(const PartRecord& r, const PartDesc& d, float gloss, const std::string& cloth,
                   bool phone) {
  bool ds = r.p && prop_bool(*r.p, "DoubleSided", false);
  bool library = !cloth.empty() || is_real(d.mat);
  bool clear = see_through(d.clear);
  bool bare = d.tex.empty() && !d.look;
  bool plain = (look_code(d.mat) || library) && !clear && d.id.empty();
  if (plain && gloss == 0) return library ? SoloLook::surface : SoloLook::plain;
  if (mesh_class(r.cls) && !d.id.empty() && bare && library && !clear) return SoloLook::coated;
  if (plastic_or_glass(d.mat) && !clear && !d.own && bare) return SoloLook::painted;
  if (r.folk && !d.id.empty() && !d.tex.empty() && !d.look && !clear && gloss == 0 && d.mat != "Neon" &&
      d.mat != "ForceField")
    return SoloLook::body;
  if (d.mat == "Neon" && clear && !ds) return SoloLook::neon;
  // Phones skip the glazed look, so see-through glass falls back to `stock` there.
  if (d.mat == "Glass" && clear && gloss == 0 && !d.own && bare && !phone) return SoloLook::glazed;
  return SoloLook::stock;
}

// True only when stock_key can tell the material apart from others. Textures, appearance, own
// colours and gloss aren't in that key, so sharing a part that has them would give it another
// part's look.
bool stock_cached(const PartRecord& r, const PartDesc& d, float gloss) {
  bool file_head = !d.id.empty() && !d.fit && !d.head && name_str(r) == "Head";
  return d.tex.empty() && !d.look && !d.own && gloss == 0 && !file_head;
}

// Plastic in colour (1, 0.5, 0) at transparency 0.25, one-sided, gives "Plastic|ff8000|25|0".
std::string stock_key(const PartDesc& d, bool both_sides) {
  return d.mat + "|" + hex6(d.c) + "|" + std::to_string(hundredths(d.clear)) + "|" + (both_sides ? "1" : "0");
}

StockRecipe stock_recipe(const PartDesc& d, float gloss, bool both_sides) {
  StockRecipe s;
  bool clear = see_through(d.clear);
  s.albedo = {d.c.x, d.c.y, d.c.z, 1 - d.clear};
  s.both_sides = both_sides;
  s.blend = clear;
  if (d.mat == "Neon") {
    s.unshaded = true;
    s.albedo = clear ? neon(d.c, 1 - d.clear) : neon(d.c, 1);
  } else if (d.mat == "Glass") {
    if (clear) {
      s.roughness = 0.05f;
      s.specular = 0.8f;
      s.albedo = pane({s.albedo.x, s.albedo.y, s.albedo.z}, s.albedo.w);
    } else {
      s.specular = 0.35f;
    }
  } else if (d.mat == "ForceField") {
    // A force field blends at a fixed alpha and shows both sides, whatever the part's own
    // transparency and DoubleSided say.
    s.blend = true;
    s.albedo.w = 0.25f;
    s.emission = true;
    s.both_sides = true;
  }
  // Has to come last: mirror starts from the finished albedo and roughness, so a material branch
  // run afterwards would undo the reflection.
  if (gloss > 0) {
    Mirrored m = mirror(s.albedo, s.roughness, gloss, d.mat == "Glass" ? GLASSY : SKYISH);
    s.albedo = m.albedo;
    s.metallic = m.metallic;
    s.roughness = m.roughness;
  }
  return s;
}

// Fakes a reflection by mixing `r` of the sky colour into the albedo in linear light, then setting
// metallic by the sky's share of the brightest channel. With a sky of (1, 1, 1) and r = 0.5, black
// becomes 0.5 with metallic 1, while white stays 1 with metallic 0.5. If the mix is black,
// metallic is 1, which avoids dividing by zero. Roughness can only go down.
Mirrored mirror(Float4 albedo, float roughness, float r, Vec3 sky) {
  Vec3 c{srgb_to_linear(albedo.x), srgb_to_linear(albedo.y), srgb_to_linear(albedo.z)};
  Vec3 b = c * (1 - r) + sky * r;
  float top = std::max({b.x, b.y, b.z});
  Mirrored m;
  m.metallic = top > 0 ? std::min(r * std::max(sky.x, sky.z) / top, 1.0f) : 1.0f;
  m.albedo = {linear_to_srgb(b.x), linear_to_srgb(b.y), linear_to_srgb(b.z), albedo.w};
  m.roughness = std::min(roughness, sky == SKYISH ? 0.35f : 0.15f);
  return m;
}

// Brightens the colour in linear light, caps each channel, then squares it, so a channel reaches
// about 3 at most before the burn. The alpha returned differs from the one passed in when that is
// below 1.
Float4 neon(Vec3 c, float a) {
  Vec3 s{std::min(srgb_to_linear(c.x) * 3.35f, 1.732f), std::min(srgb_to_linear(c.y) * 3.35f, 1.732f),
         std::min(srgb_to_linear(c.z) * 3.35f, 1.732f)};
  Vec3 e{s.x * s.x, s.y * s.y, s.z * s.z};
  float top = std::max({e.x, e.y, e.z});
  // Uses the incoming alpha, so it must precede the remapping below. At a = 0.5 even the brightest
  // colour gives about 0.75, under the 1.6 threshold, and gets no burn.
  float more = (BURN - 1) * smoothstep(1.6f, 2.8f, top * a * a);
  if (a < 1) {
    e = (e * a + s * 0.2f * (1 - a)) / (2 - a);
    // Raises partial alpha, 0.5 to 0.75 for example; the line above divides by 2 - a with the old
    // value, so the two can't be swapped.
    a = a * (2 - a);
  }
  if (more > 0 && top > 0) {
    // The brightest channel gets the full factor and dimmer ones less, by the fourth root of their
    // share, so a burning colour keeps its hue in the strongest channel. A channel at zero gains
    // nothing.
    auto boost = [&](float ek, float sk) {
      return ek * (1 + more * std::pow(std::min(sk * sk / top, 1.0f), 0.25f));
    };
    e = {boost(e.x, s.x), boost(e.y, s.y), boost(e.z, s.z)};
  }
  // Encoding keeps values above 1: the glow picks them up.
  return {linear_to_srgb(e.x), linear_to_srgb(e.y), linear_to_srgb(e.z), a};
}

Float4 pane(Vec3 c, float a) { return {c.x * GLASS, c.y * GLASS, c.z * GLASS, a}; }

// Gathers the maps and colours of a textured material, and gives nullopt when no map at all is
// named. An appearance kid replaces the tint even if it has no Color, which then becomes white,
// but its colour map replaces the part's texture only when it names one.
std::optional<DressPlan> dress_plan(const PartRecord& r, const PartDesc& d, float gloss) {
  DressPlan s;
  s.tex = d.tex;
  s.tint = d.tint;
  s.under = d.c;
  s.clear = d.clear;
  s.gloss = gloss;
  if (d.look) {
    const json& l = *d.look;
    s.cutout = prop_name(prop(l, "AlphaMode"), "Overlay") != "Overlay";
    s.tint = prop_col(prop(l, "Color"), {1, 1, 1});
    std::string cmap = prop_number(prop(l, "ColorMap"));
    if (!cmap.empty()) s.tex = cmap;
    s.normal = prop_number(prop(l, "NormalMap"));
    s.roughness = prop_number(prop(l, "RoughnessMap"));
    s.metalness = prop_number(prop(l, "MetalnessMap"));
  }
  if (s.tex.empty() && s.normal.empty() && s.roughness.empty() && s.metalness.empty()) return std::nullopt;
  bool ds = r.p && prop_bool(*r.p, "DoubleSided", false);
  // With a cutout and no gloss the part's colour is left out of the key, so parts that differ only
  // in that colour share one entry.
  std::string under = s.cutout && gloss == 0 ? "" : hex6(s.under);
  s.key = d.mat + "|" + s.tex + "|" + s.normal + "|" + s.roughness + "|" + s.metalness + "|" + hex6(s.tint) +
          "|" + under + "|" + std::to_string(hundredths(s.clear)) + "|" + (s.cutout ? "1" : "0") + "|" +
          (ds ? "1" : "0") + "|" + std::to_string(hundredths(gloss));
  return s;
}

// Clamping first keeps each channel to two digits, so the text fits the buffer with its
// terminator. Colours closer than a 1/255 step can give the same string.
std::string hex6(Vec3 c) {
  auto byte = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x", byte(c.x), byte(c.y), byte(c.z));
  return buf;
}

// Channels above 1, which neon can return, all come out as ff, so this text can't tell such
// brightnesses apart.
std::string hex8(Float4 c) {
  auto byte = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
  char buf[10];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", byte(c.x), byte(c.y), byte(c.z), byte(c.w));
  return buf;
}

// Rounds to the nearest whole hundredth with halves away from zero: 0.125 becomes 13. Keys made
// with it merge values that differ by less than that step.
int hundredths(float v) { return static_cast<int>(std::lround(v * 100)); }

}  // namespace kiv
