/*
 * Builds and runs particle emitters: property objects or a few plain numbers become an Emitter,
 * which simulates its particles on the CPU and hands them to the render server as one batch of
 * quads. An emitter points to two records, a Fly for motion and an EmitterLook for appearance; the
 * property-driven ones are shared between emitters with equal settings through weak maps.
 * Emitter::process drives the work: step ages, moves and spawns particles, then upload sorts them,
 * fills the instance buffer and creates server resources on first use. Quad, disc, shaders and
 * materials live in one Kit that serves a single render server at a time. One-shot effects are
 * built, added to their parent and only then fired, because births read the node's transform.
 */
#include "scene/effects.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <sstream>

#include "assets.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "platform/shader_library.h"
#include "platform/shader_text.h"
#include "scene/lamps.h"
#include "scene/part_rules.h"
#include "texture_asset.h"

namespace kiv {
namespace {

using json = nlohmann::json;
constexpr float kPi = 3.14159265358979f;
constexpr float kDeg = kPi / 180.0f;

// Position of name in the list, which the callers store as a small number that spawn and upload
// test. An unknown name gives 0, so the first entry of a list doubles as its default, and
// reordering a list changes the meaning of those tests.
int index_of(const std::string& name, std::initializer_list<std::string_view> names) {
  int i = 0;
  for (auto n : names) {
    if (n == name) return i;
    ++i;
  }
  return 0;
}

// Outward unit vector of a named face; a name not listed here counts as the top.
Vec3 face_vector(const std::string& f) {
  if (f == "Bottom") return {0, -1, 0};
  if (f == "Front") return {0, 0, -1};
  if (f == "Back") return {0, 0, 1};
  if (f == "Left") return {-1, 0, 0};
  if (f == "Right") return {1, 0, 0};
  return {0, 1, 0};
}

// Basis whose columns are the given axes.
Basis columns(Vec3 x, Vec3 y, Vec3 z) {
  Basis b;
  b.rows[0] = {x.x, y.x, z.x};
  b.rows[1] = {x.y, y.y, z.y};
  b.rows[2] = {x.z, y.z, z.z};
  return b;
}

// Key text of one value. A missing property is passed in as null and becomes a bare dash, which no
// string can imitate because dump puts quotes around strings.
std::string text_of(const json& v) { return v.is_null() ? std::string("-") : v.dump(); }

// Properties that fly_of reads. They form its cache key, so a property read there but missing here
// would let two emitters with different motion share one record.
constexpr std::string_view FLY_KEYS[] = {"Lifetime", "Speed", "SpreadAngle", "Rotation", "RotSpeed",
                                         "Acceleration", "Drag", "VelocityInheritance", "WindAffectsDrag",
                                         "EmissionDirection", "Shape", "ShapeStyle", "ShapePartial",
                                         "ShapeInOut", "LockedToPart"};
// Properties that go into the key in dress and are read there or in course. Speed and Lifetime
// also affect a look, but only through the crowd figure, which dress puts in the key separately.
constexpr std::string_view LOOK_KEYS[] = {"Texture", "Color", "Transparency", "Size", "Squash",
                                          "Brightness", "LightEmission", "LightInfluence", "ZOffset",
                                          "Orientation", "FlipbookLayout", "FlipbookMode",
                                          "FlipbookFramerate", "FlipbookStartRandom"};

bool is_fly_key(std::string_view k) { return std::find(std::begin(FLY_KEYS), std::end(FLY_KEYS), k) != std::end(FLY_KEYS); }
bool is_look_key(std::string_view k) {
  return std::find(std::begin(LOOK_KEYS), std::end(LOOK_KEYS), k) != std::end(LOOK_KEYS);
}

// Linear choice within a range, with u from 0 to 1: the range 2 to 6 at u 0.25 gives 3.
float pick(Float2 r, float u) { return r.x + (r.y - r.x) * u; }

// Shared records, held weakly: a record lives while an emitter uses it.
template <class T>
struct Shelf {
  std::map<std::string, std::weak_ptr<T>> held;
  std::shared_ptr<T> find(const std::string& key) {
    auto it = held.find(key);
    // An expired entry yields null just like a missing one, so callers build a new record in both
    // cases.
    return it == held.end() ? nullptr : it->second.lock();
  }
  void put(const std::string& key, const std::shared_ptr<T>& v) {
    // Dead entries are swept out only when a record is added to a map of more than 600. Live ones
    // stay, so the map can grow beyond that number.
    if (held.size() > 600)
      for (auto it = held.begin(); it != held.end();) it = it->second.expired() ? held.erase(it) : std::next(it);
    held[key] = v;
  }
};

Shelf<const Fly>& flies() {
  static Shelf<const Fly> s;
  return s;
}
Shelf<EmitterLook>& looks() {
  static Shelf<EmitterLook> s;
  return s;
}

// One wind for all emitters, in world space; step reads it and scales it by the record's blown
// factor.
Vec3 g_wind;
bool g_wind_registered = false;

// Render resources per render server: the quad, the soft disc and the four look variants.
struct Kit {
  RenderServer* rs = nullptr;
  MeshId quad{};
  TextureId blob{};
  // Indexed by the variant number that look_material works out, so the order here and there must
  // agree.
  ShaderId shaders[5]{};  // plain, lit, add, add+lit, dense
  std::map<std::string, MaterialId> materials;
};
Kit& kit() {
  static Kit k;
  return k;
}

// Shader source, read once and kept for the whole run. If the file can't be read, a minimal
// unshaded shader that shows just the vertex colour takes its place.
std::string puff_text() {
  static const std::string text = ShaderLibrary::read("puffs.glsl").value_or(
      "shader_type spatial;\nrender_mode unshaded, cull_disabled;\nvoid fragment() { ALBEDO = COLOR.rgb; ALPHA = COLOR.a; }\n");
  return text;
}

// Returns the kit for this server, building it on the first call or when the server differs from
// the last one. A rebuild also empties the material map, since ids from one server mean nothing to
// another.
Kit& kit_for(RenderServer* rs) {
  Kit& k = kit();
  if (k.rs == rs) return k;
  k = Kit{};
  k.rs = rs;
  MeshArrays q;
  // The quad runs from -1 to 1, so the sizes sent per particle are half extents: a half width of 3
  // draws a puff 6 units wide.
  q.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  q.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  q.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  q.colours = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  q.indices = {0, 2, 1, 0, 3, 2};
  k.quad = rs->mesh_create(std::move(q));
  // The soft disc: white, opaque at the centre, alpha 0.5 at 45 % of the radius, clear at the rim.
  TextureData d;
  d.width = d.height = 64;
  d.srgb = true;
  d.repeat = false;
  d.mipmaps = true;
  std::vector<std::uint8_t> px(64 * 64 * 4);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      float dx = (x + 0.5f) / 32 - 1, dy = (y + 0.5f) / 32 - 1;
      float r = std::sqrt(dx * dx + dy * dy);
      // Two straight slopes that meet at 0.5 where r is 0.45. At r 0.725, halfway along the outer
      // slope, alpha is 0.25; the max holds the corners, where r exceeds 1, at zero.
      float a = r < 0.45f ? 1 - 0.5f * r / 0.45f : std::max(0.0f, 0.5f * (1 - (r - 0.45f) / 0.55f));
      std::uint8_t* p = &px[std::size_t(y * 64 + x) * 4];
      p[0] = p[1] = p[2] = 255;
      p[3] = std::uint8_t(std::lround(a * 255));
    }
  d.levels.push_back(std::move(px));
  k.blob = rs->texture_create(std::move(d));
  std::string base = puff_text();
  std::string unlit_mode = "render_mode unshaded, cull_disabled, depth_draw_never;";
  for (int v = 0; v < 5; ++v) {
    std::string t = base;
    bool lit = v == 1 || v == 3;
    bool add = v >= 2;
    // The variants are made by text substitution, so the mode string and the marker lines must
    // match the shader file to the letter. The dense variant takes the additive edit too, but
    // never the lit one.
    if (lit) t = ShaderText::replace_all(t, unlit_mode, "render_mode cull_disabled, depth_draw_never;");
    if (add) t = ShaderText::replace_line(t, "//ADD", "render_mode blend_add;\n#define ADD");
    if (lit) t = ShaderText::replace_line(t, "//LIT", "#define LIT");
    if (v == 4) t = ShaderText::replace_line(t, "//DENSE", "#define DENSE");
    k.shaders[v] = rs->shader_create(std::move(t));
  }
  return k;
}

// Finds or makes the material for a look. Looks that differ only in their course, such as two
// colours, get the same material, because colour and size travel in the particle buffer.
MaterialId look_material(RenderServer* rs, const EmitterLook& l, TextureId pic) {
  Kit& k = kit_for(rs);
  // Dense wins over the rest; otherwise additive adds 2 and lit adds 1, so an additive lit look is
  // variant 3.
  int v = l.dense ? 4 : (l.additive ? 2 : 0) + (l.lit ? 1 : 0);
  std::ostringstream key;
  // The key must hold the variant and each parameter set below. Leaving one out would give a look
  // the material of another that differs in just that parameter.
  key << v << '|' << std::uint32_t(pic) << '|' << l.shown << '|' << l.side << '|' << l.stand << '|' << l.lift << '|'
      << l.influence << '|' << l.crowd;
  auto it = k.materials.find(key.str());
  if (it != k.materials.end()) return it->second;
  MaterialId m = rs->material_create(k.shaders[v]);
  rs->material_set_param(m, "pic", pic);
  rs->material_set_param(m, "shown", l.shown);
  rs->material_set_param(m, "side", l.side);
  rs->material_set_param(m, "stand", l.stand);
  rs->material_set_param(m, "lift", l.lift);
  rs->material_set_param(m, "influence", l.influence);
  rs->material_set_param(m, "crowd", l.crowd);
  k.materials[key.str()] = m;
  return m;
}

// A ramp of fixed colour whose opacity and size change linearly over life.
Course simple_course(Float4 colour, float a0, float a1, float s0, float s1) {
  Course c;
  c.width = 2;
  // The vertex colours are linear, so the given colour is converted here; alpha is passed on
  // unchanged.
  Vec3 lin{fx::linear(colour.x), fx::linear(colour.y), fx::linear(colour.z)};
  c.rows[0] = {{lin.x, lin.y, lin.z, a0}, {lin.x, lin.y, lin.z, a1}};
  c.rows[1] = {{s0, 0, 0, 0}, {s1, 0, 0, 0}};
  return c;
}

}  // namespace

namespace {
// The link is taken by value because the coroutine may still be suspended after the caller's
// string is gone. When no usable texture comes back, done is not called and the look simply stays
// unshown.
Task<void> fetch_picture(std::string link, Effects::Done done) {
  std::shared_ptr<TextureAsset> t = co_await Assets::texture(std::move(link));
  if (t && t->id != TextureId::none) done(std::move(t));
}
}  // namespace

// A replaceable function, so another source of pictures can be put in. This default starts the
// fetch as a task bound to the given node, or to none when it is null.
std::function<void(const std::string&, const Node*, Effects::Done)> Effects::pictures =
    [](const std::string& link, const Node* bound, Effects::Done done) {
      spawn(fetch_picture(link, std::move(done)), bound);
    };

// One generator for all emitters, with a fixed seed: the same calls in the same order give the
// same particles on each run.
std::mt19937& Effects::random() {
  static std::mt19937 r(0x6b6976u);
  return r;
}

// Drops the ids that belong to a server, and does nothing if the kit serves another one. Live
// looks are reset as well: clearing asked makes the next upload request the picture again, and
// shown returns to 0 for looks that wait for one.
void Effects::forget(RenderServer* rs) {
  if (kit().rs != rs) return;
  kit() = Kit{};
  // Looks outlive a render server only in tests and tools; their materials went with it.
  for (auto& [key, weak] : looks().held)
    if (auto l = weak.lock()) {
      l->material = MaterialId::none;
      l->texture = TextureId::none;
      l->held.reset();
      l->asked = false;
      if (!l->pic.empty()) l->shown = 0;
    }
}

// ---- the ramp -----------------------------------------------------------------------------------

Float4 Course::at(int row, float t) const {
  // Row 0 holds linear colour and opacity, row 1 holds size, size spread, squash and transparency
  // spread. The mask keeps any row number within the two.
  const auto& r = rows[row & 1];
  if (r.empty()) return {};
  if (!std::isfinite(t)) t = 0;
  // Blends the two samples around t. With 128 samples, t 0.5 gives x 63.5, the midpoint of samples
  // 63 and 64; at t 1 both indices land on the last sample, so nothing is read past the end.
  float x = std::clamp(t, 0.0f, 1.0f) * float(r.size() - 1);
  std::size_t i = std::min(std::size_t(x), r.size() - 1);
  std::size_t j = std::min(i + 1, r.size() - 1);
  float f = x - float(i);
  return {r[i].x + (r[j].x - r[i].x) * f, r[i].y + (r[j].y - r[i].y) * f, r[i].z + (r[j].z - r[i].z) * f,
          r[i].w + (r[j].w - r[i].w) * f};
}

// Bakes the four key lists into a table that Course::at can read for each particle on each frame
// without searching keys.
Course Effects::course(const json& p) {
  fx::Keys col = fx::colours(p, "Color", {1, 1, 1});
  fx::Keys clear = fx::numbers(p, "Transparency", 0);
  fx::Keys size = fx::numbers(p, "Size", 1);
  fx::Keys squash = fx::numbers(p, "Squash", 0);
  float glow = fx::num(p, "Brightness", 1);
  auto flat = [](const fx::Keys& k, int cols) {
    for (const auto& e : k)
      for (int c = 0; c < cols; ++c)
        if (e.v[c] != k.front().v[c]) return false;
    return true;
  };
  Course c;
  // Curves that stay constant need just two samples. A change in any of them, spreads included,
  // switches both rows to 128, as the rows share one width.
  c.width = flat(col, 3) && flat(clear, 2) && flat(size, 2) && flat(squash, 2) ? 2 : 128;
  for (int x = 0; x < c.width; ++x) {
    float t = float(x) / float(c.width - 1);
    // Brightness multiplies after the conversion to linear, so values may exceed 1. Transparency
    // turns into opacity here, while its spread goes to the other row as it is.
    c.rows[0].push_back({fx::linear(fx::mixed(col, t, 0)) * glow, fx::linear(fx::mixed(col, t, 1)) * glow,
                         fx::linear(fx::mixed(col, t, 2)) * glow, 1 - fx::mixed(clear, t, 0)});
    c.rows[1].push_back({fx::mixed(size, t, 0), fx::mixed(size, t, 1), fx::mixed(squash, t, 0), fx::mixed(clear, t, 1)});
  }
  return c;
}

// Estimates how many particles lie over one another, from the number alive and how far they travel
// compared with their size. The result picks the dense variant and is passed to the shader.
float Effects::crowd(const json& p, int n) {
  fx::Keys clear = fx::numbers(p, "Transparency", 0);
  float seen = 1;
  // Walks back to the last key that is still visible and takes the time of the key after it as the
  // end of the visible span. Transparency 0 at time 0, then 1 at 0.5 and 1 at 1 gives seen 0.5; if
  // no such key exists, seen stays 1.
  for (std::size_t i = clear.size(); i-- > 1;)
    if (clear[i - 1].v[0] < 0.999f) {
      seen = clear[i].t;
      break;
    }
  float big = 0.01f;
  for (const auto& k : fx::numbers(p, "Size", 1)) big = std::max(big, k.v[0]);
  Float2 speed = fx::pair(p, "Speed", {5, 5});
  Float2 life = fx::pair(p, "Lifetime", {5, 10});
  float way = std::max(std::fabs(speed.x), std::fabs(speed.y)) * std::max(life.x, life.y) * seen;
  // The share of particles that fits within one particle's width along the way. With 200 particles
  // of size 1, speed 5, life 10 and seen 1, the way is 50 and m is 200 * 2 / 52, about 7.7.
  double m = double(std::max(n, 0)) * seen * 2 * big / (2 * big + std::max(way, 0.0f));
  if (!std::isfinite(m)) m = 1;
  m = std::clamp(m, 1.0, 400.0);
  // Rounds to the nearest half power of two, so 7.7 becomes 8. Small changes of rate or speed then
  // tend to keep the same figure, and with it the same shared look and material.
  return float(std::pow(2.0, std::round(2 * std::log2(m)) / 2));
}

// Rough radius around the node that its particles may fill, at most 400: distance at full speed,
// plus the drift from acceleration, half the part's diagonal and a margin for particle size.
float Effects::reach_of(const json& p, Vec3 size) {
  Float2 speed = fx::pair(p, "Speed", {5, 5});
  Float2 life = fx::pair(p, "Lifetime", {5, 10});
  float L = std::max(life.x, life.y);
  float big = 1;
  if (p.is_object() && p.contains("Size")) {
    big = 0;
    for (const auto& k : fx::numbers(p, "Size", 1)) big = std::max(big, k.v[0] + k.v[1]);
  }
  Vec3 pull = fx::vec(p, "Acceleration", {});
  float r = std::max(std::fabs(speed.x), std::fabs(speed.y)) * L + pull.length() * L * L / 2 + size.length() / 2 +
            3 * big + 1;
  if (!std::isfinite(r)) r = 400;
  // Unlocked particles stay where they are in the world when the node moves on, so their radius is
  // never taken below 60.
  if (!fx::flag(p, "LockedToPart", false)) r = std::max(r, 60.0f);
  return std::min(r, 400.0f);
}

// ---- properties -------------------------------------------------------------------------------

bool Effects::motion_key(std::string_view key) { return is_fly_key(key); }
bool Effects::look_key(std::string_view key) { return is_look_key(key); }

bool Effects::flows(const json& p) {
  bool on = fx::flag(p, "Enabled", true);
  return on && fx::num(p, "Rate", 20) > 0;
}

// Sets how many particles the emitter may hold for a given rate. Reads g.life, which must be set
// first.
void Effects::room(Emitter& g, float rate) {
  rate = std::max(fx::finite(rate, 0), 0.0f);
  // The small subtraction absorbs float noise: rate 20 with life 0.05f comes to slightly over 1,
  // which would otherwise round up to 2.
  double want = std::ceil(double(rate) * g.life - 0.001);
  g.capacity = fx::count(want, 1, MOST);
  // Rounding capacity up stretches the cycle to match: rate 3 and life 0.5 need 2 places, so
  // lifetime becomes 2/3. A rate of zero leaves one place and the plain life.
  g.lifetime = rate > 0 ? std::max(float(g.capacity) / rate, g.life) : g.life;
  g.rate = rate;
}

// Turns motion properties into a record with angles in radians, shared by emitters whose part size
// and motion properties are equal. Shared records are const, so a change means fetching another
// record, not editing this one.
std::shared_ptr<const Fly> Effects::fly_of(const json& p, Vec3 size) {
  std::string key = text_of(json::array({size.x, size.y, size.z}));
  for (auto k : FLY_KEYS) key += "|" + text_of(p.is_object() && p.contains(k) ? p[std::string(k)] : json());
  bool locked = fx::flag(p, "LockedToPart", false);
  bool blown = fx::flag(p, "WindAffectsDrag", false);
  bool own = locked && blown;  // its home is written per emitter
  if (!own)
    if (auto f = flies().find(key)) return f;
  auto f = std::make_shared<Fly>();
  f->life = fx::pair(p, "Lifetime", {5, 10});
  f->speed = fx::pair(p, "Speed", {5, 5});
  Float2 sp = fx::v2(p, "SpreadAngle", {0, 0});
  f->spread = {sp.x * kDeg, sp.y * kDeg};
  Float2 tr = fx::pair(p, "Rotation", {0, 0});
  f->turn = {tr.x * kDeg, tr.y * kDeg};
  Float2 sn = fx::pair(p, "RotSpeed", {0, 0});
  f->spin = {sn.x * kDeg, sn.y * kDeg};
  f->pull = fx::vec(p, "Acceleration", {});
  float drag = fx::num(p, "Drag", 0);
  f->drag = {drag, drag};
  f->inherit = locked ? 0 : fx::num(p, "VelocityInheritance", 0);
  f->blown = blown ? 1 : 0;
  Vec3 u = face_vector(fx::item(p, "EmissionDirection", "Top"));
  // The emission frame has its +y along the chosen face. Up and down are handled apart because the
  // cross product with the up axis would be zero for them.
  if (u.y > 0.5f) {
    f->face = {};
  } else if (u.y < -0.5f) {
    f->face = Basis::from_quat(Quat::from_axis_angle({1, 0, 0}, kPi));
  } else {
    Vec3 up{0, 1, 0};
    f->face = columns(u.cross(up), u, up);
  }
  // Half extents of the part as seen from the emission frame. For the right face and size (4, 2,
  // 6) the frame gives (6, 4, 2), so box is (3, 2, 1) and its y is half the part's x. Signs are
  // dropped because a turned frame can make them negative.
  Vec3 in_face = f->face.transposed().xform(size);
  f->box = Vec3{std::fabs(in_face.x), std::fabs(in_face.y), std::fabs(in_face.z)} * 0.5f;
  f->shape = index_of(fx::item(p, "Shape", "Box"), {"Box", "Sphere", "Cylinder", "Disc"});
  f->skin = fx::item(p, "ShapeStyle", "Volume") == "Surface";
  f->part = std::clamp(fx::num(p, "ShapePartial", 1), 0.0f, 1.0f);
  f->inout = index_of(fx::item(p, "ShapeInOut", "Outward"), {"Outward", "Inward", "InAndOut"});
  if (!own) flies().put(key, f);
  if (!g_wind_registered) wind(g_wind);
  return f;
}

// Gives the emitter a look for n live particles, reusing an equal one from the shelf. A reused
// look brings its material and any picture that has already arrived.
void Effects::dress(Emitter& g, const json& p, int n) {
  n = std::max(n, 0);
  float cr = crowd(p, n);
  std::ostringstream key;
  key << cr;
  for (auto k : LOOK_KEYS) key << '|' << text_of(p.is_object() && p.contains(k) ? p[std::string(k)] : json());
  // The count belongs to this emitter, so it is stored before the lookup can return early.
  g.n = n;
  if (auto l = looks().find(key.str())) {
    g.look = l;
    return;
  }
  auto l = std::make_shared<EmitterLook>();
  l->course = course(p);
  l->crowd = cr;
  l->emission = fx::num(p, "LightEmission", 0);
  l->influence = std::clamp(fx::num(p, "LightInfluence", 0), 0.0f, 1.0f);
  l->lift = fx::num(p, "ZOffset", 0);
  l->stand = index_of(fx::item(p, "Orientation", "FacingCamera"),
                      {"FacingCamera", "FacingCameraWorldUp", "VelocityParallel", "VelocityPerpendicular"});
  std::string layout = fx::item(p, "FlipbookLayout", "None");
  l->side = layout == "Grid2x2" ? 2 : layout == "Grid4x4" ? 4 : layout == "Grid8x8" ? 8 : 1;
  l->film = index_of(fx::item(p, "FlipbookMode", "Loop"), {"Loop", "OneShot", "PingPong", "Random"});
  l->pace = fx::pair(p, "FlipbookFramerate", {1, 1});
  l->any = fx::flag(p, "FlipbookStartRandom", false);
  l->lit = l->influence > 0;
  l->dense = l->emission >= 0.5f && l->crowd > 30;
  l->additive = l->emission >= 0.5f;
  std::string link;
  if (p.is_object() && p.contains("Texture") && p["Texture"].is_string())
    link = fx::picture(p["Texture"].get_ref<const std::string&>());
  l->pic = link;
  // 1 lets the look be seen at once with the built-in disc; 0 holds it back until the callback in
  // upload has the picture.
  l->shown = link.empty() ? 1 : 0;
  looks().put(key.str(), l);
  g.look = l;
}

// Builds a running emitter from properties. Life comes first because room and the particle count
// use it, and the record from fly_of must be there before every is worked out. The server pointer
// is left for the caller to set.
std::unique_ptr<Emitter> Effects::roblox(const json& p, Vec3 size) {
  auto g = std::make_unique<Emitter>("ParticleEmitter");
  Float2 life = fx::pair(p, "Lifetime", {5, 10});
  float rate = fx::num(p, "Rate", 20);
  g->life = std::max(std::max(life.x, life.y), 0.05f);
  room(*g, rate);
  // flow is the rate that births follow, while rate is the one the capacity was sized for; the two
  // drift apart when changed alters the rate.
  g->flow = std::max(rate, 0.0f);
  g->emitting = flows(p);
  g->locked = fx::flag(p, "LockedToPart", false);
  g->time_scale = fx::num(p, "TimeScale", 1);
  g->size = size;
  g->fly = fly_of(p, size);
  g->reach = reach_of(p, size);
  // Locked particles without speed or acceleration have little motion to show, so such an emitter
  // is updated about 30 times a second instead of on each frame.
  g->every = g->locked && g->fly->speed.x == 0 && g->fly->speed.y == 0 && g->fly->pull == Vec3{} ? 1.0f / 30 : 0;
  dress(*g, p, fx::count(double(rate) * g->life, 0, MOST));
  return g;
}

// Rewrites the older effect classes as particle properties; any class but Fire is treated as
// smoke. Heat 9 gives speeds from 4.5 to 7.2. The tags name the value kinds: nr a range, v2 a
// pair, cs colour keys and ns number keys, each key starting with its time.
json Effects::classic(std::string_view cls, const json& p) {
  json out = json::object();
  bool fire = cls == "Fire";
  out["Enabled"] = fx::flag(p, "Enabled", true);
  out["Rate"] = fire ? 45 : 14;
  out["Lifetime"] = fire ? json::array({"nr", 0.5, 1.1}) : json::array({"nr", 3, 5});
  if (fire) {
    float heat = fx::num(p, "Heat", 9);
    out["Speed"] = json::array({"nr", heat * 0.5, heat * 0.8});
    out["SpreadAngle"] = json::array({"v2", 12, 12});
    out["LightEmission"] = 1;
    Vec3 a = prop_col(prop(p, "Color"), {0.93f, 0.55f, 0.28f});
    Vec3 b = prop_col(prop(p, "SecondaryColor"), {0.55f, 0.31f, 0.18f});
    out["Color"] = json::array({"cs", json::array({0, a.x, a.y, a.z}), json::array({1, b.x, b.y, b.z})});
    float s = fx::num(p, "Size", 5);
    out["Size"] = json::array({"ns", json::array({0, s * 0.35, 0}), json::array({1, 0, 0})});
    out["Transparency"] = json::array({"ns", json::array({0, 0.4, 0}), json::array({1, 1, 0})});
  } else {
    float rise = fx::num(p, "RiseVelocity", 1);
    out["Speed"] = json::array({"nr", rise, rise * 1.4});
    out["SpreadAngle"] = json::array({"v2", 15, 15});
    Vec3 a = prop_col(prop(p, "Color"), {1, 1, 1});
    out["Color"] = json::array({"cs", json::array({0, a.x, a.y, a.z}), json::array({1, a.x, a.y, a.z})});
    float s = fx::num(p, "Size", 1);
    out["Size"] = json::array({"ns", json::array({0, s, 0}), json::array({1, s * 3, 0})});
    // Opacity is the reverse of transparency: opacity 0.3 starts the puff at transparency 0.7, and
    // it fades to fully clear.
    float op = fx::num(p, "Opacity", 0.5f);
    out["Transparency"] = json::array({"ns", json::array({0, 1 - op, 0}), json::array({1, 1, 0})});
  }
  return out;
}

// Applies one changed property to a running emitter and keeps its particles. False means nothing
// was applied, which happens for the properties that alter life or the frame particles live in; a
// key it does not know returns true with no effect.
bool Effects::changed(Emitter& g, const json& p, std::string_view key) {
  if (key == "Enabled") {
    g.emitting = flows(p);
    return true;
  }
  if (key == "Rate") {
    float r = std::max(fx::num(p, "Rate", 20), 0.0f);
    // Capacity grows only when the rate passes what it was sized for, and then with half as much
    // again to spare, so a rate that keeps climbing does not resize each time. Starting from zero
    // it is sized exactly.
    if (r > g.rate) room(g, g.rate <= 0 ? r : r * 1.5f);
    // Limits the spare room to what the rate needs. With life 2, going from rate 20 to 30 sizes
    // for 45 and 90 places; share is 30/45, and step then allows 60 particles, which is 30 * 2.
    if (r > 0 && g.rate > 0) g.share = r / g.rate;
    g.flow = r;
    g.emitting = flows(p);
    dress(g, p, fx::count(double(r) * g.life, 0, MOST));
    return true;
  }
  if (key == "TimeScale") {
    g.time_scale = fx::num(p, "TimeScale", 1);
    return true;
  }
  // These three are motion keys too, so this test has to come before the general one below.
  if (key == "Lifetime" || key == "LockedToPart" || key == "WindAffectsDrag") return false;
  if (is_fly_key(key)) {
    g.fly = fly_of(p, g.size);
    g.every = g.locked && g.fly->speed.x == 0 && g.fly->speed.y == 0 && g.fly->pull == Vec3{} ? 1.0f / 30 : 0;
    g.reach = reach_of(p, g.size);
    return true;
  }
  if (is_look_key(key)) {
    dress(g, p, g.n);
    if (key == "Size") g.reach = reach_of(p, g.size);
    return true;
  }
  return true;
}

// A vector that is not finite is ignored and the previous wind stays, since one bad value would
// spread to the position of each particle it blows.
void Effects::wind(Vec3 v) {
  if (!v.is_finite()) return;
  g_wind = v;
  g_wind_registered = true;
}

Vec3 Effects::wind() { return g_wind; }

// ---- simple emitters ------------------------------------------------------------------------

std::unique_ptr<Emitter> Effects::emitter(int n, float life, float size, Float4 colour, bool additive) {
  // Base for the built-in effects: n puffs that fade to clear over one fixed life. It is returned
  // idle and starts through fire or by setting emitting.
  auto g = std::make_unique<Emitter>("Puffs");
  n = std::clamp(n, 1, MOST);
  life = std::max(fx::finite(life, 1), 0.01f);
  g->life = life;
  g->capacity = n;
  g->lifetime = life;
  g->flow = float(n) / life;
  g->rate = g->flow;
  g->emitting = false;
  g->reach = 40;
  auto f = std::make_shared<Fly>();
  f->life = {life, life};
  f->speed = {1, 1};
  g->fly = f;
  // This look stays off the shelf, so it belongs to one emitter and tune may edit it in place.
  auto l = std::make_shared<EmitterLook>();
  // The size argument is a full width, halved here to suit the quad.
  l->course = simple_course(colour, colour.w, 0, size / 2, size / 2);
  l->additive = additive;
  g->look = l;
  g->n = n;
  return g;
}

namespace {

// Sets the motion and size over life of a simple emitter.
void tune(Emitter& g, float spread_deg, Float2 speed, Float2 damping, Vec3 gravity, float s0, float s1, float radius,
          bool turn_any) {
  // Works on a copy, as the record an emitter holds is read-only to it.
  auto f = std::make_shared<Fly>(*g.fly);
  f->spread = {spread_deg * kDeg, spread_deg * kDeg};
  f->speed = speed;
  f->drag = damping;
  f->pull = gravity;
  f->radius = radius;
  f->shape = 1;
  if (turn_any) f->turn = {0, 2 * kPi};
  g.fly = f;
  // Scales the first size sample by s0 and the rest by s1. Smoke with width 2.2 starts from half
  // extents of 1.1, which 0.5 and 2.6 turn into 0.55 and 2.86. It writes into the look itself, so
  // call it only for looks made by emitter, never for shared ones, and once, since the factors
  // multiply.
  for (auto& c : g.look->course.rows[1]) c.x *= (&c == &g.look->course.rows[1].front() ? s0 : s1);
}

// A holder that fades its flash light and frees itself when its emitters are done.
class Blast : public Node3D {
 public:
  Blast() : Node3D("Explosion") {}
  // Covers a holder removed before the fade ends. The server must still exist at this point.
  ~Blast() override {
    if (rs && light != LightId::none) rs->light_free(light);
  }
  void process(double dt) override {
    age += dt;
    if (rs && light != LightId::none) {
      // Linear fade: with fade 0.45, an age of 0.225 halves the energy.
      float k = float(std::max(0.0, 1 - age / fade));
      if (k <= 0) {
        rs->light_free(light);
        // Marks the light as gone so that neither the next tick nor the destructor frees it twice.
        light = LightId::none;
      } else {
        Light l = flash;
        l.transform = global_transform();
        l.energy = flash.energy * k;
        rs->light_set(light, l);
      }
    }
    if (last && last->finished() && !queued_for_deletion()) queue_free();
  }
  RenderServer* rs = nullptr;
  LightId light{};
  Light flash;
  double age = 0, fade = 0.45;
  // Not owned through this pointer: it is a child of the holder.
  Emitter* last = nullptr;  // the one that finishes last
};

// Frees itself when finished.
class Splash : public Emitter {
 public:
  Splash() : Emitter("Splash") {}
  void process(double dt) override {
    Emitter::process(dt);
    if (finished() && !queued_for_deletion()) queue_free();
  }
};

}  // namespace

// A rising grey puff cloud, returned idle; the caller places it, gives it a server and starts it.
std::unique_ptr<Emitter> Effects::smoke() {
  auto g = emitter(40, 1.3f, 2.2f, {0.86f, 0.86f, 0.88f, 0.42f}, false);
  tune(*g, 40, {2, 5}, {1, 2}, {0, 2.5f, 0}, 0.5f, 2.6f, 0, false);
  return g;
}

// Adds a blast to the parent and starts it. The returned node belongs to the parent and frees
// itself later, so a caller should not keep the pointer for long. A null server skips the light
// and the drawing, while the particles still run.
Node3D* Effects::explosion(Vec3 at, Node3D& parent, float radius, float pace, RenderServer* rs) {
  float r = std::clamp(fx::finite(radius, 4), 3.0f, 30.0f);
  pace = fx::finite(pace, 1);
  auto holder = std::make_unique<Blast>();
  holder->set_position(at.is_finite() ? at : Vec3{});
  holder->rs = rs;
  // The light counts real time while the emitters scale theirs, so pace is divided in here to keep
  // them together: pace 2 shortens the fade to 0.225 s.
  holder->fade = 0.45 / std::max(pace, 0.05f);
  holder->flash.type = LightType::omni;
  holder->flash.colour = {1, 0.62f, 0.28f};
  holder->flash.energy = 8;
  holder->flash.range = 4 * r;
  holder->flash.attenuation = 1;
  holder->flash.in_sky = false;
  struct Row {
    const char* name;
    int count;
    float life, quad;
    Float4 colour;
    bool add;
    Float2 speed;
    float d, g, s0, s1;
  };
  const Row rows[] = {
      {"smoke", 26, 2.4f, 0.8f, {0.16f, 0.15f, 0.15f, 0.62f}, false, {0.25f, 0.8f}, 1.5f, 3.0f, 0.6f, 2.0f},
      {"fire", 36, 0.75f, 0.62f, {1, 0.52f, 0.14f, 0.95f}, true, {0.7f, 1.7f}, 3.0f, 1.5f, 0.55f, 1.4f},
      {"spark", 40, 1.0f, 0.07f, {1, 0.8f, 0.4f, 1}, true, {2.5f, 6.0f}, 1.0f, -26.0f, 1.0f, 0.2f},
      {"flash", 1, 0.16f, 3.2f, {1, 0.86f, 0.62f, 0.9f}, true, {0, 0}, 0, 0, 0.7f, 1.2f},
  };
  // The holder joins the tree before the light is made and before the emitters fire, so that both
  // read its final global transform.
  Blast* b = static_cast<Blast*>(parent.add_child(std::move(holder)));
  if (rs) {
    Light l = b->flash;
    l.transform = b->global_transform();
    b->light = rs->light_create(rs->main_world(), l);
  }
  for (const Row& row : rows) {
    auto g = emitter(row.count, row.life, row.quad * r, row.colour, row.add);
    bool flash = std::string_view(row.name) == "flash";
    // Speed, drag and birth radius grow with the blast, but the vertical pull does not. For r 4
    // the fire row gets speeds of 2.8 to 6.8, drag of 8.4 to 12 and a birth sphere of radius 1;
    // the flash stays a single still puff at the centre.
    tune(*g, 180, {r * row.speed.x, r * row.speed.y}, {r * row.d * 0.7f, r * row.d}, {0, row.g, 0}, row.s0, row.s1,
         flash ? 0 : 0.25f * r, true);
    g->set_name(row.name);
    g->one_shot = true;
    // Nearly all puffs appear at once and the remainder on the next step: of 40 sparks, 38 and
    // then 2.
    g->release = 0.96f;
    g->time_scale = pace;
    g->rs = rs;
    Emitter* e = static_cast<Emitter*>(b->add_child(std::move(g)));
    e->fire();
    // Smoke has the longest life, 2.4 against 1 or less, so its end decides when the holder goes.
    // Changing the lives in the table may call for another row here.
    if (std::string_view(row.name) == "smoke") b->last = e;
  }
  return b;
}

// Throws up 3 drops per unit of power, held between 20 and 120, under a strong downward pull. The
// node frees itself when finished.
Emitter* Effects::splash(Vec3 at, Node3D& parent, float power, RenderServer* rs) {
  power = fx::finite(power, 10);
  int n = fx::count(std::round(double(power) * 3), 20, 120);
  auto g = std::make_unique<Splash>();
  // emitter can only make a plain Emitter, so its settings are copied into the self-freeing
  // subclass. Both share one look for a moment, but base is gone on return, so the edit in tune
  // reaches no other emitter.
  auto base = emitter(n, 0.9f, 0.7f, {0.85f, 0.95f, 1, 0.85f}, false);
  g->life = base->life;
  g->capacity = base->capacity;
  g->lifetime = base->lifetime;
  g->flow = base->flow;
  g->rate = base->rate;
  g->fly = base->fly;
  g->look = base->look;
  g->n = n;
  tune(*g, 50, {power * 0.35f, power * 0.8f}, {0, 0}, {0, -60, 0}, 1, 1, 1.2f, false);
  g->one_shot = true;
  g->release = 0.95f;
  g->rs = rs;
  g->set_position(at.is_finite() ? at : Vec3{});
  Emitter* e = static_cast<Emitter*>(parent.add_child(std::move(g)));
  e->fire();
  return e;
}

// ---- the emitter --------------------------------------------------------------------------------

Emitter::Emitter(std::string name) : Node3D(std::move(name)) {}

Emitter::~Emitter() {
  if (made_in_) {
    // The instance goes first because it still refers to the batch.
    if (instance_ != InstanceId::none) made_in_->instance_free(instance_);
    if (batch_ != BatchId::none) made_in_->batch_free(batch_);
  }
}

// Removes the particles and any births still owed. A continuous emitter carries on from empty,
// while a one-shot stays idle until fire is called.
void Emitter::restart() {
  particles.clear();
  owed_ = 0;
  left_ = 0;
  if (one_shot) emitting = false;
}

// Starts a burst: release gives the share born now, and the rest waits in left_ for the next step.
// The node should already be in place, since unlocked particles take their world position here.
void Emitter::fire() {
  particles.clear();
  int want = std::clamp(n > 0 ? n : capacity, 1, Effects::MOST);
  int now = std::clamp(int(std::lround(want * std::clamp(release, 0.0f, 1.0f))), 0, want);
  left_ = want - now;
  emitting = true;
  spawn(now);
  if (left_ <= 0) emitting = false;
}

// Adds up to count particles and stops silently at capacity. Without a motion record nothing is
// born.
void Emitter::spawn(int count) {
  if (!fly) return;
  auto& rng = Effects::random();
  std::uniform_real_distribution<float> u(0, 1);
  Transform3D world = inside_tree() ? global_transform() : transform();
  const Fly& f = *fly;
  for (int i = 0; i < count && int(particles.size()) < capacity; ++i) {
    Particle pt;
    // Where in the emission volume it is born, in the emission frame.
    Vec3 at;
    // A radius takes precedence over the shape and box.
    if (f.radius > 0) {
      Vec3 d{u(rng) * 2 - 1, u(rng) * 2 - 1, u(rng) * 2 - 1};
      // The cube root evens out density along the radius; a plain random factor would crowd the
      // centre. The flat shapes below use a square root for the same reason.
      at = d.normalized() * (f.radius * std::cbrt(u(rng)));
    } else if (f.shape == 1) {
      Vec3 d = Vec3{u(rng) * 2 - 1, u(rng) * 2 - 1, u(rng) * 2 - 1}.normalized();
      float k = f.skin ? 1 : std::cbrt(u(rng));
      at = Vec3{d.x * f.box.x, d.y * f.box.y, d.z * f.box.z} * k;
    } else if (f.shape == 2 || f.shape == 3) {
      // The partial setting cuts the arc: 0.5 uses half a turn. Only the cylinder and the disc
      // read it.
      float a = u(rng) * 2 * kPi * f.part;
      float k = f.skin ? 1 : std::sqrt(u(rng));
      at = {std::cos(a) * f.box.x * k, f.shape == 2 ? (u(rng) * 2 - 1) * f.box.y : 0, std::sin(a) * f.box.z * k};
    } else {
      at = {(u(rng) * 2 - 1) * f.box.x, (u(rng) * 2 - 1) * f.box.y, (u(rng) * 2 - 1) * f.box.z};
      // For a box, the surface style means just the face that points in the emission direction.
      if (f.skin) at.y = f.box.y;
    }
    // The way it leaves: +y of the emission frame turned within the spread.
    float ax = (u(rng) * 2 - 1) * f.spread.x, az = (u(rng) * 2 - 1) * f.spread.y;
    Vec3 dir = Basis::from_quat(Quat::from_axis_angle({0, 0, 1}, ax) * Quat::from_axis_angle({1, 0, 0}, az))
                   .xform({0, 1, 0});
    // 1 reverses each particle, 2 reverses about half of them, and 0 leaves the direction outward.
    if (f.inout == 1 || (f.inout == 2 && u(rng) < 0.5f)) dir = -dir;
    dir = f.face.xform(dir);
    at = f.face.xform(at);
    float speed = pick(f.speed, u(rng));
    Vec3 vel = dir * speed;
    // Locked particles stay in the node's frame and are carried along by the instance transform.
    // The others are stored in world space and may take on part of the node's own velocity.
    if (locked) {
      pt.pos = at;
      pt.vel = vel;
    } else {
      pt.pos = world.xform(at);
      pt.vel = world.basis.xform(vel) + velocity_ * f.inherit;
    }
    // The lower limit keeps the division by life in upload away from zero.
    pt.life = std::max(pick(f.life, u(rng)), 0.01f);
    pt.rot = pick(f.turn, u(rng));
    pt.spin = pick(f.spin, u(rng));
    pt.drag = pick(f.drag, u(rng));
    // Two seeds from -1 to 1, fixed at birth, place the particle within the size and transparency
    // spreads, so it keeps its offset for life instead of flickering.
    pt.seed_size = u(rng) * 2 - 1;
    pt.seed_clear = u(rng) * 2 - 1;
    if (look) {
      pt.frame_rate = pick(look->pace, u(rng));
      int frames = look->side * look->side;
      pt.frame0 = look->any || look->film == 3 ? std::floor(u(rng) * float(frames)) : 0;
    }
    particles.push_back(pt);
  }
}

// Moves the simulation on by dt seconds. Particles age and move first and new ones are added
// after, so a newborn is first shown at its birth place.
void Emitter::step(double dt) {
  if (!std::isfinite(dt) || dt < 0) return;
  double t = dt * std::max(fx::finite(time_scale, 1), 0.0f);
  Transform3D world = inside_tree() ? global_transform() : transform();
  // Uses the unscaled dt, because the node moves in real time whatever the time scale. The first
  // step has no earlier position to compare with, and a dt of zero must not divide.
  if (has_last_ && dt > 0) velocity_ = (world.origin - last_origin_) / float(dt);
  last_origin_ = world.origin;
  has_last_ = true;
  Vec3 wind = Effects::wind() * (fly ? fly->blown : 0);
  // Particles locked to their part move in its frame: the wind is turned into that frame.
  if (locked) wind = world.basis.transposed().xform(wind);
  Vec3 pull = fly ? fly->pull : Vec3{};
  std::size_t keep = 0;
  for (std::size_t i = 0; i < particles.size(); ++i) {
    Particle p = particles[i];
    p.age += float(t);
    if (p.age >= p.life) continue;
    p.vel += pull * float(t);
    if (p.drag > 0) {
      // Exponential decay towards the wind, or towards rest without any, so the result hardly
      // depends on the step length: drag 2 over 0.5 s leaves e^-1, about 37 %, of the difference.
      float k = std::exp(-p.drag * float(t));
      p.vel = wind + (p.vel - wind) * k;
    } else {
      p.vel += wind * float(t);
    }
    p.pos += p.vel * float(t);
    p.rot += p.spin * float(t);
    // Survivors are packed towards the front in their old order, and resize then cuts off the
    // dead.
    particles[keep++] = p;
  }
  particles.resize(keep);
  // Placed after the loop so that particles already born live out their time once emission stops.
  if (!emitting) return;
  if (one_shot) {
    if (left_ > 0) {
      spawn(left_);
      left_ = 0;
    }
    emitting = false;
    return;
  }
  // Number of live particles allowed now: the share of capacity, rounded, and at least 1.
  int room_now = std::clamp(int(std::floor(double(capacity) * std::clamp(share, 0.0f, 1.0f) + 0.5)), 1, capacity);
  owed_ += double(std::max(flow, 0.0f)) * t;
  double whole = std::floor(owed_);
  // The fraction is carried over: at 20 a second and steps of 0.03 s, the first owes 0.6 and bears
  // none, the second reaches 1.2, bears one and keeps 0.2.
  owed_ -= whole;
  int born = fx::count(whole, 0, capacity);
  // Births that find no room are dropped, not owed, so no burst follows when places come free.
  born = std::min(born, std::max(room_now - int(particles.size()), 0));
  if (born > 0) spawn(born);
}

// Turns the particles into instance data for a viewer at eye. The buffer is filled even when r is
// null; only the part after that needs a server.
void Emitter::upload(RenderServer* r, Vec3 eye) {
  if (!look) return;
  buffer_.clear();
  order_.resize(particles.size());
  std::iota(order_.begin(), order_.end(), 0u);
  Transform3D world = inside_tree() ? global_transform() : transform();
  if (!look->additive) {
    // Back to front, so that overlapping particles blend in the right order.
    std::vector<float> dist(particles.size());
    for (std::size_t i = 0; i < particles.size(); ++i)
      dist[i] = ((locked ? world.xform(particles[i].pos) : particles[i].pos) - eye).length_squared();
    // Farthest first. Additive looks skip the sort, since a sum does not depend on order.
    std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) { return dist[a] > dist[b]; });
  }
  buffer_.reserve(particles.size() * 20);
  int frames = look->side * look->side;
  for (std::uint32_t i : order_) {
    const Particle& p = particles[i];
    float t = p.age / p.life;
    Float4 c = look->course.at(0, t);
    Float4 s = look->course.at(1, t);
    float size = std::max(s.x + s.y * p.seed_size, 0.0f);
    float alpha = std::clamp(c.w - s.w * p.seed_clear, 0.0f, 1.0f);
    // Squash stretches one side only: -1 doubles the width, 1 doubles the height, and the other
    // side keeps its size.
    float hw = size * (1 + std::max(-s.z, 0.0f)), hh = size * (1 + std::max(s.z, 0.0f));
    float frame = 0;
    if (frames > 1) {
      float k = p.frame0;
      switch (look->film) {
        // One pass over the life: with 4 frames, t 0.6 shows frame 2. The min keeps the last frame
        // at the end.
        case 1: k = std::min(std::floor(t * float(frames)), float(frames - 1)); break;
        case 2: {
          float m = std::floor(p.age * p.frame_rate + p.frame0);
          // Forwards and back without repeating the end frames: 4 frames have a period of 6 and
          // run 0, 1, 2, 3, 2, 1.
          int period = std::max(2 * frames - 2, 1);
          int q = int(std::fmod(m, float(period)));
          k = float(q < frames ? q : period - q);
          break;
        }
        case 3: break;
        default: k = std::fmod(std::floor(p.age * p.frame_rate + p.frame0), float(frames)); break;
      }
      frame = std::isfinite(k) ? k : 0;
    }
    Vec3 v = p.vel.length_squared() > 1e-12f ? p.vel.normalized() : Vec3{0, 1, 0};
    // Twenty floats per instance: three rows of four for the transform, then colour, then half
    // width, half height, turn and frame. The transform is no rotation: its middle column carries
    // the unit direction of travel, which is why a nearly still particle gets straight up instead
    // of a zero vector.
    float row[20] = {1, v.x, 0, p.pos.x, 0, v.y, 0, p.pos.y, 0, v.z, 1, p.pos.z,
                     c.x, c.y, c.z, alpha, hw, hh, p.rot, frame};
    buffer_.insert(buffer_.end(), row, row + 20);
  }
  if (!r) return;
  // The batch and instance belong to the first server used, so a different one draws nothing here.
  if (made_in_ && made_in_ != r) return;
  made_in_ = r;
  Kit& k = kit_for(r);
  if (batch_ == BatchId::none) {
    batch_ = r->batch_create(k.quad);
    instance_ = r->instance_create(r->main_world());
    r->instance_set_batch(instance_, batch_);
    r->instance_set_shadow(instance_, ShadowMode::off);
  }
  if (!look->pic.empty() && !look->asked && Effects::pictures) {
    // The picture arrives later; until then the look stays unshown.
    look->asked = true;
    // A weak reference, so a pending request does not keep alive a look that no emitter uses any
    // more.
    std::weak_ptr<EmitterLook> weak = look;
    // Shared by every emitter of this look, so bound to none of them.
    Effects::pictures(look->pic, nullptr, [weak](std::shared_ptr<TextureAsset> t) {
      auto l = weak.lock();
      if (!l || !t) return;
      l->texture = t->id;
      l->held = std::move(t);
      l->shown = 1;
      // Clearing the material makes the next upload build one with the new texture, for each
      // emitter that shares the look.
      l->material = MaterialId::none;
    });
  }
  if (look->material == MaterialId::none)
    look->material = look_material(r, *look, look->pic.empty() ? k.blob : look->texture);
  r->instance_set_material(instance_, look->material);
  // Locked particles are in the node's frame and need its transform; the others already hold world
  // positions.
  r->instance_set_transform(instance_, locked ? world : Transform3D{});
  r->instance_set_visible(instance_, !particles.empty() && visible_in_tree());
  r->batch_set_buffer(batch_, buffer_);
}

void Emitter::exit_tree() {
  // Out of the scene the particles are not drawn (nor updated).
  if (made_in_ && instance_ != InstanceId::none) made_in_->instance_set_visible(instance_, false);
}

// Steps the particles and draws them for the main camera. When every is set, time is saved up and
// passed on whole, so a slower update rate does not slow the effect.
void Emitter::process(double dt) {
  if (every > 0) {
    since_ += dt;
    if (since_ < every) return;
    dt = since_;
    since_ = 0;
  }
  step(dt);
  if (!rs) return;
  const Camera* cam = rs->viewport_camera(rs->main_viewport());
  upload(rs, cam ? cam->transform.origin : Vec3{});
}

}  // namespace kiv
