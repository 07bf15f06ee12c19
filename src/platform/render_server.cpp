/*
 * Keeps the records behind the handles for meshes, textures, shaders, materials, batches, worlds,
 * instances, lights, occluders and viewports, and draw() turns them into one FramePlan for the
 * backend. Setters change a record in place; those that can alter an instance's bounds, world or
 * range also queue it in dirty_. reindex() files the queued instances in grid_, after which
 * plan_view() culls, picks levels of detail and sorts the items of one viewport. resources_mutex_
 * guards the mesh and texture tables, while the shader, material and instance tables have no lock
 * of their own. Freed ids are gathered and handed to the backend with the next frame.
 */
#include "platform/render_server.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "platform/draw_order.h"
#include "platform/log.h"

namespace kiv {
namespace {

// The look of last resort: the constructor builds the default shader and material from this text,
// and Looks::material falls back to them when an id is unknown. It has to parse as a spatial
// shader, since make_item drops items whose shader does not.
constexpr char kDefaultShader[] =
    "shader_type spatial;\n"
    "void fragment() { ALBEDO = COLOR.rgb; }\n";

// The limit for a texture's width and height, where a larger one is refused, and for a viewport's,
// where a larger one is clamped instead.
constexpr int kMaxSide = 16384;
constexpr int kMaxDepth = 2048;
// Directional lights do not count toward this. The lights are sorted by distance before shadows
// are given out, so the local lights nearest the eye get them.
constexpr int kMaxShadowedLocalLights = 4;

// The tables are keyed by the bare number of a handle; the handles themselves are distinct types,
// so one kind cannot be passed for another.
template <class T>
std::uint32_t raw(T id) {
  return static_cast<std::uint32_t>(id);
}

// A point lies on the inner side when a·x + b·y + c·z + d is not negative. The coefficients are
// not normalised, so only the sign of that sum means anything, not its size as a distance.
struct Plane {
  float a, b, c, d;
};

struct Frustum {
  Plane planes[6];

  // A point is inside the view when −w <= x <= w in clip space, and likewise for y and z. Written
  // with the matrix rows, that is row 3 plus or minus the axis row being at least 0, one plane for
  // each sign. A point with clip x = −3 and w = 2 gives 2 − 3 = −1 on plane 0 and is outside.
  static Frustum from(const Mat4& vp) {
    Frustum f;
    auto row = [&](int r) {
      return std::array<float, 4>{vp.at(r, 0), vp.at(r, 1), vp.at(r, 2), vp.at(r, 3)};
    };
    auto r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    auto make = [&](int i, const std::array<float, 4>& r, float s) {
      f.planes[i] = {r3[0] + s * r[0], r3[1] + s * r[1], r3[2] + s * r[2], r3[3] + s * r[3]};
    };
    make(0, r0, 1);
    make(1, r0, -1);
    make(2, r1, 1);
    make(3, r1, -1);
    make(4, r2, 1);
    make(5, r2, -1);
    return f;
  }

  bool intersects(const Aabb& box) const {
    if (!box.valid) return false;
    for (const Plane& p : planes) {
      // The corner farthest along the plane's normal. If even that one is on the outer side, the
      // whole box is, so one corner for each plane is enough. A box can pass all six planes and
      // still lie off past an edge of the volume, which is why plan_view also tests the volume's
      // own box.
      Vec3 v{p.a >= 0 ? box.max.x : box.min.x, p.b >= 0 ? box.max.y : box.min.y,
             p.c >= 0 ? box.max.z : box.min.z};
      if (p.a * v.x + p.b * v.y + p.c * v.z + p.d < 0) return false;
    }
    return true;
  }
};

// Boxes that merely touch count as overlapping, and a box that is not valid overlaps nothing.
bool overlaps(const Aabb& a, const Aabb& b) {
  return a.valid && b.valid && a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y &&
         b.min.y <= a.max.y && a.min.z <= b.max.z && b.min.z <= a.max.z;
}

// The box round a camera's view volume, a little larger for rounding; not valid when the camera's
// numbers make no proper volume (the planes alone then decide).
Aabb volume_of(const Camera& cam, float aspect) {
  // A viewport of no height gives an aspect that is infinite or NaN; the negated comparison
  // catches NaN as well as zero and negative values.
  if (!(aspect > 0) || !std::isfinite(aspect)) aspect = 1;
  const bool ortho = cam.projection == Projection::orthographic;
  const bool proper = ortho ? cam.size > 0 && cam.near < cam.far
                            : cam.near > 0 && cam.near < cam.far && cam.fov > 0 && cam.fov < 180;
  Aabb box;
  // With an infinite far distance no box can hold the volume. The invalid box returned makes
  // in_view rely on the planes and leaves the search area of the grid unbounded.
  if (!proper || !std::isfinite(cam.far)) return box;
  // The eight corners of the volume: the four corners of a picture of size aspect × 1, each taken
  // back into the world at the near and at the far depth.
  for (float depth : {cam.near, cam.far})
    for (Float2 px : {Float2{0, 0}, Float2{aspect, 0}, Float2{0, 1}, Float2{aspect, 1}}) {
      const Vec3 p = cam.unproject_at(px, Float2{aspect, 1}, depth);
      if (!p.is_finite()) return Aabb{};
      box.expand(p);
    }
  const Vec3 size = box.size();
  // The margin grows with the volume, as float rounding does: a longest side of 1000 units gives 1
  // + 0.5 = 1.5 units on each side.
  return box.grown(1e-3f * std::max({size.x, size.y, size.z}) + 0.5f);
}

// On each axis the gap is zero when the point lies between the box's faces, so a point inside has
// distance 0. A point at x = 5 beside a box ending at x = 2 has a gap of 3 on that axis.
float distance_to_box(Vec3 p, const Aabb& b) {
  float dx = std::max({b.min.x - p.x, 0.0f, p.x - b.max.x});
  float dy = std::max({b.min.y - p.y, 0.0f, p.y - b.max.y});
  float dz = std::max({b.min.z - p.z, 0.0f, p.z - b.max.z});
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Whether the segment from `from` toward `to` meets the box of half extents `h` about the origin
// somewhere after its start and before its end.
bool segment_meets_box(Vec3 from, Vec3 to, Vec3 h) {
  // The part of the segment still inside all axes looked at so far, as fractions of its length.
  // From x = −4 to x = 4 with a half extent of 1, the x axis narrows it to 3/8 .. 5/8.
  float lo = 0, hi = 1;
  const float o[3] = {from.x, from.y, from.z};
  const float d[3] = {to.x - from.x, to.y - from.y, to.z - from.z};
  const float e[3] = {h.x, h.y, h.z};
  for (int a = 0; a < 3; ++a) {
    // The segment runs along this slab, so dividing by d would give infinities or NaN. It is
    // either between the two faces all the way or outside them all the way.
    if (std::fabs(d[a]) < 1e-12f) {
      if (o[a] < -e[a] || o[a] > e[a]) return false;
      continue;
    }
    float t0 = (-e[a] - o[a]) / d[a], t1 = (e[a] - o[a]) / d[a];
    if (t0 > t1) std::swap(t0, t1);
    lo = std::max(lo, t0);
    hi = std::min(hi, t1);
    if (lo > hi) return false;
  }
  // lo is where the segment enters the box. An entry at exactly 1 means the box only begins where
  // the segment ends, so it stands in front of nothing.
  return lo < 1;
}

// Reads the first 12 floats of a batch record: three rows of four, with the basis row in the first
// three and one component of the origin in the fourth, hence the origin at 3, 7 and 11.
Transform3D row_transform(const float* f) {
  Transform3D t;
  t.basis.rows[0] = {f[0], f[1], f[2]};
  t.basis.rows[1] = {f[4], f[5], f[6]};
  t.basis.rows[2] = {f[8], f[9], f[10]};
  t.origin = {f[3], f[7], f[11]};
  return t;
}

// The inverse of row_transform. It writes only floats 0 to 11, so batch_set_transform leaves the
// colour at 12 to 15 and the custom values at 16 to 19 as they were.
void write_row_transform(float* f, const Transform3D& t) {
  for (int r = 0; r < 3; ++r) {
    const Vec3& b = t.basis.rows[r];
    f[r * 4 + 0] = b.x;
    f[r * 4 + 1] = b.y;
    f[r * 4 + 2] = b.z;
  }
  f[3] = t.origin.x;
  f[7] = t.origin.y;
  f[11] = t.origin.z;
}

// An identity transform, white colour and zero custom values, in the 20-float layout that
// row_transform and the batch setters share.
void fill_default_instance(float* f) {
  static constexpr float kDefault[BatchRecord::kFloats] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0,
                                                           1, 0, 1, 1, 1, 1, 0, 0, 0, 0};
  std::copy(std::begin(kDefault), std::end(kDefault), f);
}

// Counts the bytes of the arrays' contents. Four vertices with positions and normals plus six
// indices make 48 + 48 + 24 = 120. The result is stored in the record, and mesh_free takes off
// that same stored figure, so the running total stays balanced.
std::size_t mesh_bytes_of(const MeshArrays& a) {
  std::size_t n = a.positions.size() * 12 + a.normals.size() * 12 + a.uvs.size() * 8 + a.uv2s.size() * 8 +
                  a.colours.size() * 16 + a.custom.size() * 16 + a.custom_unorm.size() * 4 +
                  a.custom_snorm.size() * 4 + a.indices.size() * 4;
  for (auto& l : a.lods) n += l.indices.size() * 4;
  return n;
}

// An empty list passes, as a mesh may go without indices; mesh_create refuses an empty list
// separately for levels of detail. Later code such as mesh_corners indexes the positions unchecked
// on the strength of this test.
bool indices_ok(const std::vector<std::uint32_t>& idx, std::size_t vertices) {
  if (idx.size() % 3 != 0) return false;
  for (auto i : idx) {
    if (i >= vertices) return false;
  }
  return true;
}

}  // namespace

namespace {

// Never destroyed: servers and the caches that ask about them may go in any order at exit.
std::map<const RenderServer*, std::uint64_t>& live_servers() {
  static auto* live = new std::map<const RenderServer*, std::uint64_t>;
  return *live;
}
// Gives each server its own serial, the first being 1, so that a new server built at the address
// of a destroyed one can be told from it.
std::uint64_t next_serial = 0;

}  // namespace

// The pointer is used only as a key and is not followed, so this may be asked about a server that
// is already gone. Both the address and the serial have to match.
bool RenderServer::alive(const RenderServer* server, std::uint64_t serial) {
  auto it = live_servers().find(server);
  return it != live_servers().end() && it->second == serial;
}

RenderServer::RenderServer(std::unique_ptr<RenderBackend> backend) : backend_(std::move(backend)) {
  serial_ = ++next_serial;
  live_servers()[this] = serial_;
  // The order matters: the viewport is made looking at the main world, and the default material is
  // made with the id of the default shader, so each has to exist before the next line needs it.
  main_world_ = world_create();
  main_viewport_ = viewport_create(1280, 720, main_world_);
  // This flag makes draw() put the view last, viewport_read() use the backend's main picture, and
  // viewport_set_hdr() leave it alone.
  viewport_rec(main_viewport_)->main = true;
  default_shader_ = shader_create(kDefaultShader);
  default_material_ = material_create(default_shader_);
}

RenderServer::~RenderServer() { live_servers().erase(this); }

// One counter serves the handles made here, whatever their kind; instances take theirs from
// instances_ instead. It has a lock of its own because meshes may be made on other threads, and it
// is taken before resources_mutex_ rather than inside it.
std::uint32_t RenderServer::next_id() {
  std::lock_guard lock(id_mutex_);
  return ++last_id_;
}

// ---- Meshes ----

MeshId RenderServer::mesh_create(MeshArrays a) {
  // All checks run before a record is made or a lock taken, so a refused mesh uses up no id and
  // leaves the byte totals alone.
  const std::size_t v = a.positions.size();
  // An attribute is either absent or has one entry for each position: with 4 positions, 0 or 4
  // normals pass and 3 do not.
  auto fits = [v](std::size_t n) { return n == 0 || n == v; };
  if (!fits(a.normals.size()) || !fits(a.uvs.size()) || !fits(a.uv2s.size()) || !fits(a.colours.size()) ||
      !fits(a.custom.size()) || !fits(a.custom_unorm.size()) || !fits(a.custom_snorm.size())) {
    log::warning("render: mesh arrays differ in length from the positions");
    return MeshId::none;
  }
  // Without indices, three positions in a row form a triangle, so the count has to be a multiple
  // of three. mesh_corners hands such a list out unchanged because of this check.
  if (a.indices.empty() && v % 3 != 0) {
    log::warning("render: mesh without indices needs whole triangles");
    return MeshId::none;
  }
  if (!indices_ok(a.indices, v)) {
    log::warning("render: mesh index out of range or not whole triangles");
    return MeshId::none;
  }
  for (auto& l : a.lods) {
    if (!indices_ok(l.indices, v) || l.indices.empty()) {
      log::warning("render: mesh level of detail index out of range or not whole triangles");
      return MeshId::none;
    }
  }
  auto rec = std::make_unique<MeshRecord>();
  // Positions that are not finite are left out of the box, so one stray vertex does not spoil the
  // culling of the whole mesh. A mesh without positions is accepted with an empty box; make_item
  // later skips it.
  for (const Vec3& p : a.positions) {
    if (p.is_finite()) rec->bounds.expand(p);
  }
  rec->bytes = mesh_bytes_of(a);
  rec->arrays = std::move(a);
  rec->version = 1;
  MeshId id{next_id()};
  rec->id = id;
  // Taken only for the bookkeeping. Checking, measuring and moving the arrays are done by now, so
  // a thread loading a large mesh holds up plan_view, which keeps this lock for its whole walk, as
  // little as possible.
  std::lock_guard lock(resources_mutex_);
  mesh_bytes_ += rec->bytes;
  meshes_[raw(id)] = std::move(rec);
  return id;
}

void RenderServer::mesh_free(MeshId id) {
  std::lock_guard lock(resources_mutex_);
  auto it = meshes_.find(raw(id));
  if (it == meshes_.end()) return;
  mesh_bytes_ -= it->second->bytes;
  meshes_.erase(it);
  // The backend learns of the id through the next frame. Instances and batches that still name the
  // mesh keep its id; mesh_find then answers null and make_item skips them.
  freed_meshes_.push_back(id);
}

std::vector<ViewportId> RenderServer::viewports() const {
  std::vector<ViewportId> out;
  out.reserve(viewports_.size());
  for (const auto& [key, rec] : viewports_)
    if (rec) out.push_back(ViewportId{key});
  // Sorted by id, so that the answer does not depend on the order in which the table is walked.
  std::sort(out.begin(), out.end());
  return out;
}

double RenderServer::viewport_cpu_ms(ViewportId id) const {
  // −1 stands for an unknown viewport, which keeps it apart from a measured time of zero.
  return viewport_rec(id) ? backend_->view_ms(id) : -1;
}

MeshRecord* RenderServer::mesh_rec(MeshId id) const {
  std::lock_guard lock(resources_mutex_);
  return mesh_find(id);
}

// The caller must already hold resources_mutex_. mesh_rec takes the lock itself, so code running
// under it, such as make_item within plan_view, looks meshes up here.
MeshRecord* RenderServer::mesh_find(MeshId id) const {
  auto it = meshes_.find(raw(id));
  return it == meshes_.end() ? nullptr : it->second.get();
}

Aabb RenderServer::mesh_bounds(MeshId id) const {
  auto* m = mesh_rec(id);
  return m ? m->bounds : Aabb{};
}

bool RenderServer::mesh_has_lods(MeshId id) const {
  auto* m = mesh_rec(id);
  return m && !m->arrays.lods.empty();
}

std::vector<Vec3> RenderServer::mesh_corners(MeshId id) const {
  std::vector<Vec3> out;
  std::lock_guard lock(resources_mutex_);
  auto it = meshes_.find(raw(id));
  if (it == meshes_.end()) return out;
  const MeshArrays& a = it->second->arrays;
  if (a.indices.empty()) return a.positions;  // a plain list: whole triangles, checked when made
  out.reserve(a.indices.size());
  // The indices were checked against the number of positions when the mesh was made, so they need
  // no test here. A quad of 4 positions and 6 indices comes out as 6 points, shared corners
  // repeated.
  for (std::uint32_t i : a.indices) out.push_back(a.positions[i]);
  return out;
}

// ---- Textures ----

namespace {

// The byte size the texture's levels must have, or an error text.
std::string check_texture(const TextureData& d) {
  if (d.width <= 0 || d.height <= 0 || d.depth <= 0 || d.width > kMaxSide || d.height > kMaxSide ||
      d.depth > kMaxDepth) {
    return "size out of range";
  }
  if (d.type == TextureType::k2d && d.depth != 1) return "a 2D texture has depth 1";
  if (d.type == TextureType::k3d && d.format == TextureFormat::bc7)
    return "3D textures cannot be block-compressed";
  if (d.levels.empty()) return "no pixel data";
  // The size each level is expected to have. It halves from level to level, rounding down but not
  // below 1: 8×2 is followed by 4×1, 2×1 and 1×1. A chain that stops early is accepted.
  int w = d.width, h = d.height, z = d.depth;
  for (std::size_t i = 0; i < d.levels.size(); ++i) {
    if (d.levels[i].size() != texture_level_bytes(d.format, w, h, z)) {
      return "level " + std::to_string(i) + " holds " + std::to_string(d.levels[i].size()) + " bytes, not " +
             std::to_string(texture_level_bytes(d.format, w, h, z));
    }
    // The chain is at its smallest size here, so a further level has nothing to describe. Depth
    // counts toward this only for 3D textures, as only there does it shrink.
    if (w == 1 && h == 1 && (d.type != TextureType::k3d || z == 1) && i + 1 < d.levels.size()) {
      return "more levels than the size allows";
    }
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
    if (d.type == TextureType::k3d) z = std::max(1, z / 2);
  }
  return {};
}

std::size_t texture_bytes_of(const TextureData& d) {
  std::size_t n = 0;
  // Each halving in both directions adds a quarter of the level before, and 1/4 + 1/16 + ... comes
  // to a third. A 256×256 rgba8 texture of 262144 bytes is thus counted as 262144 + 87381.
  for (auto& l : d.levels) n += l.size();
  // Levels the renderer makes itself add about a third.
  if (d.mipmaps && d.levels.size() == 1) n += n / 3;
  return n;
}

}  // namespace

TextureId RenderServer::texture_create(TextureData data) {
  std::string err = check_texture(data);
  if (!err.empty()) {
    log::warning("render: texture refused: " + err);
    return TextureId::none;
  }
  auto rec = std::make_unique<TextureRecord>();
  rec->bytes = texture_bytes_of(data);
  rec->data = std::move(data);
  rec->version = 1;
  TextureId id{next_id()};
  rec->id = id;
  std::lock_guard lock(resources_mutex_);
  texture_bytes_ += rec->bytes;
  textures_[raw(id)] = std::move(rec);
  return id;
}

bool RenderServer::texture_update(TextureId id, TextureData data) {
  std::string err = check_texture(data);
  if (!err.empty()) {
    log::warning("render: texture update refused: " + err);
    return false;
  }
  std::lock_guard lock(resources_mutex_);
  auto it = textures_.find(raw(id));
  // A texture that shows a viewport has no pixels of its own to replace, so an update of one is
  // refused.
  if (it == textures_.end() || it->second->viewport != ViewportId::none) return false;
  TextureRecord& t = *it->second;
  // The old size comes off before it is overwritten and the new one goes on after, which keeps the
  // total exact. The id stays the same, so the higher version is what tells of the new pixels.
  texture_bytes_ -= t.bytes;
  t.bytes = texture_bytes_of(data);
  texture_bytes_ += t.bytes;
  t.data = std::move(data);
  ++t.version;
  return true;
}

void RenderServer::texture_free(TextureId id) {
  std::lock_guard lock(resources_mutex_);
  auto it = textures_.find(raw(id));
  if (it == textures_.end()) return;
  // The viewport forgets its texture, so that viewport_texture makes a new one when next asked
  // rather than returning a dead id. When viewport_free calls this, its viewport has already left
  // the table and the loop finds nothing to clear.
  if (it->second->viewport != ViewportId::none) {
    for (auto& [k, vp] : viewports_) {
      if (vp->texture == id) vp->texture = TextureId::none;
    }
  }
  texture_bytes_ -= it->second->bytes;
  textures_.erase(it);
  freed_textures_.push_back(id);
}

TextureRecord* RenderServer::texture_rec(TextureId id) const {
  std::lock_guard lock(resources_mutex_);
  auto it = textures_.find(raw(id));
  return it == textures_.end() ? nullptr : it->second.get();
}

std::optional<TextureData> RenderServer::texture_info(TextureId id) const {
  std::lock_guard lock(resources_mutex_);
  auto it = textures_.find(raw(id));
  if (it == textures_.end()) return std::nullopt;
  const TextureData& d = it->second->data;
  // Filled field by field so that the pixel levels are not copied; levels stays empty in the
  // answer. Mipmaps are reported whether they were asked for or supplied as levels.
  TextureData info;
  info.type = d.type;
  info.format = d.format;
  info.width = d.width;
  info.height = d.height;
  info.depth = d.depth;
  info.srgb = d.srgb;
  info.mipmaps = d.mipmaps || d.levels.size() > 1;
  info.filter = d.filter;
  info.repeat = d.repeat;
  return info;
}

// ---- Shaders and materials ----

ShaderId RenderServer::shader_create(std::string code) {
  auto rec = std::make_unique<ShaderRecord>();
  rec->info = ShaderText::parse(code);
  // Text that does not parse still gets a record and an id. shader_error then tells what is wrong,
  // shader_set_code can replace the text, and until it does make_item skips whatever uses the
  // shader.
  if (!rec->info.ok()) log::warning("render: shader text: " + rec->info.error);
  rec->code = std::move(code);
  rec->version = 1;
  ShaderId id{next_id()};
  rec->id = id;
  shaders_[raw(id)] = std::move(rec);
  return id;
}

bool RenderServer::shader_set_code(ShaderId id, std::string code) {
  auto* s = shader_rec(id);
  if (!s) return false;
  // Parsed before the text is moved into the record, as the move leaves code with nothing reliable
  // to read. The id is kept, so materials using the shader follow the change.
  s->info = ShaderText::parse(code);
  if (!s->info.ok()) log::warning("render: shader text: " + s->info.error);
  s->code = std::move(code);
  ++s->version;
  return true;
}

ShaderRecord* RenderServer::shader_rec(ShaderId id) const {
  auto it = shaders_.find(raw(id));
  return it == shaders_.end() ? nullptr : it->second.get();
}

std::string RenderServer::shader_code(ShaderId id) const {
  auto* s = shader_rec(id);
  return s ? s->code : std::string();
}

std::string RenderServer::shader_error(ShaderId id) const {
  auto* s = shader_rec(id);
  return s ? s->info.error : std::string("unknown shader");
}

const ShaderInfo* RenderServer::shader_info(ShaderId id) const {
  auto* s = shader_rec(id);
  return s ? &s->info : nullptr;
}

void RenderServer::shader_free(ShaderId id) {
  // The default shader is kept, since Looks::material has nothing further to fall back to.
  // Materials that name another freed shader are drawn with the default one from then on.
  if (id == default_shader_ || !shaders_.erase(raw(id))) return;
  freed_shaders_.push_back(id);
}

MaterialId RenderServer::material_create(ShaderId shader) {
  auto rec = std::make_unique<MaterialRecord>();
  MaterialId id{next_id()};
  rec->id = id;
  rec->shader = shader;
  rec->version = 1;
  materials_[raw(id)] = std::move(rec);
  return id;
}

MaterialRecord* RenderServer::material_rec(MaterialId id) const {
  auto it = materials_.find(raw(id));
  return it == materials_.end() ? nullptr : it->second.get();
}

bool RenderServer::material_set_shader(MaterialId id, ShaderId shader) {
  auto* m = material_rec(id);
  if (!m) return false;
  // The parameters already set are kept as they are; they are not checked again against the
  // uniforms of the new shader.
  m->shader = shader;
  ++m->version;
  return true;
}

ShaderId RenderServer::material_shader(MaterialId id) const {
  auto* m = material_rec(id);
  return m ? m->shader : ShaderId::none;
}

bool RenderServer::material_set_param(MaterialId id, std::string_view name, ShaderValue value) {
  auto* m = material_rec(id);
  if (!m) return false;
  // The type is checked only when the shader is known and declares the name as a material uniform.
  // Other names are stored unchecked, so parameters may be set before the shader that uses them.
  if (auto* s = shader_rec(m->shader)) {
    if (auto* u = s->info.uniform(name); u && u->scope == UniformScope::material &&
                                         !std::holds_alternative<std::monostate>(value) &&
                                         !value_fits(u->type, value_type_of(value))) {
      log::warning("render: material parameter " + std::string(name) + " set with the wrong type");
      return false;
    }
  }
  // An empty value takes the parameter away rather than storing it, after which material_param
  // answers the shader's default again.
  if (std::holds_alternative<std::monostate>(value)) {
    auto it = m->params.find(name);
    if (it != m->params.end()) m->params.erase(it);
  } else {
    m->params[std::string(name)] = std::move(value);
  }
  ++m->version;
  return true;
}

ShaderValue RenderServer::material_param(MaterialId id, std::string_view name) const {
  auto* m = material_rec(id);
  if (!m) return {};
  // A value set on the material comes first, then the default from the shader's text, then an
  // empty value.
  auto it = m->params.find(name);
  if (it != m->params.end()) return it->second;
  if (auto* s = shader_rec(m->shader)) {
    if (auto* u = s->info.uniform(name)) return u->default_value;
  }
  return {};
}

void RenderServer::material_set_render_priority(MaterialId id, int priority) {
  if (auto* m = material_rec(id)) {
    m->render_priority = priority;
    ++m->version;
  }
}

void RenderServer::material_set_stencil(MaterialId id, int value) {
  if (auto* m = material_rec(id)) {
    // Values outside 1 to 255 turn the stencil off rather than being clamped: 300 becomes 0, not
    // 255.
    m->stencil = value >= 1 && value <= 255 ? value : 0;
    ++m->version;
  }
}

void RenderServer::material_free(MaterialId id) {
  // The default material has to outlive the others, because Looks::material follows the pointer to
  // it without a check.
  if (id != default_material_) materials_.erase(raw(id));
}

// ---- Global shader parameters ----

bool RenderServer::global_param_add(std::string name, ValueType type, ShaderValue value) {
  if (name.empty() || type == ValueType::none) return false;
  if (!std::holds_alternative<std::monostate>(value) && !value_fits(type, value_type_of(value))) return false;
  // A whole number given for a float parameter is stored as a float, so that the value held
  // matches the declared type. global_param_set does the same.
  if (type == ValueType::float_ && std::holds_alternative<int>(value))
    value = static_cast<float>(std::get<int>(value));
  // Adding a name that exists replaces both its type and its value, whereas global_param_set keeps
  // the type and refuses a value that does not fit it.
  globals_[std::move(name)] = GlobalParam{type, std::move(value)};
  ++globals_version_;
  return true;
}

bool RenderServer::global_param_set(std::string_view name, ShaderValue value) {
  auto it = globals_.find(name);
  if (it == globals_.end()) return false;
  if (!value_fits(it->second.type, value_type_of(value))) return false;
  if (it->second.type == ValueType::float_ && std::holds_alternative<int>(value)) {
    value = static_cast<float>(std::get<int>(value));
  }
  it->second.value = std::move(value);
  ++globals_version_;
  return true;
}

ShaderValue RenderServer::global_param(std::string_view name) const {
  auto it = globals_.find(name);
  return it == globals_.end() ? ShaderValue{} : it->second.value;
}

void RenderServer::global_param_remove(std::string_view name) {
  auto it = globals_.find(name);
  if (it == globals_.end()) return;
  globals_.erase(it);
  ++globals_version_;
}

// ---- Batches ----

BatchRecord* RenderServer::batch_rec(BatchId id) const {
  auto it = batches_.find(raw(id));
  return it == batches_.end() ? nullptr : it->second.get();
}

BatchId RenderServer::batch_create(MeshId mesh) {
  auto rec = std::make_unique<BatchRecord>();
  BatchId id{next_id()};
  rec->id = id;
  rec->mesh = mesh;
  rec->version = 1;
  batches_[raw(id)] = std::move(rec);
  return id;
}

void RenderServer::batch_set_mesh(BatchId id, MeshId mesh) {
  if (auto* b = batch_rec(id)) {
    b->mesh = mesh;
    // The higher version makes batch_bounds_held work the box out again, and touch_users queues
    // the instances drawing this batch, since their filed bounds came from the old box.
    ++b->version;
    touch_users(*b);
  }
}

void RenderServer::batch_set_count(BatchId id, int count) {
  auto* b = batch_rec(id);
  if (!b || count < 0) return;
  // Records below the old count keep their contents. Going from 2 to 5 fills records 2, 3 and 4
  // with defaults, as resize alone would leave zeros, a transform that shrinks the mesh to a
  // point. When the count falls, the loop does nothing.
  std::size_t old = b->data.size() / BatchRecord::kFloats;
  batch_bytes_ -= b->data.size() * sizeof(float);
  b->data.resize(static_cast<std::size_t>(count) * BatchRecord::kFloats);
  batch_bytes_ += b->data.size() * sizeof(float);
  for (std::size_t i = old; i < static_cast<std::size_t>(count); ++i) {
    fill_default_instance(b->data.data() + i * BatchRecord::kFloats);
  }
  b->count = count;
  ++b->version;
  touch_users(*b);
}

bool RenderServer::batch_set_buffer(BatchId id, std::span<const float> floats, int stride) {
  if (stride == BatchRecord::kFloats) return batch_set_buffer(id, floats);
  auto* b = batch_rec(id);
  if (!b) return false;
  // The short layout holds the transform only. 24 floats make 2 records, stored as 40 floats with
  // white colour and zero custom values filled in. Nothing in the batch has changed yet when a
  // wrong length is refused.
  if (stride != 12 || floats.size() % 12 != 0) {
    log::warning("render: batch buffer is neither 12 nor 20 floats per instance");
    return false;
  }
  const std::size_t n = floats.size() / 12;
  batch_bytes_ -= b->data.size() * sizeof(float);
  b->data.resize(n * BatchRecord::kFloats);
  batch_bytes_ += b->data.size() * sizeof(float);
  for (std::size_t i = 0; i < n; ++i) {
    float* out = b->data.data() + i * BatchRecord::kFloats;
    std::copy_n(floats.data() + i * 12, 12, out);
    out[12] = out[13] = out[14] = out[15] = 1.0f;
    out[16] = out[17] = out[18] = out[19] = 0.0f;
  }
  b->count = static_cast<int>(n);
  ++b->version;
  touch_users(*b);
  return true;
}

bool RenderServer::batch_set_buffer(BatchId id, std::span<const float> floats) {
  auto* b = batch_rec(id);
  if (!b) return false;
  if (floats.size() % BatchRecord::kFloats != 0) {
    log::warning("render: batch buffer is not 20 floats per instance");
    return false;
  }
  batch_bytes_ -= b->data.size() * sizeof(float);
  b->data.assign(floats.begin(), floats.end());
  batch_bytes_ += b->data.size() * sizeof(float);
  b->count = static_cast<int>(floats.size() / BatchRecord::kFloats);
  ++b->version;
  touch_users(*b);
  return true;
}

void RenderServer::batch_set_transform(BatchId id, int index, const Transform3D& t) {
  auto* b = batch_rec(id);
  if (!b || index < 0 || index >= b->count) return;
  write_row_transform(b->data.data() + static_cast<std::size_t>(index) * BatchRecord::kFloats, t);
  // Moving many records one by one does not rebuild the box each time: the version only marks it
  // as old, and the next call that needs the bounds goes over the records once.
  ++b->version;
  touch_users(*b);
}

void RenderServer::batch_set_colour(BatchId id, int index, Float4 c) {
  auto* b = batch_rec(id);
  if (!b || index < 0 || index >= b->count) return;
  float* f = b->data.data() + static_cast<std::size_t>(index) * BatchRecord::kFloats + 12;
  f[0] = c.x, f[1] = c.y, f[2] = c.z, f[3] = c.w;
  // No touch_users here or in batch_set_custom: colour and custom values do not change where the
  // batch lies, so the filed bounds of its users still hold.
  ++b->version;
}

void RenderServer::batch_set_custom(BatchId id, int index, Float4 c) {
  auto* b = batch_rec(id);
  if (!b || index < 0 || index >= b->count) return;
  float* f = b->data.data() + static_cast<std::size_t>(index) * BatchRecord::kFloats + 16;
  f[0] = c.x, f[1] = c.y, f[2] = c.z, f[3] = c.w;
  ++b->version;
}

void RenderServer::batch_set_visible_count(BatchId id, int n) {
  auto* b = batch_rec(id);
  if (!b) return;
  // Any negative number is stored as −1. The users are touched because the batch's box covers only
  // the records that are drawn, so it can grow or shrink with this number.
  b->visible = n < 0 ? -1 : n;
  ++b->version;
  touch_users(*b);
}

int RenderServer::batch_count(BatchId id) const {
  auto* b = batch_rec(id);
  return b ? b->count : 0;
}

int RenderServer::batch_visible_count(BatchId id) const {
  auto* b = batch_rec(id);
  return b ? b->visible : -1;
}

Transform3D RenderServer::batch_transform(BatchId id, int index) const {
  auto* b = batch_rec(id);
  if (!b || index < 0 || index >= b->count) return {};
  return row_transform(b->data.data() + static_cast<std::size_t>(index) * BatchRecord::kFloats);
}

Float4 RenderServer::batch_colour(BatchId id, int index) const {
  auto* b = batch_rec(id);
  if (!b || index < 0 || index >= b->count) return {};
  const float* f = b->data.data() + static_cast<std::size_t>(index) * BatchRecord::kFloats + 12;
  return {f[0], f[1], f[2], f[3]};
}

Float4 RenderServer::batch_custom(BatchId id, int index) const {
  auto* b = batch_rec(id);
  if (!b || index < 0 || index >= b->count) return {};
  const float* f = b->data.data() + static_cast<std::size_t>(index) * BatchRecord::kFloats + 16;
  return {f[0], f[1], f[2], f[3]};
}

std::span<const float> RenderServer::batch_buffer(BatchId id) const {
  auto* b = batch_rec(id);
  if (!b) return {};
  // A view into the batch's own storage, not a copy: it holds only until the batch is resized,
  // refilled or freed.
  return b->data;
}

Aabb RenderServer::batch_bounds(BatchId id) const {
  auto* b = batch_rec(id);
  if (!b) return {};
  std::lock_guard lock(resources_mutex_);
  return batch_bounds_held(b);
}

// The caller must hold resources_mutex_, as the mesh is looked up without locking; batch_bounds is
// the form that takes the lock.
Aabb RenderServer::batch_bounds_held(const BatchRecord* b) const {
  if (!b) return {};
  auto* m = mesh_find(b->mesh);
  if (!m) return {};
  // The box is kept with the version it was made from and worked out again only when the batch has
  // changed since. It is the union of the mesh's box under each drawn record's transform, so its
  // cost grows with the count. When the mesh is gone, the kept box is not used.
  if (b->bounds_version != b->version) {
    Aabb box;
    const int n = b->drawn();
    for (int i = 0; i < n; ++i) {
      box.merge(m->bounds.transformed(
          row_transform(b->data.data() + static_cast<std::size_t>(i) * BatchRecord::kFloats)));
    }
    b->bounds = box;
    b->bounds_version = b->version;
  }
  return b->bounds;
}

void RenderServer::batch_free(BatchId id) {
  auto it = batches_.find(raw(id));
  if (it == batches_.end()) return;
  batch_bytes_ -= it->second->data.size() * sizeof(float);
  touch_users(*it->second);
  batch_users_.erase(raw(id));
  batches_.erase(it);
  freed_batches_.push_back(id);
}

void RenderServer::touch_users(const BatchRecord& b) {
  auto it = batch_users_.find(raw(b.id));
  if (it == batch_users_.end()) return;
  for (InstanceId user : it->second) touch(user);
}

// The way inst.batch gets changed in this code, so that batch_users_ stays its exact reverse:
// which instances draw a given batch. touch_users depends on that list being complete.
void RenderServer::set_batch_of(InstanceRecord& inst, BatchId batch) {
  if (inst.batch == batch) return;
  if (inst.batch != BatchId::none) {
    if (auto it = batch_users_.find(raw(inst.batch)); it != batch_users_.end()) {
      std::erase(it->second, inst.id);
      if (it->second.empty()) batch_users_.erase(it);
    }
  }
  inst.batch = batch;
  // A batch that does not exist is still noted in the instance but gets no list of users, so
  // batch_users_ holds only batches that were alive when they were set.
  if (batch != BatchId::none && batches_.count(raw(batch))) batch_users_[raw(batch)].push_back(inst.id);
}

// ---- Worlds, instances, lights ----

WorldId RenderServer::world_create() {
  WorldId id{next_id()};
  worlds_[raw(id)] = Environment{};
  return id;
}

void RenderServer::world_free(WorldId id) {
  // The main world stays for as long as the server, because the main viewport and world_create's
  // first id rest on it.
  if (id == main_world_ || !worlds_.erase(raw(id))) return;
  // An instance moved into this world since the last plan is still filed under the world it
  // came from: it leaves the index wherever it stands before its record goes.
  instances_.each([&](InstanceRecord& inst) {
    if (inst.world != id) return;
    set_batch_of(inst, BatchId::none);
    grid_.remove(inst.id);
  });
  // Has to run before the records are freed: the grid's members point at them, and drop_world
  // reads each member's id to clear its place. An instance that has since moved to another world
  // loses its old place here too, but is still queued and will be filed again.
  grid_.drop_world(id);
  instances_.free_if([id](const InstanceRecord& inst) { return inst.world == id; });
  std::erase_if(lights_, [id](auto& kv) { return kv.second->world == id; });
  // The two occluder indexes hold pointers to these records, so they let go of them before the
  // next step destroys the records.
  for (auto& [k, o] : occluders_)
    if (o->world == id) forget_occluder(*o);
  std::erase_if(occluders_, [id](auto& kv) { return kv.second->world == id; });
  for (auto& [k, vp] : viewports_) {
    // The viewport outlives its world. plan_view finds no world for it and returns a plan without
    // environment, lights or items.
    if (vp->world == id) vp->world = WorldId::none;
  }
}

void RenderServer::world_set_environment(WorldId id, const Environment& env) {
  auto it = worlds_.find(raw(id));
  if (it != worlds_.end()) it->second = env;
}

const Environment* RenderServer::world_environment(WorldId id) const {
  auto it = worlds_.find(raw(id));
  return it == worlds_.end() ? nullptr : &it->second;
}

InstanceRecord* RenderServer::instance_rec(InstanceId id) const { return instances_.find(id); }

InstanceId RenderServer::instance_create(WorldId world) {
  if (!worlds_.count(raw(world))) return InstanceId::none;
  InstanceRecord* rec = instances_.make();
  if (!rec) {
    log::warning("render: no room for another instance");
    return InstanceId::none;
  }
  rec->world = world;
  // Without this the new instance would be missing from the grid, and plan_view would not come
  // across it in its usual walk.
  touch(rec->id);
  return rec->id;
}

void RenderServer::instance_set_mesh(InstanceId id, MeshId mesh) {
  if (auto* i = instance_rec(id)) {
    i->mesh = mesh;
    touch(id);
  }
}
void RenderServer::instance_set_world(InstanceId id, WorldId world) {
  // A move to an unknown world is ignored and the instance stays where it is. Otherwise the grid
  // keeps it under the old world until the next reindex().
  if (worlds_.count(static_cast<std::uint32_t>(world)) == 0) return;
  if (auto* i = instance_rec(id)) {
    i->world = world;
    touch(id);
  }
}
void RenderServer::instance_set_batch(InstanceId id, BatchId batch) {
  if (auto* i = instance_rec(id)) {
    set_batch_of(*i, batch);
    touch(id);
  }
}
void RenderServer::instance_set_material(InstanceId id, MaterialId material) {
  // No touch here, nor for visibility, layers or shadow mode: plan_view reads these from the
  // record at each plan, while the grid keeps copies only of the bounds, the batch and the range
  // end.
  if (auto* i = instance_rec(id)) i->material = material;
}
void RenderServer::instance_set_transform(InstanceId id, const Transform3D& t) {
  if (auto* i = instance_rec(id)) {
    i->transform = t;
    touch(id);
  }
}
void RenderServer::instance_set_visible(InstanceId id, bool visible) {
  if (auto* i = instance_rec(id)) i->visible = visible;
}
void RenderServer::instance_set_pose(InstanceId id, const Transform3D& t, bool visible) {
  auto* i = instance_rec(id);
  if (!i) return;
  i->visible = visible;
  // A reference to the stored transform, so the comparison has to come before the assignment
  // below. An unchanged pose ends here after visibility is set, and sparing it the refiling keeps
  // things that stand still cheap even when they are posed each frame.
  const Transform3D& was = i->transform;
  if (was.origin == t.origin && was.basis.rows[0] == t.basis.rows[0] &&
      was.basis.rows[1] == t.basis.rows[1] && was.basis.rows[2] == t.basis.rows[2])
    return;
  i->transform = t;
  touch(id);
}
void RenderServer::instance_set_layers(InstanceId id, std::uint32_t layers) {
  if (auto* i = instance_rec(id)) i->layers = layers;
}
void RenderServer::instance_set_shadow(InstanceId id, ShadowMode mode) {
  if (auto* i = instance_rec(id)) i->shadow = mode;
}
void RenderServer::instance_set_visibility_range(InstanceId id, float begin, float end) {
  if (auto* i = instance_rec(id)) {
    // Negative and NaN values become 0. For the end, 0 means no far limit, both in make_item and
    // in the grid's reach. The grid stores that reach, hence the touch.
    i->range_begin = std::max(0.0f, begin);
    i->range_end = std::max(0.0f, end);
    touch(id);
  }
}
void RenderServer::instance_set_cull_margin(InstanceId id, float margin) {
  if (auto* i = instance_rec(id)) {
    // The margin widens the bounds on all sides in world units, after the transform, so the filed
    // bounds are out of date once it changes.
    i->cull_margin = std::max(0.0f, margin);
    touch(id);
  }
}

bool RenderServer::instance_set_param(InstanceId id, std::string_view name, ShaderValue value) {
  auto* i = instance_rec(id);
  if (!i) return false;
  // An empty value removes the parameter. Unlike material_set_param, this does not compare the
  // type with the shader's uniform.
  if (std::holds_alternative<std::monostate>(value)) {
    auto it = i->params.find(name);
    if (it != i->params.end()) i->params.erase(it);
  } else {
    i->params[std::string(name)] = std::move(value);
  }
  return true;
}

ShaderValue RenderServer::instance_param(InstanceId id, std::string_view name) const {
  auto* i = instance_rec(id);
  if (!i) return {};
  auto it = i->params.find(name);
  return it == i->params.end() ? ShaderValue{} : it->second;
}

const InstanceRecord* RenderServer::instance(InstanceId id) const { return instance_rec(id); }

// The caller must hold resources_mutex_. A batch takes precedence over the instance's own mesh:
// when a batch is set but gone, the local box stays empty rather than falling back to the mesh.
Aabb RenderServer::bounds_of(const InstanceRecord& inst) const {
  Aabb local;
  if (inst.batch != BatchId::none) {
    local = batch_bounds_held(batch_rec(inst.batch));
  } else if (auto* m = mesh_find(inst.mesh)) {
    local = m->bounds;
  }
  return local.transformed(inst.transform).grown(inst.cull_margin);
}

Aabb RenderServer::instance_bounds(InstanceId id) const {
  auto* i = instance_rec(id);
  if (!i) return {};
  std::lock_guard lock(resources_mutex_);
  return bounds_of(*i);
}

void RenderServer::instance_free(InstanceId id) {
  auto* i = instance_rec(id);
  if (!i) return;
  // The batch's user list and the grid both refer to this instance, the grid by pointer, so both
  // let go before the record is freed. Its id may still wait in dirty_; reindex() skips ids that
  // no longer lead to a record.
  set_batch_of(*i, BatchId::none);
  grid_.remove(id);
  instances_.free(id);
}

LightId RenderServer::light_create(WorldId world, const Light& light) {
  if (!worlds_.count(raw(world))) return LightId::none;
  auto rec = std::make_unique<LightRecord>();
  LightId id{next_id()};
  rec->id = id;
  rec->world = world;
  rec->light = light;
  lights_[raw(id)] = std::move(rec);
  return id;
}

void RenderServer::light_set(LightId id, const Light& light) {
  auto it = lights_.find(raw(id));
  if (it != lights_.end()) it->second->light = light;
}

const Light* RenderServer::light(LightId id) const {
  auto it = lights_.find(raw(id));
  return it == lights_.end() ? nullptr : &it->second->light;
}

void RenderServer::light_free(LightId id) { lights_.erase(raw(id)); }

// ---- Occluders ----

OccluderId RenderServer::occluder_create(WorldId world, const Transform3D& t, Vec3 size) {
  if (!worlds_.count(raw(world))) return OccluderId::none;
  // A size of zero on one axis would make a box without thickness or volume, and one that is not
  // finite would spoil the tests in occluded(), so both are refused.
  if (!std::isfinite(size.x) || !std::isfinite(size.y) || !std::isfinite(size.z) || size.x <= 0 ||
      size.y <= 0 || size.z <= 0) {
    log::warning("render: an occluder needs a finite size above zero");
    return OccluderId::none;
  }
  auto rec = std::make_unique<OccluderRecord>();
  OccluderId id{next_id()};
  rec->id = id;
  rec->world = world;
  rec->transform = t;
  rec->size = size;
  // The inverse takes points into the box's own space, where it is centred on the origin and lined
  // up with the axes, as segment_meets_box expects. The record pointer stays good when the
  // unique_ptr moves into occluders_ below, since only the ownership moves.
  ShieldBox box{rec.get(), t.affine_inverse(), size * 0.5f};
  Aabb local;
  local.expand(box.half * -1.0f);
  local.expand(box.half);
  // Indexed by its world box and weighted by its largest face: a wall of 4 × 3 × 0.5 has faces of
  // 12, 1.5 and 2, so it weighs 12.
  boxes_.add(raw(world), raw(id), box, local.transformed(t),
             std::max({size.x * size.y, size.y * size.z, size.z * size.x}));
  occluders_[raw(id)] = std::move(rec);
  return id;
}

OccluderId RenderServer::occluder_create_triangles(WorldId world, const Transform3D& t,
                                                   std::span<const Vec3> points,
                                                   std::span<const std::uint32_t> corners) {
  if (!worlds_.count(raw(world))) return OccluderId::none;
  if (corners.size() < 3 || corners.size() % 3 != 0) {
    log::warning("render: a triangle occluder needs whole triangles");
    return OccluderId::none;
  }
  auto rec = std::make_unique<OccluderRecord>();
  rec->triangles.reserve(corners.size());
  for (std::uint32_t c : corners) {
    if (c >= points.size() || !points[c].is_finite()) {
      log::warning("render: a triangle occluder's corner is out of range or not finite");
      return OccluderId::none;
    }
    // The corners are stored in world space, so the segment tests need no transform. An index out
    // of range or a point that is not finite refuses the whole occluder, and the half-built record
    // goes with its unique_ptr.
    const Vec3 p = t.xform(points[c]);
    rec->triangles.push_back(p);
    rec->triangle_bounds.expand(p);
  }
  // The grid: about two triangles a cell at most sizes, at most 32 × 32 cells.
  const std::size_t tris = rec->triangles.size() / 3;
  // 200 triangles give √100 = 10, a grid of 10 × 10 cells. One or two triangles give a single
  // cell, and from 2048 on the side stays at 32.
  rec->grid = int(std::clamp(std::sqrt(double(tris) / 2), 1.0, 32.0));
  rec->cells.assign(std::size_t(rec->grid) * std::size_t(rec->grid), {});
  // Each cell's highest point starts at minus infinity, so a cell without triangles lies below any
  // segment and is passed by at once.
  rec->cell_top.assign(rec->cells.size(), -std::numeric_limits<float>::infinity());
  const Aabb& b = rec->triangle_bounds;
  // A wall lined up with an axis has no width on the other one; the lower limit keeps the
  // divisions by the cell's size defined.
  const float cw = std::max(b.max.x - b.min.x, 1e-3f) / float(rec->grid);
  const float cd = std::max(b.max.z - b.min.z, 1e-3f) / float(rec->grid);
  auto cell = [&](float v, float lo, float w) {
    // The far edge of the bounds falls just past the last cell and is pulled back into it: with 10
    // cells 2 units wide, an offset of 20 gives 10, which becomes 9.
    return int(std::clamp(std::floor(double(v - lo) / w), 0.0, double(rec->grid - 1)));
  };
  for (std::size_t k = 0; k < tris; ++k) {
    const Vec3 p = rec->triangles[k * 3], q = rec->triangles[k * 3 + 1], r = rec->triangles[k * 3 + 2];
    // A triangle goes into all cells that its rectangle on the ground plan touches, even those it
    // only passes near. That costs some extra tests but leaves out no cell the triangle really
    // crosses.
    const int x0 = cell(std::min({p.x, q.x, r.x}), b.min.x, cw),
              x1 = cell(std::max({p.x, q.x, r.x}), b.min.x, cw);
    const int z0 = cell(std::min({p.z, q.z, r.z}), b.min.z, cd),
              z1 = cell(std::max({p.z, q.z, r.z}), b.min.z, cd);
    for (int z = z0; z <= z1; ++z)
      for (int x = x0; x <= x1; ++x) {
        const std::size_t c = std::size_t(z * rec->grid + x);
        rec->cells[c].push_back(std::uint32_t(k));
        rec->cell_top[c] = std::max({rec->cell_top[c], p.y, q.y, r.y});
      }
  }
  OccluderId id{next_id()};
  rec->id = id;
  rec->world = world;
  rec->transform = t;
  rec->size = rec->triangle_bounds.size();
  const Vec3 extent = rec->triangle_bounds.size();
  // Weighted by the area on the ground plan, with each side counted as at least 1, so that an
  // upright surface with next to no plan area still has some weight.
  surfaces_.add(raw(world), raw(id), rec.get(), rec->triangle_bounds,
                std::max(extent.x, 1.0f) * std::max(extent.z, 1.0f));
  occluders_[raw(id)] = std::move(rec);
  return id;
}

void RenderServer::occluder_set_visible(OccluderId id, bool visible) {
  auto it = occluders_.find(raw(id));
  if (it != occluders_.end()) it->second->visible = visible;
}

const OccluderRecord* RenderServer::occluder(OccluderId id) const {
  auto it = occluders_.find(raw(id));
  return it == occluders_.end() ? nullptr : it->second.get();
}

void RenderServer::occluder_free(OccluderId id) {
  auto it = occluders_.find(raw(id));
  if (it == occluders_.end()) return;
  forget_occluder(*it->second);
  occluders_.erase(it);
}

// An occluder stands in one of the two indexes, boxes or triangle surfaces, and both are asked to
// drop its id. This has to happen while the record still exists, as the indexes hold pointers to
// it.
void RenderServer::forget_occluder(const OccluderRecord& o) {
  boxes_.remove(raw(o.id));
  surfaces_.remove(raw(o.id));
}

// The occluders that can hide something from the eye this frame: visible, not around the eye,
// in view; only the largest as seen from the eye, so the cost per frame stays bounded.
std::vector<RenderServer::Shield> RenderServer::shields_for(
    Vec3 eye, WorldId world, const std::function<bool(const Aabb&)>& in_view) const {
  std::vector<Shield> out;
  const auto found = boxes_.heaviest(raw(world), eye, kMaxShields, 0.01f, in_view, [&](const auto& m, float) {
    const ShieldBox& box = m.value;
    // The eye in the box's own space, where being inside is one comparison for each axis. A box
    // around the eye would lie across the segment to everything, so it may not act as a shield.
    const Vec3 e = box.inverse.xform(eye), h = box.half;
    return box.rec->visible && !(std::fabs(e.x) <= h.x && std::fabs(e.y) <= h.y && std::fabs(e.z) <= h.z);
  });
  for (const auto& [weight, m] : found)
    out.push_back(Shield{m->value.inverse, m->value.half, m->value.inverse.xform(eye), weight});
  return out;
}

// Wholly behind one occluder: the segment from the eye to every corner of the bounds passes
// through it. The occluder is convex, so then every point of the bounds is seen through it.
bool RenderServer::occluded(const Aabb& bounds, const std::vector<Shield>& shields) {
  for (const Shield& sh : shields) {
    bool all = true;
    for (int c = 0; c < 8 && all; ++c) {
      // The three low bits of c choose max or min on x, y and z: c = 5 is binary 101, so max x,
      // min y and max z. The loop ends at the first corner that is not covered.
      const Vec3 corner{c & 1 ? bounds.max.x : bounds.min.x, c & 2 ? bounds.max.y : bounds.min.y,
                        c & 4 ? bounds.max.z : bounds.min.z};
      all = segment_meets_box(sh.eye, sh.inverse.xform(corner), sh.half);
    }
    if (all) return true;
  }
  return false;
}

std::vector<const OccluderRecord*> RenderServer::surfaces_for(
    Vec3 eye, WorldId world, const std::function<bool(const Aabb&)>& in_view) const {
  const auto found = surfaces_.heaviest(raw(world), eye, kMaxSurfaces, 1.0f, in_view,
                                        [](const auto& m, float) { return m.value->visible; });
  std::vector<const OccluderRecord*> out;
  for (const auto& f : found) out.push_back(f.second->value);
  return out;
}

namespace {

// Whether the segment from a to b crosses the triangle (p, q, r), ends excluded.
bool segment_meets_triangle(Vec3 a, Vec3 b, Vec3 p, Vec3 q, Vec3 r) {
  // Solves a + t·d = p + u·e1 + v·e2. For a segment from (0.25, 1, 0.25) to (0.25, −1, 0.25) and
  // the triangle (0,0,0), (1,0,0), (0,0,1), det is −2, u and v are 0.25 and t is 0.5: it crosses
  // halfway.
  const Vec3 d = b - a;
  const Vec3 e1 = q - p, e2 = r - p;
  const Vec3 h = d.cross(e2);
  const float det = e1.dot(h);
  // The segment runs along the triangle's plane or the triangle has no area. Counting that as a
  // miss can only leave something drawn that might have been hidden.
  if (std::fabs(det) < 1e-9f) return false;
  const float inv = 1.0f / det;
  const Vec3 s = a - p;
  const float u = s.dot(h) * inv;
  if (u < 0 || u > 1) return false;
  const Vec3 qv = s.cross(e1);
  const float v = d.dot(qv) * inv;
  if (v < 0 || u + v > 1) return false;
  const float t = e2.dot(qv) * inv;
  // The ends do not count, so a surface does not hide a corner that lies exactly on it.
  return t > 0 && t < 1;
}

// Clips the segment's parameter range [t0, t1] to the slabs lo..hi on each of N axes; false
// when nothing of the segment is left inside.
template <int N>
bool clip_slabs(const float (&from)[N], const float (&to)[N], const float (&lo)[N], const float (&hi)[N],
                float& t0, float& t1) {
  // Narrows the range the caller passes in, so t0 and t1 must hold a starting range such as 0 and
  // 1. Going from 0 to 10 through a slab of 2 .. 5 leaves 0.2 .. 0.5. When false is returned they
  // may already be partly narrowed and mean nothing.
  for (int k = 0; k < N; ++k) {
    const float d = to[k] - from[k];
    if (std::fabs(d) < 1e-12f) {
      if (from[k] < lo[k] || from[k] > hi[k]) return false;
      continue;
    }
    float u0 = (lo[k] - from[k]) / d, u1 = (hi[k] - from[k]) / d;
    if (u0 > u1) std::swap(u0, u1);
    t0 = std::max(t0, u0);
    t1 = std::min(t1, u1);
    if (t0 > t1) return false;
  }
  return true;
}

// Whether the segment from a to b can reach the box at all (slab test).
bool segment_meets_aabb(Vec3 a, Vec3 b, const Aabb& box) {
  float t0 = 0, t1 = 1;
  const float from[3] = {a.x, a.y, a.z}, to[3] = {b.x, b.y, b.z};
  const float lo[3] = {box.min.x, box.min.y, box.min.z}, hi[3] = {box.max.x, box.max.y, box.max.z};
  return clip_slabs(from, to, lo, hi, t0, t1);
}

// Whether the segment from a to b crosses one of the surface's triangles: the cells its ground
// plan passes are sampled a cell apart; a cell only grazed may be passed over, which can only
// leave something drawn that was hidden, never hide something seen.
bool segment_meets_surface(Vec3 a, Vec3 b, const OccluderRecord& o) {
  const Aabb& box = o.triangle_bounds;
  if (std::min(a.y, b.y) > box.max.y) return false;  // passes over the whole surface
  const int g = o.grid;
  // Must give the same cell size as occluder_create_triangles, lower limit included, or the
  // samples below would read cells other than the ones the triangles were filed in.
  const float cw = std::max(box.max.x - box.min.x, 1e-3f) / float(g);
  const float cd = std::max(box.max.z - box.min.z, 1e-3f) / float(g);
  // The part of the segment over the bounds' ground plan.
  float t0 = 0, t1 = 1;
  const float from[2] = {a.x, a.z}, to[2] = {b.x, b.z};
  const float lo[2] = {box.min.x, box.min.z}, hi[2] = {box.max.x, box.max.z};
  if (!clip_slabs(from, to, lo, hi, t0, t1)) return false;
  // Over the surface's ground plan the segment stays above its highest point: no crossing.
  if (std::min(a.y + (b.y - a.y) * t0, a.y + (b.y - a.y) * t1) > box.max.y) return false;
  const float span = std::hypot((b.x - a.x) * (t1 - t0), (b.z - a.z) * (t1 - t0));
  // One step for each length of the shorter cell side: a span of 10 over cells of 2 × 3 takes 5
  // steps, so 6 samples. The upper limit of 4·g bounds the work when cells are much narrower one
  // way than the other.
  const int steps = std::clamp(int(std::ceil(span / std::min(cw, cd))), 1, 4 * g);
  // The cell looked at last, so that neighbouring samples falling into the same one do not test
  // its triangles twice.
  int last = -1;
  for (int s = 0; s <= steps; ++s) {
    const float t = t0 + (t1 - t0) * float(s) / float(steps);
    const float x = a.x + (b.x - a.x) * t, z = a.z + (b.z - a.z) * t;
    const int cx = int(std::clamp(std::floor((x - box.min.x) / cw), 0.0f, float(g - 1)));
    const int cz = int(std::clamp(std::floor((z - box.min.z) / cd), 0.0f, float(g - 1)));
    const int c = cz * g + cx;
    if (c == last) continue;
    last = c;
    // A segment that stays above everything in the cell (over a step either side) meets nothing there.
    const float dt = (t1 - t0) / float(steps);
    // Height changes evenly along the segment, so the lower of the two ends of this stretch is its
    // lowest point.
    const float y_lo =
        std::min(a.y + (b.y - a.y) * std::max(t - dt, 0.0f), a.y + (b.y - a.y) * std::min(t + dt, 1.0f));
    if (y_lo > o.cell_top[std::size_t(c)]) continue;
    // The whole segment is tested against each triangle, not just the part within the cell, so a
    // crossing is found wherever along the segment it lies.
    for (std::uint32_t k : o.cells[std::size_t(c)])
      if (segment_meets_triangle(a, b, o.triangles[k * 3], o.triangles[k * 3 + 1], o.triangles[k * 3 + 2]))
        return true;
  }
  return false;
}

}  // namespace

bool RenderServer::behind_surface(const Aabb& bounds, Vec3 eye,
                                  const std::vector<const OccluderRecord*>& surfaces) {
  const float near = distance_to_box(eye, bounds);
  for (const OccluderRecord* o : surfaces) {
    // Nothing nearer the eye than the whole surface can lie behind it.
    if (near <= distance_to_box(eye, o->triangle_bounds)) continue;
    bool all = true;
    for (int c = 0; c < 8 && all; ++c) {
      const Vec3 corner{c & 1 ? bounds.max.x : bounds.min.x, c & 2 ? bounds.max.y : bounds.min.y,
                        c & 4 ? bounds.max.z : bounds.min.z};
      // A cheap first test: a corner whose segment misses the surface's box cannot be covered by
      // it, which settles this surface without walking its cells.
      if (!segment_meets_aabb(eye, corner, o->triangle_bounds)) {
        all = false;
        break;
      }
      all = segment_meets_surface(eye, corner, *o);
    }
    if (all) return true;
  }
  return false;
}

// ---- Viewports ----

ViewportRecord* RenderServer::viewport_rec(ViewportId id) const {
  auto it = viewports_.find(raw(id));
  return it == viewports_.end() ? nullptr : it->second.get();
}

ViewportId RenderServer::viewport_create(int width, int height, WorldId world) {
  auto rec = std::make_unique<ViewportRecord>();
  ViewportId id{next_id()};
  rec->id = id;
  rec->world = world;
  // A size of zero is allowed; draw() simply passes such a viewport by until it gets a size.
  rec->width = std::clamp(width, 0, kMaxSide);
  rec->height = std::clamp(height, 0, kMaxSide);
  viewports_[raw(id)] = std::move(rec);
  // draw() plans the viewports in the order of this list, with the main one moved to the end.
  viewport_order_.push_back(id);
  return id;
}

void RenderServer::viewport_set_size(ViewportId id, int width, int height) {
  if (auto* v = viewport_rec(id)) {
    v->width = std::clamp(width, 0, kMaxSide);
    v->height = std::clamp(height, 0, kMaxSide);
  }
}

void RenderServer::viewport_set_world(ViewportId id, WorldId world) {
  if (auto* v = viewport_rec(id)) v->world = world;
}

void RenderServer::viewport_set_camera(ViewportId id, const Camera& camera) {
  if (auto* v = viewport_rec(id)) v->camera = camera;
}

const Camera* RenderServer::viewport_camera(ViewportId id) const {
  auto* v = viewport_rec(id);
  return v ? &v->camera : nullptr;
}

void RenderServer::viewport_set_render_scale(ViewportId id, float scale) {
  // A scale that is not finite becomes 1, as clamping does not deal with NaN. At the lower limit
  // of 0.25, a width of 1280 is rendered at 320.
  if (auto* v = viewport_rec(id)) v->scale = std::isfinite(scale) ? std::clamp(scale, 0.25f, 2.0f) : 1.0f;
}

float RenderServer::viewport_render_scale(ViewportId id) const {
  const auto* v = viewport_rec(id);
  return v ? v->scale : 1.0f;
}

void RenderServer::viewport_set_transparent(ViewportId id, bool transparent) {
  if (auto* v = viewport_rec(id)) v->transparent = transparent;
}

void RenderServer::viewport_set_panorama(ViewportId id, bool on) {
  if (auto* v = viewport_rec(id)) v->panorama = on;
}

void RenderServer::viewport_set_hdr(ViewportId id, bool on) {
  auto* v = viewport_rec(id);
  if (!v || v->main) return;
  v->hdr = on;
  // If the viewport's texture exists already, its format is brought in line below; if not,
  // viewport_texture picks the format from the flag when it makes the record.
  if (v->texture == TextureId::none) return;
  std::lock_guard lock(resources_mutex_);
  auto it = textures_.find(raw(v->texture));
  if (it != textures_.end()) it->second->data.format = on ? TextureFormat::rgba16f : TextureFormat::rgba8;
}

bool RenderServer::viewport_hdr(ViewportId id) const {
  const auto* v = viewport_rec(id);
  return v && v->hdr;
}

void RenderServer::viewport_set_quality(ViewportId id, const ViewQuality& quality) {
  if (auto* v = viewport_rec(id)) v->quality = quality;
}

ViewQuality RenderServer::viewport_quality(ViewportId id) const {
  const auto* v = viewport_rec(id);
  return v ? v->quality : ViewQuality{};
}

std::vector<std::uint8_t> RenderServer::texture_row(TextureId id, int row) const {
  std::lock_guard lock(resources_mutex_);
  auto it = textures_.find(raw(id));
  if (it == textures_.end()) return {};
  const TextureData& d = it->second->data;
  // Only plain 2D pictures of four bytes a pixel can be cut into rows this way. A viewport's
  // texture has no levels here, so it answers an empty row.
  if (d.format != TextureFormat::rgba8 || d.type != TextureType::k2d || d.levels.empty() || row < 0 ||
      row >= d.height)
    return {};
  const std::size_t stride = std::size_t(d.width) * 4;
  const auto& bytes = d.levels.front();
  if (bytes.size() < stride * std::size_t(row + 1)) return {};
  // Taken from the first, full-size level: for a width of 256 a row is 1024 bytes, so row 2 is
  // bytes 2048 up to 3072.
  return {bytes.begin() + std::ptrdiff_t(stride * row), bytes.begin() + std::ptrdiff_t(stride * (row + 1))};
}

void RenderServer::viewport_set_occlusion_culling(ViewportId id, bool on) {
  if (auto* v = viewport_rec(id)) v->occlusion_culling = on;
}

bool RenderServer::viewport_occlusion_culling(ViewportId id) const {
  auto* v = viewport_rec(id);
  return v && v->occlusion_culling;
}

void RenderServer::viewport_set_active(ViewportId id, bool active) {
  if (auto* v = viewport_rec(id)) v->active = active;
}

Float2 RenderServer::viewport_size(ViewportId id) const {
  auto* v = viewport_rec(id);
  return v ? Float2{static_cast<float>(v->width), static_cast<float>(v->height)} : Float2{};
}

TextureId RenderServer::viewport_texture(ViewportId id) {
  auto* v = viewport_rec(id);
  if (!v) return TextureId::none;
  // The texture is made at the first request, and later calls answer the same id until it is
  // freed.
  if (v->texture != TextureId::none) return v->texture;
  auto rec = std::make_unique<TextureRecord>();
  TextureId tid{next_id()};
  rec->id = tid;
  // Marks the record as the picture of a viewport: texture_update refuses it, and texture_free
  // clears the viewport's link to it. It holds a size but no pixel data.
  rec->viewport = id;
  rec->data.width = std::max(1, v->width);
  rec->data.height = std::max(1, v->height);
  if (v->hdr) rec->data.format = TextureFormat::rgba16f;
  rec->version = 1;
  {
    std::lock_guard lock(resources_mutex_);
    textures_[raw(tid)] = std::move(rec);
  }
  v->texture = tid;
  return tid;
}

void RenderServer::viewport_free(ViewportId id) {
  if (id == main_viewport_) return;
  auto* v = viewport_rec(id);
  if (!v) return;
  // Copied out first, because erasing the viewport destroys the record that v points to.
  TextureId tex = v->texture;
  viewports_.erase(raw(id));
  std::erase(viewport_order_, id);
  freed_viewports_.push_back(id);
  if (tex != TextureId::none) texture_free(tex);
}

// ---- Frames ----

const MaterialRecord* RenderServer::Looks::material(MaterialId id, const ShaderRecord*& shader) {
  // Remembers the last answer, so a run of instances sharing a material costs one look-up of
  // material and shader. The pointers are kept without any check for changes, so a Looks must not
  // outlive the plan it was made for. The second test covers the first call, when id may equal the
  // starting value of last.
  if (id != last || !last_material) {
    last = id;
    last_material = server.material_rec(id);
    if (!last_material) last_material = server.material_rec(server.default_material_);
    last_shader = server.shader_rec(last_material->shader);
    if (!last_shader) last_shader = server.shader_rec(server.default_shader_);
  }
  shader = last_shader;
  return last_material;
}

bool RenderServer::make_item(const InstanceRecord& inst, const Aabb& bounds, const BatchRecord* batch,
                             const Camera& camera, float view_height, float lod_threshold, Looks& looks,
                             DrawItem& out) const {
  // The caller uses one item for the whole walk, so it is reset here; otherwise the batch or level
  // of detail of the instance before could stay in it.
  out = DrawItem{};
  out.instance = &inst;
  if (inst.batch != BatchId::none) {
    out.batch = batch;
    if (!out.batch) return false;
    out.instances = out.batch->drawn();
    if (out.instances <= 0) return false;
    // mesh_find needs resources_mutex_ held, so make_item has to be called under that lock.
    out.mesh = mesh_find(out.batch->mesh);
  } else {
    out.mesh = mesh_find(inst.mesh);
  }
  if (!out.mesh || out.mesh->arrays.positions.empty()) return false;
  out.material = looks.material(inst.material, out.shader);
  if (!out.shader->info.ok() || out.shader->info.kind != ShaderKind::spatial) return false;
  out.bounds = bounds;
  if (!out.bounds.valid) return false;

  const Vec3 eye = camera.position();
  out.distance = eye.distance_to(out.bounds.centre());
  // The start of the range is included and its end is not. Two instances in the same place with
  // ranges 0 to 50 and 50 to 100 thus hand over at exactly 50, with neither a gap nor both drawn.
  if (out.distance < inst.range_begin) return false;
  if (inst.range_end > 0 && out.distance >= inst.range_end) return false;

  const auto& lods = out.mesh->arrays.lods;
  if (!lods.empty() && picture_ != FULL_DETAIL) {
    float near = distance_to_box(eye, out.bounds);
    float px_per_unit;
    if (camera.projection == Projection::orthographic) {
      px_per_unit = view_height / std::max(camera.size, 1e-6f);
    } else {
      // Half the field of view in radians. At 90°, with a view 1080 pixels high and the box 10
      // units away, one unit covers 540 / (1 × 10) = 54 pixels.
      float t = std::tan(camera.fov * 3.14159265f / 360.0f);
      // With the eye inside the box the scale is infinite, so no level passes the test below and
      // the full mesh is kept.
      px_per_unit = near > 0 ? view_height * 0.5f / (t * near) : INFINITY;
    }
    // Searched from the back, taking the first level whose threshold in pixels is under the limit.
    // At 54 pixels a unit, thresholds of 0.01 and 0.05 come to 0.54 and 2.7; with a limit of 1 the
    // second fails and level 0 is taken. If none passes, out.lod keeps its default.
    for (int i = static_cast<int>(lods.size()) - 1; i >= 0; --i) {
      if (lods[i].threshold * px_per_unit < lod_threshold) {
        out.lod = i;
        break;
      }
    }
  }
  return true;
}

ViewPlan RenderServer::plan_view(ViewportId id, bool every) const {
  ViewPlan plan;
  const ViewportRecord* vp = viewport_rec(id);
  if (!vp) return plan;
  plan.viewport = vp;
  plan.width = vp->width;
  plan.height = vp->height;
  // The scaled size is rounded and kept at 1 or more: 1280 at a scale of 0.5 gives 640.
  plan.render_width = std::max(1, static_cast<int>(std::lround(vp->width * vp->scale)));
  plan.render_height = std::max(1, static_cast<int>(std::lround(vp->height * vp->scale)));
  plan.camera = vp->camera;
  auto wit = worlds_.find(raw(vp->world));
  // Without a world the plan still carries its sizes and camera, but its environment stays unset
  // and it has no items.
  if (wit == worlds_.end()) return plan;
  plan.environment = &wit->second;
  const Environment& env = wit->second;
  if (env.background == Background::sky) {
    if (auto* m = material_rec(env.sky)) {
      auto* s = shader_rec(m->shader);
      // There is no fallback here as there is for instances: a sky whose shader is missing, does
      // not parse or is of another kind is left out of the plan.
      if (s && s->info.ok() && s->info.kind == ShaderKind::sky) {
        plan.sky_material = m;
        plan.sky_shader = s;
      }
    }
  }

  const Camera& cam = vp->camera;
  // Taken from the viewport's own size rather than the scaled one, so rounding of the render size
  // does not stretch the picture.
  const float aspect = plan.render_height > 0 ? static_cast<float>(plan.width) / plan.height : 1.0f;
  const Frustum frustum = Frustum::from(cam.projection_matrix(aspect) * cam.view_matrix());
  const Vec3 eye = cam.position();
  // A panorama sees every way: what lies within the camera's far distance.
  const bool round = vp->panorama;
  // The box of the view's volume: the planes alone let through some boxes that lie off beyond
  // the volume's edges, and the box both leaves those out and tells the spatial index how far
  // to look.
  const Aabb volume = round
                          ? Aabb{eye - Vec3{cam.far, cam.far, cam.far}, eye + Vec3{cam.far, cam.far, cam.far},
                                 std::isfinite(cam.far) && cam.far >= 0}
                          : volume_of(cam, aspect);
  // The box test comes first because it is cheap and is tighter than the planes at the volume's
  // edges. What passes is then tested against the planes, or for a panorama against a ball of the
  // far distance round the eye.
  auto in_view = [&](const Aabb& b) {
    if (volume.valid && !overlaps(volume, b)) return false;
    return round ? b.valid && distance_to_box(eye, b) <= cam.far : frustum.intersects(b);
  };

  // Lights of the world, then which of them cast shadows.
  for (auto& [k, l] : lights_) {
    if (l->world != vp->world || !l->light.visible || l->light.energy == 0) continue;
    if (!(l->light.layers & cam.cull_mask)) continue;
    // A lamp is kept only if the box around its range is in view. A directional light has no place
    // or range, so it is not tested.
    if (l->light.type != LightType::directional) {
      Aabb reach;
      reach.expand(l->light.transform.origin);
      if (!in_view(reach.grown(l->light.range))) continue;
    }
    plan.lights.push_back(l.get());
  }
  std::sort(plan.lights.begin(), plan.lights.end(), [&](const LightRecord* a, const LightRecord* b) {
    bool da = a->light.type == LightType::directional, db = b->light.type == LightType::directional;
    if (da != db) return da;
    // The shadowed sun comes first: its split maps belong to the first light.
    bool sa = da && a->light.shadows, sb = db && b->light.shadows;
    if (sa != sb) return sa;
    float ea = eye.distance_to(a->light.transform.origin), eb = eye.distance_to(b->light.transform.origin);
    if (ea != eb) return ea < eb;
    // The id settles ties, so lights at equal distance keep the same order from frame to frame and
    // do not trade shadows.
    return raw(a->id) < raw(b->id);
  });
  bool sun_shadow = false;
  int local_shadows = 0;
  for (const LightRecord* l : plan.lights) {
    // The list is sorted, so the first light that qualifies gets the shadow: one directional
    // light, then the nearest lamps up to the limit. The others still light the view, only without
    // a shadow. Panoramas get no shadow maps at all.
    if (!l->light.shadows || round) continue;
    if (l->light.type == LightType::directional) {
      if (sun_shadow) continue;
      sun_shadow = true;
    } else {
      if (local_shadows >= kMaxShadowedLocalLights) continue;
      ++local_shadows;
    }
    plan.shadows.push_back(ShadowPlan{l, {}});
  }
  // Where each shadow map reaches: a ball round the eye (the sun's) or round the lamp.
  struct Cast {
    Vec3 centre;
    float radius;
  };
  // Runs in step with plan.shadows: casts[k] is the reach of plan.shadows[k], and consider()
  // depends on the two matching.
  std::vector<Cast> casts;
  for (const ShadowPlan& sp : plan.shadows) {
    const Light& l = sp.light->light;
    casts.push_back(l.type == LightType::directional ? Cast{eye, l.shadow_max_distance}
                                                     : Cast{l.transform.origin, l.range});
  }
  auto casts_into = [&](const Aabb& b) {
    for (const Cast& c : casts)
      if (distance_to_box(c.centre, b) <= c.radius) return true;
    return false;
  };

  const float view_height = static_cast<float>(plan.render_height);
  // Each view has its own mesh detail. A panorama's quarters are square 90° views, whatever the
  // camera's own field of view says.
  const float lod_threshold = std::isfinite(vp->quality.lod_threshold) && vp->quality.lod_threshold > 0
                                  ? vp->quality.lod_threshold
                                  : 1.0f;
  // A copy used only by make_item, for distances and the level of detail; culling goes on with the
  // viewport's own camera.
  Camera lod_camera = cam;
  if (round) {
    lod_camera.projection = Projection::perspective;
    lod_camera.fov = 90;
  }
  DrawItem item;
  Looks looks{*this};
  const std::vector<Shield> shields =
      vp->occlusion_culling && !round && !occluders_.empty()
          ? shields_for(eye, vp->world, [&](const Aabb& b) { return frustum.intersects(b); })
          : std::vector<Shield>{};
  const std::vector<const OccluderRecord*> surfaces =
      vp->occlusion_culling && !round && !occluders_.empty()
          ? surfaces_for(eye, vp->world, [&](const Aabb& b) { return frustum.intersects(b); })
          : std::vector<const OccluderRecord*>{};
  // `seen`: whether the bounds are in view, when the caller knows already (else −1).
  auto consider = [&](const InstanceRecord& inst, const Aabb& bounds, const BatchRecord* batch, int seen) {
    // Needed for the walk over every instance, which is not limited to one world.
    if (inst.world != vp->world || !inst.visible) return;
    ++plan.considered;
    if (!make_item(inst, bounds, batch, lod_camera, view_height, lod_threshold, looks, item)) return;
    // The cheap tests come first and the occluder tests last. An item that fails here is not given
    // up, because something out of sight or hidden can still throw a shadow into the view.
    if (inst.shadow != ShadowMode::only && (inst.layers & cam.cull_mask) &&
        (seen >= 0 ? seen == 1 : in_view(item.bounds)) &&
        !(!shields.empty() && occluded(item.bounds, shields)) &&
        !(!surfaces.empty() && behind_surface(item.bounds, eye, surfaces))) {
      (item.shader->info.transparent() ? plan.transparent : plan.opaque).push_back(item);
    }
    if (inst.shadow == ShadowMode::off) return;
    for (std::size_t k = 0; k < plan.shadows.size(); ++k) {
      ShadowPlan& sp = plan.shadows[k];
      if (!(inst.layers & sp.light->light.cull_mask)) continue;
      // Transparent surfaces cast no shadow unless drawn as shadows only.
      if (item.shader->info.transparent() && inst.shadow != ShadowMode::only) continue;
      // Written so that bounds that are not finite cast nothing.
      if (!(distance_to_box(casts[k].centre, item.bounds) <= casts[k].radius)) continue;
      sp.casters.push_back(item);
    }
  };
  // Meshes may be made on other threads meanwhile: the table is held once for the whole walk
  // rather than at every item's look-up.
  std::unique_lock resources(resources_mutex_, std::defer_lock);
  if (every) {
    resources.lock();
    instances_.each(
        [&](const InstanceRecord& inst) { consider(inst, bounds_of(inst), batch_rec(inst.batch), -1); });
  } else {
    // Has to come before the lock on the next line, because reindex() takes resources_mutex_
    // itself. After draw() has filed everything, this call returns at once unless something was
    // touched since.
    reindex();
    resources.lock();
    // A square is looked into when the eye is within reach of one of its members' centres (an
    // instance is drawn and casts only within its visibility range) and its bounds are in view
    // or near enough to cast into a shadow map. Both tests hold for the union whenever they hold
    // for one member.
    auto open = [&](const RenderGrid::Cell& cell) {
      const float near = distance_to_box(eye, cell.centres);
      if (near >= cell.reach) return -1.0f;
      return in_view(cell.bounds) || casts_into(cell.bounds) ? near : -1.0f;
    };
    RenderGrid::Area area;
    if (volume.valid) {
      area.merge(volume);
    } else {
      area.empty = false;  // unbounded
    }
    // Adds the square around each shadow ball: an eye at x = 50 with a shadow distance of 100
    // widens the area to −50 .. 150. Where the area is already unbounded, the merge leaves the
    // infinite sides as they are.
    for (const Cast& c : casts) {
      const Vec3 r{c.radius, c.radius, c.radius};
      area.merge(Aabb{c.centre - r, c.centre + r, true});
    }
    // A member whose filed bounds are neither in view nor near enough to cast is passed by from
    // the index's own copy of its bounds, without reading its record.
    grid_.each(vp->world, area, open, [&](const RenderGrid::Member& m) {
      // There are no bounds to test here. The instance is still counted as considered, and
      // make_item then turns it down.
      if (!m.bounds.valid) return consider(*m.inst, m.bounds, m.batch, -1);
      const bool seen = in_view(m.bounds);
      if (seen || casts_into(m.bounds)) consider(*m.inst, m.bounds, m.batch, seen ? 1 : 0);
    });
  }
  resources.unlock();
  // The sorting needs no table, so the lock has already been released for threads waiting to add
  // resources.
  DrawOrder::opaque(plan.opaque);
  DrawOrder::blended(plan.transparent);
  return plan;
}

void RenderServer::touch(InstanceId id) {
  // Repeats are not filtered out, as filing the same instance twice gives the same result. With
  // 1000 instances the list is filed once it passes 3024 entries. That filing takes
  // resources_mutex_, so touch() must not be called with the lock held.
  dirty_.push_back(id);
  // Changes without a frame between them (no viewport drawn) must not pile up without bound:
  // past the bound they are filed now. The list also holds instances freed since, so sorting
  // out repeats alone would leave it over the bound and sort it again at every change.
  if (dirty_.size() > 2 * instances_.size() + 1024) reindex();
}

// Const so that plan_view can call it. It brings the index up to date with the records, and does
// not change what any instance looks like from outside.
void RenderServer::reindex() const {
  if (dirty_.empty()) return;
  std::lock_guard lock(resources_mutex_);
  for (InstanceId id : dirty_)
    if (InstanceRecord* inst = instance_rec(id)) grid_.place(*inst, bounds_of(*inst), batch_rec(inst->batch));
  dirty_.clear();
}

void RenderServer::refresh_memory() {
  std::lock_guard lock(resources_mutex_);
  stats_.mesh_bytes = mesh_bytes_;
  stats_.texture_bytes = texture_bytes_;
  // Viewport textures hold no pixels here, so the running total leaves them out and they are added
  // by size: 1280 × 720 × 4 = 3686400 bytes. The cast makes the multiplication 64 bits wide.
  for (auto& [k, v] : viewports_) {
    if (v->texture != TextureId::none)
      stats_.texture_bytes += static_cast<std::uint64_t>(v->width) * v->height * 4;
  }
  stats_.meshes = static_cast<int>(meshes_.size());
  stats_.textures = static_cast<int>(textures_.size());
  stats_.batch_bytes = batch_bytes_;
  stats_.batches = static_cast<int>(batches_.size());
  stats_.materials = static_cast<int>(materials_.size());
  stats_.instances = static_cast<int>(instances_.size());
  stats_.lights = static_cast<int>(lights_.size());
}

RenderServer::HookId RenderServer::pre_draw_add(std::function<void()> fn) {
  // Hook ids are counted up before use, and 0 is the answer for an empty function, which is not
  // registered.
  if (!fn) return 0;
  pre_draw_.emplace_back(++last_hook_, std::move(fn));
  return last_hook_;
}

void RenderServer::pre_draw_remove(HookId id) {
  std::erase_if(pre_draw_, [id](const auto& h) { return h.first == id; });
}

void RenderServer::draw() {
  using Ms = std::chrono::duration<double, std::milli>;
  if (!pre_draw_.empty()) {
    // A hook that adds or removes hooks changes the list being walked: walk a copy, and skip
    // hooks removed meanwhile.
    const auto hooks = pre_draw_;
    for (const auto& [id, fn] : hooks) {
      bool live =
          std::any_of(pre_draw_.begin(), pre_draw_.end(), [id = id](const auto& h) { return h.first == id; });
      if (live) fn();
    }
  }
  // The clock starts after the hooks, so their time is not counted as building the frame.
  // reindex() follows them too, which puts whatever they moved in its new place for this frame.
  auto t0 = std::chrono::steady_clock::now();
  reindex();
  FramePlan frame;
  frame.time = time_override_ ? *time_override_ : std::chrono::duration<double>(t0 - start_).count();
  ViewportId main{};
  // Views are planned in the order they were made, and the main one is set aside to go in last,
  // after the viewports whose textures it may show.
  for (ViewportId id : viewport_order_) {
    const ViewportRecord* v = viewport_rec(id);
    if (!v || !v->active || v->width <= 0 || v->height <= 0) continue;
    if (v->main) {
      main = id;
      continue;
    }
    frame.views.push_back(plan_view(id));
  }
  if (main != ViewportId::none) frame.views.push_back(plan_view(main));
  frame.globals = &globals_;
  frame.globals_version = globals_version_;
  frame.shadows = shadow_quality_;
  // Full detail is handled in make_item by keeping the full meshes, so the backend is told to draw
  // the ordinary picture.
  frame.picture = picture_ == FULL_DETAIL ? 0 : picture_;
  frame.texture = [this](TextureId id) -> const TextureRecord* { return texture_rec(id); };
  {
    std::lock_guard lock(resources_mutex_);
    // Swapping with the new frame's empty lists hands over each freed id once and leaves the
    // server's lists ready for the next frame. Meshes and textures are covered by the lock; the
    // lists below are not shared that way.
    frame.freed_meshes.swap(freed_meshes_);
    frame.freed_textures.swap(freed_textures_);
  }
  frame.freed_shaders.swap(freed_shaders_);
  frame.freed_batches.swap(freed_batches_);
  frame.freed_viewports.swap(freed_viewports_);
  auto t1 = std::chrono::steady_clock::now();
  stats_.counters = backend_->render(frame);
  auto t2 = std::chrono::steady_clock::now();
  stats_.cpu_build_ms = Ms(t1 - t0).count();
  stats_.cpu_render_ms = Ms(t2 - t1).count();
  stats_.gpu_ms = backend_->gpu_ms();
  stats_.pipelines = backend_->pipelines();
  ++stats_.frames;
  refresh_memory();
  std::vector<std::function<void()>> hooks;
  // Taken out of the member before running, so each callback runs once, and one that calls
  // after_draw() again is kept for the next frame instead of changing the list being walked.
  hooks.swap(after_draw_);
  for (auto& fn : hooks) fn();
}

bool RenderServer::set_picture(int code) {
  // A code the backend cannot draw is refused and the current picture stays. 0 and FULL_DETAIL are
  // not put to the backend, as the server deals with them itself.
  if (code != 0 && code != FULL_DETAIL && !backend_->draws_picture(code)) return false;
  picture_ = code;
  return true;
}

void RenderServer::after_draw(std::function<void()> fn) {
  if (fn) after_draw_.push_back(std::move(fn));
}

void RenderServer::views_off() {
  for (ViewportId id : viewport_order_)
    if (ViewportRecord* v = viewport_rec(id)) v->active = false;
}

bool RenderServer::wanted() const {
  // A waiting callback needs a frame even when no viewport is to be drawn, since only draw() runs
  // it. The test below matches the one draw() uses to pass viewports by.
  if (!after_draw_.empty()) return true;
  for (ViewportId id : viewport_order_) {
    const ViewportRecord* v = viewport_rec(id);
    if (v && v->active && v->width > 0 && v->height > 0) return true;
  }
  return false;
}

std::vector<std::uint8_t> RenderServer::viewport_read(ViewportId id, int& width, int& height) {
  // Cleared first, so an unknown viewport gives an empty picture of size 0 × 0 rather than leaving
  // the caller's old numbers in place.
  width = height = 0;
  const ViewportRecord* v = viewport_rec(id);
  if (!v) return {};
  if (v->main) return backend_->read_main(width, height);
  return backend_->read_view(id, width, height);
}

std::vector<float> RenderServer::viewport_read_linear(ViewportId id, int& width, int& height) {
  width = height = 0;
  const ViewportRecord* v = viewport_rec(id);
  // The main viewport has no linear picture to read, in keeping with viewport_set_hdr, which
  // leaves it out as well.
  if (!v || v->main) return {};
  return backend_->read_view_linear(id, width, height);
}

}  // namespace kiv
