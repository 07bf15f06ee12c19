/*
 * Shows user interfaces as boards in the 3D world, each as a textured quad in the scene or flat on
 * the window. Every call of `Board::all` is one frame: it reads the camera, gives each near board
 * its `frame` and looks at the far ones slice by slice. `frame` settles reach, place and picture
 * size in that order, and asks for a new picture when the old one is stale. The finished picture
 * comes back through a callback and reaches the texture at a later `upload`. Boards share the
 * ring's schedule, one mesh and one shader.
 */
#include "place/board.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "place/gui.h"
#include "platform/canvas_bake.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "scene/instance_id.h"

namespace kiv {
namespace {

using json = nlohmann::json;

const json& el(const json& a, std::size_t i) {
  // A missing entry gives a reference to one lasting null, so callers can chain lookups without
  // testing the length first.
  static const json none;
  return a.is_array() && i < a.size() ? a[i] : none;
}

double num(const json& v, double def) {
  if (!v.is_number()) return def;
  double d = v.get<double>();
  return std::isfinite(d) ? d : def;
}

Vec3 v3(const json& v) {
  // Vectors arrive as tagged arrays such as ["v3", 1, 2, 3]. Another tag or too few entries gives
  // the default vector; a component that is no finite number becomes 0 by itself.
  if (!(v.is_array() && v.size() >= 4 && v[0] == "v3")) return {};
  return {float(num(v[1], 0)), float(num(v[2], 0)), float(num(v[3], 0))};
}

Vec2 v2(const json& v) {
  if (!(v.is_array() && v.size() >= 3 && v[0] == "v2")) return {};
  return {float(num(v[1], 0)), float(num(v[2], 0))};
}

float clamp01(double d) { return float(std::clamp(d, 0.0, 1.0)); }

// The half extent along d of a box of size s with the axes t0, t1, t2.
float half_extent(const Basis& axes, Vec3 s, Vec3 d) {
  // `d` must have length 1. The axes are normalized because the size comes separately in `s`. For
  // an upright box of 4 × 2 × 6 and d = (0.6, 0.8, 0) this gives (2.4 + 1.6 + 0) / 2 = 2.
  return (std::fabs(axes.column(0).normalized().dot(d)) * s.x + std::fabs(axes.column(1).normalized().dot(d)) * s.y +
          std::fabs(axes.column(2).normalized().dot(d)) * s.z) /
         2;
}

// A basis whose columns are these axes.
Basis columns(Vec3 x, Vec3 y, Vec3 z) {
  Basis b;
  // Basis stores rows, so each row collects one component of all three axes.
  b.rows[0] = {x.x, y.x, z.x};
  b.rows[1] = {x.y, y.y, z.y};
  b.rows[2] = {x.z, y.z, z.z};
  return b;
}

// The order is that of Board::FACES, since the index found here picks the row there.
const char* const FACE_NAMES[6] = {"Right", "Top", "Back", "Left", "Bottom", "Front"};

bool same(const Transform3D& a, const Transform3D& b) {
  // The comparison is exact, without tolerance: it serves to skip updates for boards that did not
  // move at all.
  for (int i = 0; i < 3; ++i)
    if (!(a.basis.rows[i] == b.basis.rows[i])) return false;
  return a.origin == b.origin;
}

double now_us() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The shader of board quads: the picture lit by the scene as far as "light" says (0 shows it as
// it is), times "bright". One text for the process; each render server builds its own copy.
constexpr const char* BOARD_SHADER = R"(shader_type spatial;
render_mode cull_disabled, depth_draw_never;
uniform sampler2D pic : hint_default_black;
uniform float light = 0.0;
uniform float bright = 1.0;
void fragment() {
  vec4 c = texture(pic, UV);
  ALBEDO = c.rgb * bright * light;
  EMISSION = c.rgb * bright * (1.0 - light);
  ROUGHNESS = 1.0;
  SPECULAR = 0.0;
  ALPHA = c.a;
}
)";

// The ids belong to the render server in `rs` and mean nothing to another one.
struct Shared {
  RenderServer* rs = nullptr;
  ShaderId shader{};
  MeshId mesh{};
};
Shared& shared() {
  static Shared s;
  return s;
}

// The unit quad from −0.5 to 0.5 in x and y, facing +z, its picture upright (v grows downward).
MeshId quad_mesh(RenderServer& rs) {
  Shared& s = shared();
  // A render server made where an earlier one stood counts its ids afresh: what is kept must
  // still be the quad and the shader.
  Aabb b = s.mesh == MeshId::none ? Aabb{} : rs.mesh_bounds(s.mesh);
  bool kept = s.rs == &rs && b.valid && b.min == Vec3{-0.5f, -0.5f, 0} && b.max == Vec3{0.5f, 0.5f, 0} &&
              rs.shader_code(s.shader) == BOARD_SHADER;
  // Starting over clears both ids, which makes the two tests below create the mesh and the shader
  // again.
  if (!kept) s = Shared{&rs};
  if (s.mesh == MeshId::none) {
    MeshArrays a;
    a.positions = {{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}};
    a.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    a.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Clockwise seen from +z.
    a.indices = {0, 1, 2, 0, 2, 3};
    s.mesh = rs.mesh_create(std::move(a));
  }
  if (s.shader == ShaderId::none) s.shader = rs.shader_create(BOARD_SHADER);
  return s.mesh;
}

// What a board reads of its root's record and its adornee.
Board::Cache read_cache(const Gui::N* n, bool shown, const Board::Mount& mount) {
  using Cache = Board::Cache;
  Cache k;
  // Anything but a literal false leaves the board enabled, whereas the flags compared with true
  // further down need a literal true.
  k.enabled = n && shown && Gui::v(*n, "Enabled", true) != false;
  if (n) {
    // An attachment has no extent. The zero size switches off the extents offsets in `billboard`
    // and makes `surface` give nothing.
    k.adornee_size = mount.attachment ? Vec3{} : mount.size;
    k.max_distance = num(Gui::v(*n, "MaxDistance", 0), 0);
    k.studs = v3(Gui::v(*n, "StudsOffset", json()));
    k.studs_world = v3(Gui::v(*n, "StudsOffsetWorldSpace", json()));
    k.extents = v3(Gui::v(*n, "ExtentsOffset", json()));
    k.extents_world = v3(Gui::v(*n, "ExtentsOffsetWorldSpace", json()));
    // A generous radius for the rough test in `reach`; `surface` and `billboard` test the exact
    // distance later. A limit of 100 with an adornee diagonal of 6 and a studs offset of 3 gives
    // 100 + 40 + 6 + 3 = 149.
    k.reach = k.max_distance + 40 + k.adornee_size.length() + k.studs.length() + k.studs_world.length();
    const json& s = Gui::v(*n, "Size", json());
    // A size of another form stays null, and `billboard` then refuses the board.
    if (s.is_array() && s.size() >= 5 && s[0] == "ud2") k.size = s;
    k.size_offset = v2(Gui::v(*n, "SizeOffset", json()));
    k.lower = num(Gui::v(*n, "DistanceLowerLimit", 0), 0);
    // A negative upper limit means none.
    k.upper = num(Gui::v(*n, "DistanceUpperLimit", -1), -1);
    k.light = clamp01(num(Gui::v(*n, "LightInfluence", 0), 0));
    k.bright = float(num(Gui::v(*n, "Brightness", 1), 1));
    k.surface = n->cls == "SurfaceGui";
    k.on_top = n->cls == "BillboardGui" && Gui::v(*n, "AlwaysOnTop", false) == true;
    // A plain board looks the same without the shader's light and brightness, which is what lets
    // `place` draw it flat on the window.
    k.plain = k.light <= 0 && std::fabs(k.bright - 1) <= 0.01f;
    k.z_offset = num(Gui::v(*n, "ZOffset", 0), 0);
    k.clips = Gui::v(*n, "ClipsDescendants", false) == true;
    const json& f = Gui::v(*n, "Face", json());
    k.face = 5;
    // A number in the second place decides: 2.7 becomes face 2, while 7 falls back to 5, the
    // front. Otherwise the name is taken from the third place, or from the second when the third
    // holds no text; an unknown name leaves the front.
    if (f.is_array() && f.size() >= 2 && f[0] == "en") {
      if (f[1].is_number()) {
        double d = num(f[1], 5);
        k.face = d >= 0 && d < 6 ? int(d) : 5;
      } else {
        std::string name = f.size() >= 3 && f[2].is_string() ? f[2].get<std::string>()
                           : f[1].is_string()                  ? f[1].get<std::string>()
                                                               : "Front";
        for (int i = 0; i < 6; ++i)
          if (name == FACE_NAMES[i]) k.face = i;
      }
    }
  }
  return k;
}

}  // namespace

// Each row holds the directions across, up and out of the face in the adornee's own axes. Across ×
// up = out holds in every row, so the quad keeps its handedness and its picture is not mirrored.
// Rows three apart share an axis, which `surface` relies on with `f % 3`.
const Vec3 Board::FACES[6][3] = {
    {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},   // Right
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},   // Top
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},    // Back
    {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},   // Left
    {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},   // Bottom
    {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},  // Front
};

Board::~Board() {
  // The bake request's callback holds `this`, so it is withdrawn before anything else goes. The
  // mesh and the shader are shared with other boards and stay.
  CanvasBake::drop(this);
  if (!rs) return;
  if (quad != InstanceId::none) rs->instance_free(quad);
  if (material != MaterialId::none) rs->material_free(material);
  if (texture != TextureId::none) rs->texture_free(texture);
}

void BoardRing::remove(Board::Id id) {
  std::erase(ring, id);
  near.erase(id);
}

double BoardRing::random() {
  // Shifts and exclusive-ors turn a seed of 0 into 0 again, so the seed must not be 0. The result
  // runs from 0 to 0.999999 in steps of a millionth.
  seed ^= seed << 13;
  seed ^= seed >> 17;
  seed ^= seed << 5;
  return double(seed % 1000000u) / 1e6;
}

void Board::take(const json& op) {
  double w = num(el(op, 2), 0), h = num(el(op, 3), 0);
  // A missing or unusable width or height becomes 0, and `frame` treats a board under one unit as
  // unseen.
  size = {float(std::clamp(w, 0.0, Gui::MAX_UNITS)), float(std::clamp(h, 0.0, Gui::MAX_UNITS))};
  // An entry that gives no id keeps the adornee the board already had.
  if (auto id = instance_id(el(op, 4))) on = *id;
  shown = el(op, 5).is_boolean() && el(op, 5).get<bool>();
  stale = true;
}

void Board::wake(Gui& g) {
  // -999 marks the cache as never read, so the next `refresh` reads the record whatever its age. A
  // near board gets its frame anyway; a far one is looked at now instead of waiting for its slice.
  got = -999;
  due = 0;
  if (!near) look(g);
}

// ---- The property cache ----

void Board::refresh(Gui& g, bool force) {
  std::int64_t frame = g.ring.frame;
  // The mount is asked for at most once a frame, however often `refresh` is called.
  if (mount_frame != frame) {
    mount_frame = frame;
    if (g.mount) {
      mount = g.mount(on);
    } else {
      mount = Mount{};
      // Without a mount source a bare position has to do, with default axes and no size.
      if (auto p = g.where ? g.where(on) : std::nullopt) {
        Transform3D t;
        t.origin = *p;
        mount.at = t;
      }
    }
  }
  std::int64_t age = frame - got;
  // A near board reads its record again once the cache is more than 30 frames old, a far one after
  // more than 240. The mount above is newer than that, so `c.adornee_size` can lag behind
  // `mount.size` in between.
  if (!force && got != -999 && age <= (near ? 30 : 240)) return;
  got = frame;
  c = read_cache(g.record(root), shown, mount);
}

// ---- Reach and scheduling ----

bool Board::reach(Gui& g) {
  refresh(g, false);
  bool was = near;
  near = false;
  if (!c.enabled) {
    due = g.ring.frame + 240;
  } else if (mount.at) {
    away = (mount.at->origin - g.ring.cam.position()).length();
    // A limit of 0 or less means the board is near at any distance.
    if (c.max_distance <= 0) {
      near = true;
    } else {
      double gap = away - c.reach;
      if (gap < 0) {
        near = true;
      } else if (tex_w <= 2) {
        // The further outside, the longer the wait: a gap of 85 waits 8 frames, one of 351 is held
        // to 30. A board that still has a real picture gets no wait here, so that `frame` goes on
        // counting its unseen time until the picture is dropped.
        due = g.ring.frame + std::min<std::int64_t>(std::int64_t(std::floor(gap / 10)), 30);
      }
    }
  }
  if (near) {
    g.ring.near.insert(root);
    if (!was) {
      // Items held back in `later` while the board was far become dirty at the moment it comes
      // near.
      g.dirty.insert(later.begin(), later.end());
      later.clear();
    }
  } else {
    g.ring.near.erase(root);
  }
  return near;
}

void Board::look(Gui& g) {
  if (!g.ring.last_eye) return;  // no camera seen yet: the first frame looks
  reach(g);
}

void Board::all(Gui& g, double dt) {
  BoardRing& r = g.ring;
  ++r.frame;
  if (!std::isfinite(dt) || dt < 0) dt = 0;
  r.now += dt;
  std::optional<Camera> cam = g.eye ? g.eye() : std::nullopt;
  if (!cam) {
    // Without a camera nothing can be placed, so every board is hidden; its nearness and its
    // picture are kept.
    for (auto& [id, b] : g.boards) {
      b.seen = b.on_window = false;
      b.show_quad(false);
    }
    return;
  }
  r.cam = *cam;
  r.window = g.window ? g.window() : g.size();
  double fov = std::clamp(double(cam->fov), 1.0, 179.0) * 3.14159265358979 / 180;
  // Pixels per stud at depth 1. A window 1080 high with a field of view of 90 degrees gives 540 /
  // tan 45° = 540, so 4 studs at depth 10 cover 4 × 540 / 10 = 216 pixels.
  r.U = r.window.y / 2 / std::tan(fov / 2);
  r.visible = g.visible_in_tree();
  r.scale = g.view_scale ? g.view_scale() : 1.0f;
  Vec3 eye = cam->position();
  // The comparison is with a square: 400 stands for a move of more than 20 studs in one frame.
  bool jumped = r.last_eye && (eye - *r.last_eye).length_squared() > 400;
  bool first = !r.last_eye;
  r.last_eye = eye;
  double t0 = now_us();
  if (jumped || first) {
    // After a jump, and at the first camera, the sorting into near and far is worthless, so all
    // boards are looked at without regard to slices or due frames.
    for (auto& [id, b] : g.boards) b.frame(g, b.near ? dt : SLICES * dt);
    return;
  }
  // A copy, because `frame` leads to `reach`, which inserts into and erases from the ring's near
  // set.
  std::vector<Id> near(r.near.begin(), r.near.end());
  for (Id id : near)
    if (auto b = g.boards.find(id); b != g.boards.end()) b->second.frame(g, dt);
  double t1 = now_us();
  // Rounding up makes the slices cover the whole ring. With 5 boards and, say, 4 slices, `per` is
  // 2 and the last slice would start at 6; the clamps to `n` below turn it into an empty one.
  std::size_t n = r.ring.size(), per = (n + SLICES - 1) / SLICES;
  std::size_t from = std::size_t(r.frame % SLICES) * per, to = std::min(n, from + per);
  std::int64_t far = 0;
  std::vector<Id> slice(r.ring.begin() + std::min(from, n), r.ring.begin() + std::min(to, n));
  for (Id id : slice) {
    auto b = g.boards.find(id);
    if (b == g.boards.end() || b->second.near || b->second.due > r.frame) continue;
    // A far board has its turn once in SLICES frames, so it is given the time of all of them.
    b->second.frame(g, SLICES * dt);
    ++far;
  }
  static const bool perf = std::getenv("KIV_GUI_PERF") != nullptr;
  if (!perf) return;
  double t2 = now_us();
  r.near_us += t1 - t0;
  r.far_us += t2 - t1;
  r.near_n += std::int64_t(near.size());
  r.far_n += far;
  if (++r.frames >= 600) {
    double k = 1.0 / double(r.frames);
    char line[200];
    std::snprintf(line, sizeof line, "boards us/frame: near %.1f far %.1f; a frame %.1f near, %.1f far looked at, %d boards",
                  r.near_us * k, r.far_us * k, double(r.near_n) * k, double(r.far_n) * k, int(r.ring.size()));
    log::print(line);
    r.near_us = r.far_us = 0;
    r.near_n = r.far_n = r.frames = 0;
  }
}

void Board::frame(Gui& g, double dt) {
  // Both ways end in `reach`; `look` adds the test that a camera has been seen.
  if (near)
    reach(g);
  else
    look(g);
  // The covered rectangle first: a billboard's place and a surface's quad follow it.
  if (near && (stale || !all_.has_area())) all_ = covered(g);
  // `place` runs only for a near board of at least one unit each way, and it also decides between
  // window and quad. The quad is shown just when the window does not carry the board.
  seen = near && size.x >= 1 && size.y >= 1 && place(g);
  if (!seen) on_window = false;
  show_quad(seen && !on_window);
  if (!seen) {
    unseen += dt;
    if (unseen > KEEP && tex_w > 2) {
      // After KEEP seconds out of sight the picture gives way to a 2 × 2 blank. `stale` makes sure
      // that it is drawn again once the board returns.
      tex_w = tex_h = 2;
      pic = nullptr;
      fresh = true;
      stale = true;
      upload();
    }
    return;
  }
  unseen = 0;
  Rect2 own(0, 0, size.x, size.y);
  if (!all_.has_area()) all_ = own;
  float longer = std::max(all_.w, all_.h);
  // A board whose items stay inside its own rectangle may use the full SIDE; one whose items stick
  // out gets half of it.
  float L = all_ == own ? float(SIDE) : float(SIDE / 2);
  // At most 1, so a small board is not enlarged: a longer side of twice L gives 0.5.
  float k = std::min(1.0f, L / std::max(longer, 1e-3f));
  // Taking a thousandth off before rounding up keeps float noise from adding a pixel: 512.0001
  // stays 512.
  int w = std::max(2, int(std::ceil(all_.w * k - 1e-3f))), h = std::max(2, int(std::ceil(all_.h * k - 1e-3f)));
  if (w != tex_w || h != tex_h) {
    tex_w = w;
    tex_h = h;
    stale = true;
  }
  if (k != paper_k || all_.position() != paper_at) {
    paper_k = k;
    paper_at = all_.position();
    stale = true;
  }
  // The callback of `bake` sets `fresh`, so a finished picture reaches the texture at the next
  // frame in which the board is seen, and the old one shows until then.
  if (fresh) upload();
  if (stale) {
    stale = false;
    bake(g);
  }
}

// ---- The covered rectangle ----

Rect2 Board::covered(const Gui& g) const {
  Rect2 own(0, 0, size.x, size.y);
  const Gui::N* n = g.record(root);
  if (!n || Gui::v(*n, "ClipsDescendants", false) == true) return own;
  // The board's own rectangle starts at 0, so its width and height are also its right and lower
  // edges.
  float x0 = own.x, y0 = own.y, x1 = own.w, y1 = own.h;
  for (Id id : mine) {
    const Gui::E* e = g.item(id);
    const Gui::N* r = g.record(id);
    if (!e || !r || e->clip) continue;
    Rect2 box = e->r;
    if (e->turn != 0) {
      Vec2 mid = box.position() + box.size() / 2;
      // Half the diagonal reaches every corner at any angle: a turned 3 × 4 box counts as a 5 × 5
      // square about the same middle.
      float half = box.size().length() / 2;
      box = Rect2(mid.x - half, mid.y - half, 2 * half, 2 * half);
    }
    // Half a unit of slack on each side keeps tiny overhangs from widening the rectangle, and
    // boxes inside it skip the property lookups below.
    Rect2 gathered(x0 - 0.5f, y0 - 0.5f, x1 - x0 + 1, y1 - y0 + 1);
    if (box.x >= gathered.x && box.y >= gathered.y && box.x + box.w <= gathered.x + gathered.w &&
        box.y + box.h <= gathered.y + gathered.h)
      continue;
    bool image = r->cls.rfind("Image", 0) == 0 && num(Gui::v(*r, "ImageTransparency", 0), 0) < 1 &&
                 Gui::v(*r, "Image", "").is_string() && !Gui::v(*r, "Image", "").get<std::string>().empty();
    // An item widens the rectangle only when it has something to show: a named image, a text or a
    // background that is not fully transparent.
    bool shows = image || !e->text.is_null() || num(Gui::v(*r, "BackgroundTransparency", 0), 0) < 1;
    if (!shows) continue;
    x0 = std::min(x0, box.x);
    y0 = std::min(y0, box.y);
    x1 = std::max(x1, box.x + box.w);
    y1 = std::max(y1, box.y + box.h);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

// ---- Placing ----

std::optional<Transform3D> Board::surface(const Camera& eye) const {
  // Written as a negation so that a size that is not a number is refused along with zero.
  if (!mount.at || !(c.adornee_size.length_squared() > 0)) return std::nullopt;
  int f = std::clamp(c.face, 0, 5), axis = f % 3;
  const Vec3* B = FACES[f];
  Basis ab = mount.at->basis;
  Vec3 ax = ab.column(0).normalized(), ay = ab.column(1).normalized(), az = ab.column(2).normalized();
  auto world = [&](Vec3 v) { return ax * v.x + ay * v.y + az * v.z; };
  Vec3 across = world(B[0]), up = world(B[1]), out = world(B[2]);
  float half = (axis == 0 ? c.adornee_size.x : axis == 1 ? c.adornee_size.y : c.adornee_size.z) / 2;
  // OVER and the thousandths of `z_offset` lift the quad off the face, so the two do not lie in
  // one plane.
  Vec3 origin = mount.at->origin + out * (half + OVER + float(c.z_offset) * 0.001f);
  Vec3 to = eye.position() - origin;
  // From behind the face there is nothing to show.
  if (to.dot(out) <= 0) return std::nullopt;
  if (c.max_distance > 0 && to.length() > c.max_distance) return std::nullopt;
  Vec3 s = c.adornee_size;
  // Side faces are z wide and y high, top and bottom x wide and z high, front and back x wide and
  // y high.
  float w = axis == 0 ? s.z : s.x, h = axis == 0 ? s.y : axis == 1 ? s.z : s.y;
  Rect2 own(0, 0, size.x, size.y);
  if (all_.has_area() && !(all_ == own) && size.x > 0 && size.y > 0) {
    Vec2 mid = all_.position() + all_.size() / 2;
    // The shift is in parts of the board, with y turned because board units grow downward. A 200 ×
    // 100 board covered from x = 0 to 300 has its middle at 150: it moves by (150 - 100) / 200 =
    // 0.25 of the width and becomes 1.5 times as wide, so its left edge stays put.
    Vec2 off{(mid.x - size.x / 2) / size.x, -(mid.y - size.y / 2) / size.y};
    origin = origin + across * (off.x * w) + up * (off.y * h);
    w *= all_.w / size.x;
    h *= all_.h / size.y;
  }
  Transform3D t;
  // The quad has unit size, so the lengths of the first two columns are the board's width and
  // height.
  t.basis = columns(across * w, up * h, out);
  t.origin = origin;
  return t;
}

std::optional<Board::Spot> Board::billboard(const Camera& eye, Vec2 window, double U, Vec3 from) {
  Vec3 ax = eye.transform.basis.column(0).normalized(), ay = eye.transform.basis.column(1).normalized();
  Vec3 az = eye.transform.basis.column(2).normalized();
  Vec3 fwd = -az;
  // `studs` follows the camera's axes and `studs_world` the world's. The camera looks along -z, so
  // a positive `studs.z` brings the board closer.
  Vec3 m = from + c.studs_world + ax * c.studs.x + ay * c.studs.y + az * c.studs.z;
  if (mount.at && c.adornee_size.length_squared() > 0) {
    const Basis& b = mount.at->basis;
    Vec3 cam_axes[3] = {ax, ay, az};
    const float e[3] = {c.extents.x, c.extents.y, c.extents.z};
    const float w[3] = {c.extents_world.x, c.extents_world.y, c.extents_world.z};
    const Vec3 world_axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i) {
      // Extents offsets count in half extents of the adornee: 1 moves the point from its centre to
      // its edge along that axis.
      if (e[i] != 0) m = m + cam_axes[i] * (e[i] * half_extent(b, c.adornee_size, cam_axes[i]));
      if (w[i] != 0) m = m + world_axes[i] * (w[i] * half_extent(b, c.adornee_size, world_axes[i]));
    }
  }
  double depth = (m - eye.position()).dot(fwd);
  if (!(depth >= eye.near)) return std::nullopt;
  if (c.max_distance > 0 && (m - eye.position()).length() > c.max_distance) return std::nullopt;
  // The limits change the size alone: with an upper limit of 20 a board at depth 50 is as large as
  // at 20, yet its position and its quad keep the true depth.
  double d = std::max(depth, c.lower);
  if (c.upper >= 0) d = std::min(d, c.upper);
  d = std::max(d, 1e-6);  // a limit of 0 at the camera itself never divides by zero
  if (c.size.is_null()) return std::nullopt;
  // The size holds studs and pixels for each side: 4 studs and 10 pixels with U = 540 at depth 10
  // give 216 + 10 = 226 pixels.
  Vec2 p{float(num(c.size[1], 0) * U / d + num(c.size[2], 0)), float(num(c.size[3], 0) * U / d + num(c.size[4], 0))};
  if (!(p.x >= 0.5f && p.y >= 0.5f) || p.x > 1e5f || p.y > 1e5f) return std::nullopt;
  Vec2 o = c.size_offset;
  Rect2 own(0, 0, size.x, size.y);
  if (all_.has_area() && !(all_ == own) && size.x > 0 && size.y > 0) {
    Vec2 mid = all_.position() + all_.size() / 2;
    o = o + Vec2{(mid.x - size.x / 2) / size.x, -(mid.y - size.y / 2) / size.y};
    p = {p.x * all_.w / size.x, p.y * all_.h / size.y};
    // The offset counts in board sizes, and `p` has just changed to the covered rectangle, so it
    // is converted to keep the same distance in pixels.
    o = {o.x * size.x / all_.w, o.y * size.y / all_.h};
  }
  auto seen_at = eye.project(m, {window.x, window.y});
  if (!seen_at) return std::nullopt;
  Vec2 mid{seen_at->x + o.x * p.x, seen_at->y - o.y * p.y};
  // The picture reaches p / 2 from its middle, so a middle more than a full `p` outside the window
  // leaves nothing in view. `px` and `at` are written after the last refusal and keep their old
  // values otherwise.
  if (mid.x < -p.x || mid.y < -p.y || mid.x > window.x + p.x || mid.y > window.y + p.y) return std::nullopt;
  px = p;
  at = {std::floor(mid.x - p.x / 2 + 0.5f), std::floor(mid.y - p.y / 2 + 0.5f)};
  Spot s;
  s.depth = depth;
  // The way back from pixels to studs uses the true depth, so that the quad covers the same pixels
  // there: 216 × 10 / 540 = 4.
  s.studs = {float(p.x * depth / U), float(p.y * depth / U)};
  s.centre = m + ax * (o.x * s.studs.x) + ay * (o.y * s.studs.y);
  return s;
}

bool Board::place(Gui& g) {
  const BoardRing& r = g.ring;
  if (c.surface) {
    auto t = surface(r.cam);
    if (!t) return false;
    on_window = false;
    give_light(g);
    if (!same(*t, quad_at)) {
      quad_at = *t;
      if (rs && quad != InstanceId::none) rs->instance_set_transform(quad, quad_at);
    }
    Vec3 to = t->origin - r.cam.position();
    float reach2 = 2 * c.adornee_size.length();
    float along = to.dot(r.cam.forward());
    // A large face can be in view while its centre is not, so a close board, or one not too far
    // behind the camera, passes as well.
    return r.cam.project(t->origin, {r.window.x, r.window.y}).has_value() || to.length() < reach2 ||
           along > -c.adornee_size.length();
  }
  if (!mount.at) return false;
  auto s = billboard(r.cam, r.window, r.U, mount.at->origin);
  if (!s) return false;
  // A flat board lies over the scene and nothing in the scene can hide it, so one that is not on
  // top needs a clear sight. That test casts rays and therefore stands last.
  bool flat = r.visible && (c.on_top || (c.plain && r.scale < 0.99f && sight(g, *s)));
  if (flat) {
    on_window = true;
    // Nearer boards get higher layers, in steps of a quarter stud: depth 3 gives -11 - 12 = -23.
    // From depth 1000 on they share -4011, and boards on top stand above them all at -10.
    layer = c.on_top ? -10 : -11 - int(std::min(std::floor(s->depth * 4), 4000.0));
    return true;
  }
  on_window = false;
  give_light(g);
  Vec3 ax = r.cam.transform.basis.column(0).normalized(), ay = r.cam.transform.basis.column(1).normalized();
  Vec3 az = r.cam.transform.basis.column(2).normalized();
  Transform3D t;
  // The camera's own axes turn the quad to face the viewer.
  t.basis = columns(ax * s->studs.x, ay * s->studs.y, az);
  t.origin = s->centre;
  if (!same(t, quad_at)) {
    quad_at = t;
    if (rs && quad != InstanceId::none) rs->instance_set_transform(quad, quad_at);
  }
  return true;
}

// ---- Sight ----

bool Board::blocked(Vec3 a, Vec3 b, const std::function<std::optional<Hit>(Vec3, Vec3, const std::vector<Id>&)>& hit,
                    const std::function<bool(Id)>& see_through) {
  if (!hit) return false;
  double length = (b - a).length();
  if (!(length > 0)) return false;
  std::vector<Id> past;
  for (int i = 0; i < 4; ++i) {
    auto h = hit(a, b, past);
    // A hit in the last 1.5 percent counts as the target itself: over a length of 100, anything
    // from 98.5 on.
    if (!h || h->distance >= 0.985 * length) return false;
    if (h->id == 0 || !see_through || !see_through(h->id)) return true;
    // Each further cast leaves out what was already seen through. After four such hits the line
    // counts as blocked, which bounds the cost.
    past.push_back(h->id);
  }
  return true;
}

bool Board::sight(Gui& g, const Spot& s) {
  BoardRing& r = g.ring;
  if (r.now < clear_at) return clear;
  // The answer is kept for 0.1 to 0.15 seconds; the random part spreads the boards' ray casts over
  // different frames.
  clear_at = r.now + 0.1 + 0.05 * r.random();
  Vec3 eye = r.cam.position();
  Vec3 ax = r.cam.transform.basis.column(0).normalized(), ay = r.cam.transform.basis.column(1).normalized();
  // The corners are drawn in to 85 percent, so something that just touches the board's edge does
  // not hide it.
  Vec3 hx = ax * (0.85f * s.studs.x / 2), hy = ay * (0.85f * s.studs.y / 2);
  const Vec3 points[5] = {s.centre, s.centre + hx + hy, s.centre - hx + hy, s.centre + hx - hy, s.centre - hx - hy};
  clear = true;
  for (const Vec3& p : points)
    if (blocked(eye, p, g.ray, g.see_through)) {
      clear = false;
      break;
    }
  return clear;
}

// ---- The quad and the picture ----

void Board::give_light(Gui& g) {
  if (!g.render) return;
  if (rs && rs != g.render) return;  // made for another render server; keep to it
  rs = g.render;
  if (quad == InstanceId::none) {
    MeshId mesh = quad_mesh(*rs);
    if (texture == TextureId::none) {
      TextureData d;
      d.width = d.height = 2;
      d.repeat = false;
      // Sixteen zero bytes are 2 × 2 pixels of four channels, fully transparent until a picture is
      // there.
      d.levels = {std::vector<std::uint8_t>(16, 0)};
      texture = rs->texture_create(std::move(d));
    }
    material = rs->material_create(shared().shader);
    rs->material_set_param(material, "pic", texture);
    quad = rs->instance_create(rs->main_world());
    rs->instance_set_mesh(quad, mesh);
    rs->instance_set_material(quad, material);
    rs->instance_set_shadow(quad, ShadowMode::off);
    rs->instance_set_transform(quad, quad_at);
    rs->instance_set_visible(quad, false);
    // -1 lies outside the range of a clamped light, so the value is sent at once.
    light = bright = -1;
    // `upload` clears `fresh` even when there is no texture yet, so a picture that came before the
    // quad has to be marked again.
    if (pic) fresh = true;
  }
  if (c.light != light) {
    light = c.light;
    rs->material_set_param(material, "light", light);
  }
  if (c.bright != bright) {
    bright = c.bright;
    rs->material_set_param(material, "bright", bright);
  }
}

void Board::show_quad(bool on) {
  if (on == quad_on) return;
  quad_on = on;
  if (rs && quad != InstanceId::none) rs->instance_set_visible(quad, on);
}

void Board::upload() {
  fresh = false;
  if (!rs || texture == TextureId::none) return;
  TextureData d;
  d.repeat = false;
  // A missing picture, or one without four channels, blanks the texture.
  if (pic && pic->channels == 4 && !pic->pixels.empty()) {
    d.width = pic->width;
    d.height = pic->height;
    d.levels = {pic->pixels};
  } else {
    d.width = d.height = 2;
    d.levels = {std::vector<std::uint8_t>(16, 0)};
  }
  rs->texture_update(texture, std::move(d));
}

void Board::bake(Gui& g) {
  auto canvas = std::make_shared<Canvas>();
  CanvasLayer& layer = canvas->layer(0);
  // The translation acts first: with paper_at = (-50, 0) and a scale of 0.5, the board point (50,
  // 0) lands on pixel (50, 0), and the covered rectangle's corner on (0, 0).
  Transform2D t = Transform2D::scaling({paper_k, paper_k}) * Transform2D::translation(Vec2{} - paper_at);
  layer.set_transform(t);
  g.draw_items(layer, t, root);
  baking = CanvasBake::ask(this, std::move(canvas), tex_w, tex_h, [this](std::shared_ptr<const Image> image) {
    pic = std::move(image);
    baking = 0;
    fresh = true;
  });
}

}  // namespace kiv

namespace kiv {

// Places one board for a given camera without the ring: the record is read directly, whatever the
// age of the cache, and boards other than billboards answer false. On success `billboard` has
// filled `px` and `at`.
bool Gui::place(Board& b, const N* root, const std::optional<Vec3>& adornee, const Camera& eye, Vec2 window) {
  b.seen = false;
  b.near = false;
  b.mount = Board::Mount{};
  if (adornee) {
    Transform3D t;
    t.origin = *adornee;
    b.mount.at = t;
  }
  b.c = read_cache(root, b.shown, b.mount);
  if (!b.c.enabled || !adornee) return false;
  b.away = (*adornee - eye.position()).length();
  b.near = b.c.max_distance <= 0 || b.away - b.c.reach < 0;
  // `root` is not null here, because `read_cache` leaves a board without a record disabled.
  if (!b.near || root->cls != "BillboardGui" || !(b.size.x >= 1 && b.size.y >= 1)) return false;
  double fov = std::clamp(double(eye.fov), 1.0, 179.0) * 3.14159265358979 / 180;
  b.seen = b.billboard(eye, window, window.y / 2 / std::tan(fov / 2), *adornee).has_value();
  return b.seen;
}

}  // namespace kiv
