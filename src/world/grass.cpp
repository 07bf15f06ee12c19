/*
 * Keeps the beds around the eye planted and drawn, with work passing through a chain of
 * containers. `sow` stores triangles in `fields`; `scan` copies those of a wanted bed into a pool
 * job; the job leaves its rows in the inbox, the one place shared with workers and guarded by a
 * mutex. `reap` moves results to `ready_`, and `draw_one` turns one of them into a batch and an
 * entry in `beds`. A key sits in `growing` from the start of its job until its result is drawn or
 * thrown away, which stops a second scan from planting the same bed twice.
 */
#include "world/grass.h"

#include <algorithm>
#include <cmath>

#include "dev/dev_host.h"
#include "platform/camera.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "platform/shader_library.h"

namespace kiv {
namespace {

// Horizontal distance from the eye to the bed's centre; height is ignored, so an eye high above a
// bed still counts as near. For bed (0, 0), whose centre is at 16, 16, an eye at x 48, z 16 gives
// 32.
float bed_mid(BedKey k, Vec3 eye) {
  const float cx = (float(k.x) + 0.5f) * GrassBeds::SIDE, cz = (float(k.z) + 0.5f) * GrassBeds::SIDE;
  return std::hypot(cx - eye.x, cz - eye.z);
}

}  // namespace

Grass::Grass() : Node3D("Grass") {
  eye = [this]() -> std::optional<Vec3> {
    if (!render_) return std::nullopt;
    const Camera* cam = render_->viewport_camera(render_->main_viewport());
    if (!cam) return std::nullopt;
    return cam->position();
  };
  set_process(true);
}

Grass::~Grass() {
  // The jobs must end before the members they report to go away, and the beds' instances and
  // batches are freed before the material and meshes they use.
  for (Pool::TaskId id : tasks_) Pool::shared().wait(id);
  tasks_.clear();
  for (auto& [k, b] : beds) drop(b);
  if (render_) {
    if (mat_ != MaterialId::none) render_->material_free(mat_);
    if (shader_ != ShaderId::none) render_->shader_free(shader_);
    if (tuft_ != MeshId::none) render_->mesh_free(tuft_);
    if (plain_ != MeshId::none) render_->mesh_free(plain_);
  }
}

void Grass::exit_tree() {
  // Planting goes on without the node only as far as the jobs already running.
  for (Pool::TaskId id : tasks_) Pool::shared().wait(id);
  tasks_.clear();
}

void Grass::attach(RenderServer* render, WorldId world) {
  if (render_ == render && world_ == world) return;
  // Dropping comes before `render_` changes, because `drop` frees through the renderer that made
  // the ids.
  for (auto& [k, b] : beds) drop(b);
  beds.clear();
  render_ = render;
  world_ = world;
  mat_ = {};
  shader_ = {};
  tuft_ = plain_ = {};
}

// Does its work once per attached renderer: a set `mat_` marks it as done, so callers may call it
// freely. The colour is written here too, since `look` may have run before a renderer was
// attached.
void Grass::make_shared_objects() {
  if (!render_ || mat_ != MaterialId::none) return;
  auto text = ShaderLibrary::read("grass.glsl");
  if (!text) log::warning("GRASS shader grass.glsl is missing; grass draws plain");
  shader_ = render_->shader_create(
      text ? *text : "shader_type spatial;\nvoid fragment() { ALBEDO = vec3(0.2, 0.5, 0.2); }\n");
  mat_ = render_->material_create(shader_);
  tuft_ = render_->mesh_create(GrassBeds::blades(true));
  plain_ = render_->mesh_create(GrassBeds::blades(false));
  render_->material_set_param(mat_, "color", colour_);
}

MaterialId Grass::material() {
  make_shared_objects();
  return mat_;
}

void Grass::look(const nlohmann::json& props, Vec3 colour) {
  // Props that are no object, or lack a boolean "Decoration", turn the grass off, whatever it was
  // before. A length that is not finite leaves 0.7.
  on = false;
  length = 0.7f;
  if (props.is_object()) {
    if (auto d = props.find("Decoration"); d != props.end() && d->is_boolean()) on = d->get<bool>();
    if (auto l = props.find("GrassLength"); l != props.end() && l->is_number()) {
      const double v = l->get<double>();
      if (std::isfinite(v)) length = float(v);
    }
  }
  // Channels go from 0…255 to 0…1, so 51 becomes 0.2. The parameter is set again below because
  // make_shared_objects writes it only when it creates the material.
  colour_ = colour * (1.0f / 255.0f);
  make_shared_objects();
  if (render_ && mat_ != MaterialId::none) render_->material_set_param(mat_, "color", colour_);
  clear();
}

void Grass::sow(int chunk, GrassField map) {
  for (auto& [key, tris] : map) {
    fields[key][chunk] = std::move(tris);
    // A bed already planted from a smaller share grows again with the whole of it.
    if (auto b = beds.find(key); b != beds.end()) {
      drop(b->second);
      beds.erase(b);
    }
  }
}

void Grass::set_tier(int t) {
  t = std::clamp(t, -1, 9);
  // An unchanged tier returns early, so repeated calls do not throw away planted beds. A request
  // for 12 is clamped to 9 first and compares equal when the tier is already 9.
  if (t == tier) return;
  tier = t;
  clear();
}

int Grass::want_left() const { return left + int(growing.size()); }

// Frees the instance before the batch it shows and resets both ids, so a second call on the same
// bed frees nothing.
void Grass::drop(Bed& b) {
  if (!render_) return;
  if (b.node != InstanceId::none) render_->instance_free(b.node);
  if (b.batch != BatchId::none) render_->batch_free(b.batch);
  b.node = {};
  b.batch = {};
}

void Grass::clear() {
  for (auto& [k, b] : beds) drop(b);
  // Results waiting in `ready_` give their keys back before the queue is emptied. Jobs still
  // running keep theirs in `growing` until `reap` receives their results.
  for (const Planted& p : ready_) growing.erase(p.key);
  beds.clear();
  ready_.clear();
  left = 0;
  // With no wait left, the next `grow` that finds grass on scans at once instead of up to 0.15 s
  // later.
  wait = 0;
}

void Grass::reap() {
  // `wait` is reached only for a finished id, so collecting jobs does not hold up the frame.
  std::erase_if(tasks_,
                [](Pool::TaskId id) { return Pool::shared().is_done(id) && Pool::shared().wait(id); });
  std::vector<Planted> got;
  {
    // The lock covers just a swap of vectors; the sorting out happens after it, so workers are not
    // kept from delivering.
    std::lock_guard lock(inbox_->planted_mutex);
    got.swap(inbox_->planted);
  }
  for (Planted& p : got) {
    // Rows planted for another tier have the wrong density, so they are discarded and their key is
    // released for a later scan.
    if (p.tier == tier && on) {
      ready_.push_back(std::move(p));
    } else {
      growing.erase(p.key);
    }
  }
}

void Grass::set_mesh(Bed& b, bool flat) {
  b.flat = flat;
  if (render_ && b.batch != BatchId::none) render_->batch_set_mesh(b.batch, flat ? plain_ : tuft_);
}

void Grass::draw_one() {
  if (ready_.empty()) return;
  Planted p = std::move(ready_.front());
  ready_.pop_front();
  growing.erase(p.key);
  if (beds.count(p.key)) return;
  Bed& b = beds[p.key];
  const int count = int(p.rows.size() / GrassBeds::FLOATS);
  // A bed without blades stays in `beds` as empty; otherwise each scan in range would plant it
  // again for nothing.
  if (count == 0) {
    b.empty = true;
    return;
  }
  b.rows = std::move(p.rows);
  b.bounds = p.bounds.grown(2);
  const auto e = eye ? eye() : std::nullopt;
  // Taking off the slack, about half a bed's diagonal, measures roughly to the bed's near corner.
  // Without an eye the distance is 0, which gives the bent mesh and the full share.
  const float d = e ? bed_mid(p.key, *e) - MID_SLACK : 0;
  b.flat = d > GrassBeds::NEAR;
  b.shown = int(std::ceil(float(count) * GrassBeds::share(d, tier)));
  if (!render_) return;
  make_shared_objects();
  // Each instance takes 20 floats: the row's 12 transform floats, four ones, then the row's last
  // four, so the blade's rank at row index 12 lands at 16.
  std::vector<float> buffer(std::size_t(count) * 20);
  for (int k = 0; k < count; ++k) {
    const float* r = b.rows.data() + std::size_t(k) * GrassBeds::FLOATS;
    float* o = buffer.data() + std::size_t(k) * 20;
    std::copy(r, r + 12, o);
    o[12] = o[13] = o[14] = o[15] = 1;
    std::copy(r + 12, r + 16, o + 16);
  }
  b.batch = render_->batch_create(b.flat ? plain_ : tuft_);
  render_->batch_set_buffer(b.batch, buffer);
  // All rows are uploaded, but only the first `shown` are drawn. `scan` can then thin or thicken
  // the bed by changing this count, without a new upload.
  render_->batch_set_visible_count(b.batch, b.shown);
  b.node = render_->instance_create(world_ == WorldId::none ? render_->main_world() : world_);
  render_->instance_set_batch(b.node, b.batch);
  render_->instance_set_material(b.node, mat_);
  render_->instance_set_shadow(b.node, ShadowMode::off);
  render_->instance_set_cull_margin(b.node, 2);
  render_->instance_set_visibility_range(b.node, 0, GrassBeds::FAR[std::size_t(std::max(tier, 0))] + 32);
  render_->instance_set_visible(b.node, shown_);
}

void Grass::scan(Vec3 e) {
  const float d_far = GrassBeds::FAR[std::size_t(std::max(tier, 0))];
  const BedKey at = GrassBeds::key_of(e.x, e.z);
  const int n = int(std::ceil(d_far / GrassBeds::SIDE));
  std::vector<std::pair<float, BedKey>> wanted;
  // Only the beds within n of the eye's bed, column by column, not every bed of the map.
  std::vector<BedKey> around;
  // Relies on keys being ordered by x, then z: each column needs one search and then a walk over
  // neighbours. `key_of` keeps squares within ±2^30, which leaves room to add and subtract n.
  for (int x = at.x - n; x <= at.x + n; ++x)
    for (auto it = fields.lower_bound({x, at.z - n});
         it != fields.end() && it->first.x == x && it->first.z <= at.z + n; ++it)
      around.push_back(it->first);
  for (const BedKey& key : around) {
    const float mid = bed_mid(key, e);
    const float d = mid - MID_SLACK;
    if (auto b = beds.find(key); b != beds.end()) {
      Bed& bed = b->second;
      // Beds that exist are only adjusted to the new distance. With 100 rows at half the far
      // distance the share is 0.355, so 36 blades show.
      if (bed.empty) continue;
      const bool flat = d > GrassBeds::NEAR;
      if (flat != bed.flat) set_mesh(bed, flat);
      const int count = int(bed.rows.size() / GrassBeds::FLOATS);
      bed.shown = int(std::ceil(float(count) * GrassBeds::share(d, tier)));
      if (render_ && bed.batch != BatchId::none) render_->batch_set_visible_count(bed.batch, bed.shown);
      continue;
    }
    if (growing.count(key)) continue;
    if (mid < d_far + MID_SLACK) wanted.emplace_back(mid, key);
  }
  for (auto it = beds.begin(); it != beds.end();) {
    // The margin of two squares beyond the searched area keeps an eye that moves back and forth
    // over a bed border from freeing and replanting the same beds.
    if (std::abs(it->first.x - at.x) > n + 2 || std::abs(it->first.z - at.z) > n + 2) {
      drop(it->second);
      it = beds.erase(it);
    } else {
      ++it;
    }
  }
  std::sort(wanted.begin(), wanted.end());
  if (render_ && mat_ != MaterialId::none) render_->material_set_param(mat_, "far", d_far);
  // With 20 beds growing, 4 slots are free; of 10 wanted beds the nearest 4 start and `left`
  // becomes 6.
  const int free = std::max(GROWING - int(growing.size()), 0);
  left = std::max(int(wanted.size()) - free, 0);
  const float density = GrassBeds::THICK[std::size_t(std::max(tier, 0))];
  const float blade = length;
  for (int k = 0; k < int(wanted.size()) && k < free; ++k) {
    const BedKey key = wanted[std::size_t(k)].second;
    growing.insert(key);
    std::vector<GrassTri> tris;
    for (auto& [chunk, part] : fields[key]) tris.insert(tris.end(), part.begin(), part.end());
    // The job gets copies of the triangles, tier, density and length, so it reads nothing of the
    // node while the main thread changes it. The weak pointer lets it discard its rows if the
    // inbox is gone.
    const int at_tier = tier;
    std::weak_ptr<Inbox> inbox = inbox_;
    const Pool::TaskId id = Pool::shared().add([tris = std::move(tris), key, density, blade, at_tier, inbox] {
      Planted p;
      p.key = key;
      p.tier = at_tier;
      p.rows = GrassBeds::plant(tris, density, blade, GrassBeds::seed(key));
      for (const GrassTri& t : tris)
        for (const Vec3& v : {t.a, t.b, t.c}) p.bounds.expand(v);
      if (auto box = inbox.lock()) {
        std::lock_guard lock(box->planted_mutex);
        box->planted.push_back(std::move(p));
      }
    });
    // A null id means no job will deliver this bed, so its key is released; left in `growing` it
    // would hold a slot for good.
    if (id)
      tasks_.push_back(id);
    else
      growing.erase(key);
  }
}

void Grass::show_beds(bool visible) {
  shown_ = visible;
  if (!render_) return;
  for (auto& [k, b] : beds)
    if (b.node != InstanceId::none) render_->instance_set_visible(b.node, visible);
}

void Grass::process(double dt) {
  const std::uint64_t began = DevHost::perf_on ? Clock::ticks_usec() : 0;
  // Growing comes before the visibility check, so a bed drawn just now with the old state is
  // corrected in the same call.
  grow(dt);
  // The node's visibility (the frame sampler's "no-grass" mode) reaches the drawn beds.
  if (visible_in_tree() != shown_) show_beds(!shown_);
  if (DevHost::perf_on) DevHost::perf_add("grass", double(Clock::ticks_usec() - began));
}

void Grass::grow(double dt) {
  // Runs even with grass off, so that finished jobs still release their keys and task ids.
  reap();
  if (!on || tier < 0) return;
  draw_one();
  wait -= dt;
  if (wait > 0) return;
  wait = SCAN;
  if (fields.empty()) return;
  const auto e = eye ? eye() : std::nullopt;
  if (!e) return;
  scan(*e);
}

}  // namespace kiv
