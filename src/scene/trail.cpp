/*
 * Samples two attachments over time and draws the band between the samples. process() checks
 * whether an end moved and runs update() while updating_ is set; update() adds points to pts_,
 * close() freezes them into a chunk, and chunks are freed from the front as they age. The open
 * band and the chunks share one material, mat_, which fresh() rebuilds, so a property change
 * restyles the band already laid. run_ is the length laid so far and carries on across chunks and
 * breaks.
 */
#include "scene/trail.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/render_server.h"
#include "scene/fx_values.h"
#include "scene/tree_.h"

namespace kiv {
namespace {

using json = nlohmann::json;

// fmod keeps the sign of its input, hence the correction: 16390 gives 6 and -1 gives 16383.
double wrapped(double t) {
  double w = std::fmod(t, Trail::WRAP);
  return w < 0 ? w + Trail::WRAP : w;
}

Vec3 mid(const Trail::Point& p) { return (p.a + p.b) * 0.5f; }

double program_seconds() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::function<double()> Trail::clock = program_seconds;

Trail::Trail(Tree_& tree, std::int64_t id) : Ribbon(tree, id) { set_name("Trail"); }

Trail::~Trail() {
  // The chunk instances go first, since they use the material and the ramp freed below.
  clear();
  if (rs_) {
    if (mat_ != MaterialId::none) rs_->material_free(mat_);
    if (ramp_ != TextureId::none) rs_->texture_free(ramp_);
  }
}

std::vector<float> Trail::ramp(const json& p) {
  fx::Keys cs = fx::colours(p, "Color", {1, 1, 1});
  fx::Keys ts = fx::numbers(p, "Transparency", 0.5f);
  fx::Keys ws = fx::numbers(p, "WidthScale", 1);
  std::vector<float> out(64 * 2 * 4);
  for (int x = 0; x < 64; ++x) {
    float t = float(x) / 63;
    float* a = &out[std::size_t(x) * 4];
    a[0] = fx::linear(fx::mixed(cs, t, 0));
    a[1] = fx::linear(fx::mixed(cs, t, 1));
    a[2] = fx::linear(fx::mixed(cs, t, 2));
    a[3] = 1 - fx::mixed(ts, t, 0);
    float* b = &out[std::size_t(64 + x) * 4];
    b[0] = fx::mixed(ws, t, 0);
    b[1] = b[2] = 0;
    b[3] = 1;
  }
  return out;
}

MeshArrays Trail::lay(const std::vector<Point>& pts) {
  MeshArrays m;
  if (pts.size() < 2) return m;
  Vec3 origin = pts.front().a;
  std::size_t last = pts.size() - 1;
  for (std::size_t i = 0; i <= last; ++i) {
    const Point& p = pts[i];
    // The direction spans both neighbours, or the one there is at an end. If they coincide, a
    // fixed direction avoids normalising a zero vector.
    Vec3 tan = (mid(pts[std::min(i + 1, last)]) - mid(pts[i == 0 ? 0 : i - 1]));
    tan = tan.length_squared() > 1e-12f ? tan.normalized() : Vec3{0, 0, -1};
    float half = p.a.distance_to(p.b) / 2;
    // Both vertices of a point sit on its midpoint, and uv2.x carries plus or minus half the width
    // for the shader. The positions alone therefore miss the width, so whoever shows the mesh must
    // set a cull margin that covers it.
    Vec3 at = mid(p) - origin;
    for (int side = 0; side < 2; ++side) {
      m.positions.push_back(at);
      m.normals.push_back(p.a - p.b);
      m.custom.push_back({tan.x, tan.y, tan.z, 1});
      m.uvs.push_back({p.run, float(side)});
      m.uv2s.push_back({side == 0 ? half : -half, float(wrapped(p.time))});
      m.colours.push_back({1, 1, 1, 1});
    }
  }
  for (std::uint32_t k = 0; k < std::uint32_t(last); ++k) {
    std::uint32_t v = 2 * k;
    m.indices.insert(m.indices.end(), {v, v + 1, v + 2, v + 2, v + 1, v + 3});
  }
  return m;
}

void Trail::changed(const std::string& key) {
  if (key.rfind("Attachment", 0) == 0) {
    link();
    return;
  }
  fresh();
}

void Trail::moved() {
  still_ = 0;
  updating_ = true;
}

void Trail::fresh() {
  const json& p = props();
  life_ = std::min(std::max(double(fx::num(p, "Lifetime", 2)), 0.001), LONGEST);
  std::string tm = fx::item(p, "TextureMode", "Stretch");
  int mode = tm == "Wrap" ? 1 : tm == "Static" ? 2 : 0;
  updating_ = true;
  if (!rs_) return;
  TextureData d;
  d.format = TextureFormat::rgba32f;
  d.width = 64;
  d.height = 2;
  d.srgb = false;
  d.repeat = false;
  std::vector<float> r = ramp(p);
  std::vector<std::uint8_t> bytes(r.size() * sizeof(float));
  std::memcpy(bytes.data(), r.data(), bytes.size());
  d.levels.push_back(std::move(bytes));
  if (ramp_ == TextureId::none) {
    ramp_ = rs_->texture_create(std::move(d));
  } else {
    rs_->texture_update(ramp_, std::move(d));
  }
  // The new material starts with the current head and time: update() sends head only when the ends
  // have moved, so a resting band would otherwise lack it.
  std::map<std::string, ShaderValue> more{
      {"life", float(life_)},
      {"mode", mode},
      {"every", std::max(fx::num(p, "TextureLength", 1), 0.01f)},
      {"face", fx::flag(p, "FaceCamera", false) ? 1 : 0},
      {"ramp", ramp_},
      {"head", run_},
      {"now", float(wrapped(clock()))},
      {"most", fx::num(p, "MaxLength", 0)},
  };
  MaterialId old = mat_;
  mat_ = dress(rs_, p, more);
  material_ = mat_;
  picture_for(mat_);
  for (Chunk& pc : chunks_)
    if (pc.instance != InstanceId::none) rs_->instance_set_material(pc.instance, mat_);
  if (instance_ != InstanceId::none) rs_->instance_set_material(instance_, mat_);
  if (old != MaterialId::none) rs_->material_free(old);
}

void Trail::free_chunk(Chunk& p) {
  if (!rs_) return;
  if (p.instance != InstanceId::none) rs_->instance_free(p.instance);
  if (p.mesh != MeshId::none) rs_->mesh_free(p.mesh);
  p.instance = InstanceId::none;
  p.mesh = MeshId::none;
}

void Trail::set_open_mesh(const std::vector<Point>& pts) {
  shown_ = true;
  Vec3 origin = pts.empty() ? Vec3{} : pts.front().a;
  MeshArrays m = lay(pts);
  float half = 0;
  for (const Point& p : pts) half = std::max(half, p.a.distance_to(p.b) / 2);
  set_mesh(std::move(m), origin);
  if (rs_ && instance_ != InstanceId::none) rs_->instance_set_cull_margin(instance_, 8 * half);
}

void Trail::close() {
  // A single point spans no band, so it is dropped without a chunk. Without a render server the
  // chunk is still recorded, just with no mesh.
  if (pts_.size() > 1) {
    Chunk pc;
    pc.newest = pts_.back().time;
    pc.points = int(pts_.size());
    if (rs_) {
      MeshArrays m = lay(pts_);
      float half = 0;
      for (const Point& p : pts_) half = std::max(half, p.a.distance_to(p.b) / 2);
      pc.mesh = rs_->mesh_create(std::move(m));
      pc.instance = rs_->instance_create(rs_->main_world());
      rs_->instance_set_mesh(pc.instance, pc.mesh);
      rs_->instance_set_material(pc.instance, mat_);
      rs_->instance_set_shadow(pc.instance, ShadowMode::off);
      rs_->instance_set_visibility_range(pc.instance, 0, 1024);
      rs_->instance_set_cull_margin(pc.instance, 8 * half);
      Transform3D t;
      // lay() made the positions relative to this point, so the instance must be placed exactly
      // there.
      t.origin = pts_.front().a;
      rs_->instance_set_transform(pc.instance, t);
    }
    chunks_.push_back(pc);
    // However long the Lifetime, the band keeps a bounded number of chunks.
    while (chunks_.size() > MOST_CHUNKS) {
      free_chunk(chunks_.front());
      chunks_.erase(chunks_.begin());
    }
  }
  pts_.clear();
  set_mesh({}, {});
  shown_ = false;
}

void Trail::clear() {
  for (Chunk& p : chunks_) free_chunk(p);
  chunks_.clear();
  pts_.clear();
  open_ = false;
  last_ = {};
  if (rs_ && instance_ != InstanceId::none) {
    set_mesh({}, {});
  }
  shown_ = false;
}

void Trail::update(double dt) {
  double t = clock();
  if (!std::isfinite(dt) || dt < 0) dt = 0;
  const json& p = props();
  bool on = fx::flag(p, "Enabled", true) && ends_ready() && in_workspace();
  still_ += dt;
  if (!on) {
    if (open_) close();
    open_ = false;
  } else {
    Vec3 a = ends_[0]->global_transform().origin, b = ends_[1]->global_transform().origin;
    if (open_ && !pts_.empty() && a.distance_to(pts_.back().a) > 400) {
      // A jump breaks the band.
      close();
      open_ = false;
    }
    if (!open_ || pts_.empty()) {
      pts_ = {{a, b, t, run_}};
      open_ = true;
    } else {
      const Point l = pts_.back();
      // Half the travel of one end counts too: a pair spinning about its midpoint moves that
      // midpoint by 0, but an end that moved 2 still gives 1.
      float d = std::max(((a + b) * 0.5f).distance_to(mid(l)), l.a.distance_to(a) / 2);
      if (!std::isfinite(d)) d = 0;
      // Provisional length up to the live head. run_ takes it over when a point is laid; adding it
      // each frame would count the same stretch again and again.
      float go = run_ + d;
      if (d > 0.001f) {
        std::vector<Point> with_head = pts_;
        with_head.push_back({a, b, t, go});
        set_open_mesh(with_head);
        if (rs_ && mat_ != MaterialId::none) rs_->material_set_param(mat_, "head", go);
      }
      float least = std::max(fx::num(p, "MinLength", 0.1f), 0.05f);
      // Both limits must be met, so however fast the ends move, no more than about 33 points are
      // laid a second.
      if (d >= least && t - l.time >= 0.03) {
        run_ = go;
        pts_.push_back({a, b, t, run_});
        if (int(pts_.size()) >= CHUNK) {
          // The last point is saved before close() empties pts_ and starts the next chunk, so
          // neighbouring chunks share it and the band has no gap.
          Point keep = pts_.back();
          close();
          pts_ = {keep};
        }
      }
    }
  }
  if (rs_ && mat_ != MaterialId::none) rs_->material_set_param(mat_, "now", float(wrapped(t)));
  // Chunks are in order of age, so testing the front one is enough.
  while (!chunks_.empty() && t - chunks_.front().newest > life_) {
    free_chunk(chunks_.front());
    chunks_.erase(chunks_.begin());
  }
  // With the ends at rest for longer than the Lifetime, the open points have all expired too;
  // updating stops until moved() or fresh() sets it again.
  if (open_ && chunks_.empty() && still_ > life_) {
    pts_.clear();
    set_mesh({}, {});
    shown_ = false;
    open_ = false;
    updating_ = false;
  } else if (!open_ && chunks_.empty()) {
    if (!last_.positions.empty()) set_mesh({}, {});
    updating_ = on;
  }
}

void Trail::watch_ends() {
  for (int k = 0; k < 2; ++k) {
    bool in = end_live(k);
    Transform3D g = in ? ends_[k]->global_transform() : Transform3D{};
    // Only the origins are compared, as points take nothing else from the ends; turning in place
    // does not wake the trail.
    if (in != seen_in_[k] || (in && g.origin != seen_[k].origin)) {
      seen_in_[k] = in;
      seen_[k] = g;
      moved();
    }
  }
}

void Trail::process(double dt) {
  watch_ends();
  if (bool home = in_workspace(); home != seen_home_) {
    seen_home_ = home;
    moved();
  }
  if (updating_) update(dt);
}

}  // namespace kiv
