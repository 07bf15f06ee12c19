/*
 * Builds a GPU batch for each fetched set and threads its instances onto per-row linked lists, so
 * that one row can be collapsed or restored without rebuilding a buffer. A link index k ties this
 * together: links_, spots_ and sheets_ are read at k, and the sheet found there indexes mms_,
 * nodes_ and twins_. Hiding and streaming may come in either order, because batch and collide
 * consult the row marks as they add instances and shapes. Occluders follow the same links, and
 * shield_visible decides whether one stands.
 */
#include "world/batches.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "platform/log.h"
#include "platform/render_server.h"
#include "scene/bodies.h"

namespace kiv {
namespace {

// Drawing distances of the shadow classes.
constexpr float kTinyFar = 250;
constexpr float kSmallFar = 600;
// The eye moves this far before occluder groups are switched again.
constexpr float kShieldStep = 32;
// Groups show this much nearer than their batch's visibility range end.
constexpr float kShieldInset = 64;
// Occluders sit this much inside their box on every axis.
constexpr float kShieldShrink = 0.065f;
// Must stay above kShieldShrink, or the shrunk occluder would have no thickness: a box 0.1 thick
// leaves 0.1 − 0.065 = 0.035.
constexpr float kShieldThinnest = 0.1f;
constexpr float kShieldLeastFace = 60;

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const Transform3D& t) {
  return finite(t.origin) && finite(t.basis.rows[0]) && finite(t.basis.rows[1]) && finite(t.basis.rows[2]);
}

// Whether a finish draws fully opaque, so that what lies behind its boxes can be culled: the empty
// finish, a real material, a material variant, or a picture whose how bits are neither
// alpha-tested (2) nor see-through (32).
bool opaque_finish(const std::string& finish) {
  if (finish.empty() || finish[0] == '~') return true;
  if (finish == "Glass" || finish == "Clear" || finish == "Neon" || finish == "ForceField") return false;
  const auto colon = finish.find(':');
  if (colon == std::string::npos) return true;  // a real material
  const char* first = finish.data() + colon + 1;
  const char* last = finish.data() + finish.size();
  int how = 0;
  // The number has to end at the next colon or at the end of the string. "p:1:q" gives 1 and
  // passes, "p:34" has both bits set and fails, and "p:1x" or "p:" counts as not opaque, which
  // costs an occluder but culls nothing.
  auto [end, err] = std::from_chars(first, last, how);
  if (err != std::errc() || (end != last && *end != ':')) return false;
  return (how & (2 | 32)) == 0;
}

// The unit wedge and corner wedge as hull points.
constexpr Vec3 kWedge[] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.5f},
                           {-0.5f, -0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f},  {0.5f, 0.5f, 0.5f}};
constexpr Vec3 kCorner[] = {{-0.5f, -0.5f, -0.5f},
                            {0.5f, -0.5f, -0.5f},
                            {0.5f, -0.5f, 0.5f},
                            {-0.5f, -0.5f, 0.5f},
                            {0.5f, 0.5f, -0.5f}};

}  // namespace

// Floors instead of truncating, so cells stay equally wide across zero: with side 512, x = −1
// gives −1 and x = 511 gives 0. NaN and infinity fall to 0, and huge values are clamped first,
// since casting a double outside int's range is undefined.
CellKey cell_of(Vec3 p, int side) {
  const auto fl = [side](float v) {
    const double c = std::floor(double(v) / side);
    if (!std::isfinite(c)) return 0;
    return int(
        std::clamp(c, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
  };
  return {fl(p.x), fl(p.z)};
}

// The occluders of one opaque box batch, switched together by distance. links holds only links
// that shield gave an occluder, which refresh_shields relies on; shown stays true for a batch
// without a range end.
struct Batches::Group {
  std::size_t batch = 0;
  float range_end = 0;
  Vec3 centre;
  bool shown = true;
  std::vector<int> links;
};

Batches::Batches(RenderServer* render, WorldId world) : render_(render), world_(world) {
  if (render_ && world_ == WorldId::none) world_ = render_->main_world();
}

// Nodes and twins go before the batch buffers they draw. Nodes that others passed to
// register_cell_node are not freed here. Culling is switched off only if shield switched it on, so
// a viewport that already had it keeps it.
Batches::~Batches() {
  if (!render_) return;
  for (auto& [link, id] : shield_by_link_) render_->occluder_free(id);
  for (InstanceId n : nodes_) render_->instance_free(n);
  for (InstanceId n : twins_)
    if (n != InstanceId::none) render_->instance_free(n);
  for (BatchId b : mms_) render_->batch_free(b);
  if (owns_culling_) {
    render_->viewport_set_occlusion_culling(
        viewport == ViewportId::none ? render_->main_viewport() : viewport, false);
  }
}

void Batches::set_count(int count) {
  count_ = std::max(count, 0);
  if (count > 0) grow_chain(count - 1);
}

void Batches::grow_chain(int r) {
  if (r >= int(chain_.size())) chain_.resize(std::size_t(r) + 1, -1);
}

// ---- Batches ----

void Batches::batch(const BatchKey& key, const std::vector<Instance>& entries, MeshId mesh,
                    std::span<const float> rows, MaterialId material) {
  // Checked before anything is created, so a refused set leaves no half-registered batch behind.
  // Three entries need exactly 60 floats.
  if (rows.size() != entries.size() * 20) {
    log::warning("MAP batch " + key.shape + " has " + std::to_string(rows.size()) + " instance floats for " +
                 std::to_string(entries.size()) + " parts; it is not drawn");
    return;
  }
  const std::size_t sheet = mms_.size();
  BatchId buffer = BatchId::none;
  InstanceId node = InstanceId::none, twin = InstanceId::none;
  float half_diagonal = 0, range_end = 0;
  Vec3 centre;
  const float far = key.far;
  const bool clear = clear_finish(key.shape, key.finish);
  const std::uint32_t layers = 1u | room_layer;
  std::optional<CellKey> cell;
  if (!entries.empty()) cell = cell_of(entries.front().transform.origin);

  if (render_) {
    buffer = render_->batch_create(mesh);
    render_->batch_set_buffer(buffer, rows);
    node = render_->instance_create(world_);
    render_->instance_set_batch(node, buffer);
    render_->instance_set_material(node, material);
    render_->instance_set_layers(node, layers);
    const Aabb box = render_->batch_bounds(buffer);
    if (box.valid) {
      const Vec3 s = box.size();
      half_diagonal = 0.5f * std::sqrt(s.x * s.x + s.z * s.z);
      centre = box.centre();
    }
  }
  if (far > 0) {
    // With far 1000, reach 0.5 and a half diagonal of 50 the batch ends at 550. set_reach repeats
    // this sum from ranges_, so far is stored there unscaled.
    range_end = far * reach + half_diagonal;
    ranges_.push_back({node, far, half_diagonal});
    if (render_) render_->instance_set_visibility_range(node, 0, range_end);
  }

  // Shadow classes: the smallest parts never cast, the small ones only at full reach.
  ShadowMode cast = ShadowMode::on;
  if (key.shadowless) {
    cast = ShadowMode::off;
  } else if (far > 0 && far <= kTinyFar) {
    cast = ShadowMode::off;
    tiny_shadows_.push_back(node);
  } else if (far > kTinyFar && far <= kSmallFar) {
    small_shadows_.push_back(node);
    if (reach < 1) cast = ShadowMode::off;
  }
  // A twin is made only for clear finishes with no range limit or with far above 600. The colour
  // node then stops casting, because the twin takes over its shadow.
  const bool twinned = !key.shadowless && clear && !(far > 0 && far <= kSmallFar);
  if (twinned) cast = ShadowMode::off;
  if (render_) render_->instance_set_shadow(node, cast);

  ++drawn_.batches;
  drawn_.parts += int(entries.size());
  if (cell) register_cell_node(*cell, node);

  // A see-through finish draws no shadow of its own; a twin draws the same instances as shadows.
  if (twinned && render_) {
    twin = render_->instance_create(world_);
    render_->instance_set_batch(twin, buffer);
    render_->instance_set_material(twin, material);
    render_->instance_set_layers(twin, layers);
    render_->instance_set_shadow(twin, ShadowMode::only);
    if (far > 0) {
      render_->instance_set_visibility_range(twin, 0, range_end);
      ranges_.push_back({twin, far, half_diagonal});
    }
    if (cell) register_cell_node(*cell, twin);
  }

  mms_.push_back(buffer);
  nodes_.push_back(node);
  twins_.push_back(twin);
  if (node != InstanceId::none) sheet_of_node_[std::uint32_t(node)] = sheet;

  const bool opaque = shields && key.shape == "box" && opaque_finish(key.finish);
  if (opaque) {
    auto g = std::make_unique<Group>();
    g->batch = sheet;
    g->range_end = range_end;
    g->centre = centre;
    group_of_[sheet] = g.get();
    groups_.push_back(std::move(g));
  }
  int unlinked = 0;
  for (std::size_t n = 0; n < entries.size(); ++n) {
    const int r = entries[n].row;
    // An instance of no row, or of a row past the map, takes no link (and grows no table).
    if (r < 0 || (count_ > 0 && r >= count_)) {
      ++unlinked;
      continue;
    }
    grow_chain(r);
    // The new link goes to the head of the row's list. If link 0 drew row 7 and link 5 now does
    // too, links_[5] becomes 0, chain_[7] becomes 5, and a walk visits 5, then 0, then stops at
    // −1.
    const int k = int(links_.size());
    links_.push_back(chain_[std::size_t(r)]);
    spots_.push_back(int(n));
    sheets_.push_back(int(sheet));
    chain_[std::size_t(r)] = k;
    // The occluder has to exist before vanish runs, because vanish is what hides it when the row
    // is already hidden.
    if (opaque) shield(k, sheet, entries[n].transform, entries[n].size);
    if (is_hidden(r) && !is_lent(r)) vanish(k);
  }
  if (unlinked)
    log::warning("MAP batch " + key.shape + " has " + std::to_string(unlinked) +
                 " parts of no row of the map; they cannot be hidden");
  if (opaque) {
    Group* g = group_of_[sheet];
    // shield may have turned down every box. This group was pushed last, so pop_back removes
    // exactly it, and its map entry must go too or it would dangle.
    if (g->links.empty()) {
      group_of_.erase(sheet);
      groups_.pop_back();
    } else {
      if (g->range_end > 0) {
        // A ranged group starts hidden and waits for update_shields; dropping the remembered eye
        // makes the next call measure it even if the eye stands still.
        g->shown = false;
        shield_groups_.push_back(g);
        shield_eye_.reset();
      }
      // Needed without a range as well: the node may have been registered in a masked cell, and
      // its occluders must then be hidden with it.
      refresh_shields(sheet);
    }
  }
}

// ---- Links ----

void Batches::vanish(int k) {
  // A second vanish would read back the zeroed transform and lose the real one, so a link already
  // saved is left alone.
  if (were_.count(k)) return;
  Transform3D saved;
  if (render_)
    saved = render_->batch_transform(mms_[std::size_t(sheets_[std::size_t(k)])], spots_[std::size_t(k)]);
  were_[k] = saved;
  if (render_) {
    Transform3D gone = saved;
    // A zero basis shrinks the instance to a point, while its slot stays in the buffer and the
    // indices in spots_ remain valid.
    gone.basis.rows[0] = gone.basis.rows[1] = gone.basis.rows[2] = {0, 0, 0};
    render_->batch_set_transform(mms_[std::size_t(sheets_[std::size_t(k)])], spots_[std::size_t(k)], gone);
  }
  if (auto s = shield_by_link_.find(k); s != shield_by_link_.end()) {
    if (render_) render_->occluder_set_visible(s->second, false);
    shield_eye_.reset();
  }
}

void Batches::unwipe(int k) {
  auto it = were_.find(k);
  if (it == were_.end()) return;
  if (render_)
    render_->batch_set_transform(mms_[std::size_t(sheets_[std::size_t(k)])], spots_[std::size_t(k)],
                                 it->second);
  // Has to come before shield_visible, which answers false as long as were_ holds the link.
  were_.erase(it);
  if (auto s = shield_by_link_.find(k); s != shield_by_link_.end()) {
    if (render_) render_->occluder_set_visible(s->second, shield_visible(k));
    shield_eye_.reset();
  }
}

void Batches::wipe(int r) {
  if (r < 0 || r >= int(chain_.size())) return;
  for (int k = chain_[std::size_t(r)]; k >= 0; k = links_[std::size_t(k)]) vanish(k);
}

std::vector<std::pair<BatchId, int>> Batches::instances_of(int r) const {
  std::vector<std::pair<BatchId, int>> out;
  if (r < 0 || r >= int(chain_.size())) return out;
  for (int k = chain_[std::size_t(r)]; k >= 0; k = links_[std::size_t(k)])
    out.emplace_back(mms_[std::size_t(sheets_[std::size_t(k)])], spots_[std::size_t(k)]);
  return out;
}

std::optional<OccluderId> Batches::shield_of(int link) const {
  auto it = shield_by_link_.find(link);
  if (it == shield_by_link_.end()) return std::nullopt;
  return it->second;
}

// ---- Rows ----

void Batches::hide_row(int r) {
  if (r < 0 || is_hidden(r)) return;
  hidden_.insert(r);
  ++hidden_ver_;
  if (!is_lent(r)) wipe(r);
  set_collision(r, false);
  if (stale_row) stale_row(r);
}

// Links that lend already restored are passed over by unwipe, as they are no longer in were_. The
// lent mark itself is left, so a later hide_row would still keep the row drawn until paid.
void Batches::show_row(int r) {
  if (!is_hidden(r)) return;
  hidden_.erase(r);
  ++hidden_ver_;
  if (r < int(chain_.size()))
    for (int k = chain_[std::size_t(r)]; k >= 0; k = links_[std::size_t(k)]) unwipe(k);
  set_collision(r, true);
  if (stale_row) stale_row(r);
}

void Batches::lend(int r) {
  if (r < 0 || is_lent(r)) return;
  lent_.insert(r);
  if (is_hidden(r) && r < int(chain_.size()))
    for (int k = chain_[std::size_t(r)]; k >= 0; k = links_[std::size_t(k)]) unwipe(k);
}

// Ends a loan: a row that is hidden by now has its instances collapsed, and one that was not lent
// is ignored.
void Batches::paid(int r) {
  if (!lent_.erase(r)) return;
  if (is_hidden(r)) wipe(r);
}

// ---- Cells ----

void Batches::register_cell_node(CellKey cell, InstanceId node) {
  cell_nodes_[cell].push_back(node);
  if (render_ && hlod_masked(cell)) render_->instance_set_visible(node, false);
}

void Batches::set_hlod_cell(CellKey cell, bool masked) {
  if (masked)
    masked_.insert(cell);
  else
    masked_.erase(cell);
  auto it = cell_nodes_.find(cell);
  if (it == cell_nodes_.end() || !render_) return;
  // Nodes freed meanwhile (terrain chunks) are skipped by the render world.
  for (InstanceId n : it->second) {
    // Set before the refresh, since shield_visible reads the node's visible flag. Twins and nodes
    // registered from outside have no entry in sheet_of_node_, so they touch no occluder.
    render_->instance_set_visible(n, !masked);
    if (auto b = sheet_of_node_.find(std::uint32_t(n)); b != sheet_of_node_.end()) refresh_shields(b->second);
  }
}

// ---- Occluders ----

void Batches::shield(int k, std::size_t batch, const Transform3D& at, Vec3 size) {
  if (!render_ || !finite(at) || !finite(size)) return;
  const float least = std::min({size.x, size.y, size.z});
  const float face = std::max({size.x * size.y, size.y * size.z, size.z * size.x});
  // A box of 10 × 6 × 0.5 has a largest face of exactly 60 and qualifies; one of 5 × 5 × 5 reaches
  // only 25 and does not.
  if (least < kShieldThinnest || face < kShieldLeastFace) return;
  const ViewportId vp = viewport == ViewportId::none ? render_->main_viewport() : viewport;
  // Taken only if found off, which lets the destructor tell this switch from somebody else's.
  // Under no_culling the occluders are still made.
  if (!render_->viewport_occlusion_culling(vp) && !no_culling) {
    render_->viewport_set_occlusion_culling(vp, true);
    owns_culling_ = true;
  }
  const Vec3 inner{size.x - kShieldShrink, size.y - kShieldShrink, size.z - kShieldShrink};
  const OccluderId id = render_->occluder_create(world_, at, inner);
  if (id == OccluderId::none) return;
  shield_by_link_[k] = id;
  group_of_[batch]->links.push_back(k);
}

void Batches::set_reach(float f) {
  reach = f;
  shield_eye_.reset();
  if (!render_) return;
  for (const Range& r : ranges_)
    if (r.node != InstanceId::none) render_->instance_set_visibility_range(r.node, 0, r.far * f + r.half_diagonal);
  for (InstanceId n : small_shadows_) render_->instance_set_shadow(n, f >= 1 ? ShadowMode::on : ShadowMode::off);
}

void Batches::update_shields(Vec3 eye) {
  if (shield_eye_ && shield_eye_->distance_to(eye) < kShieldStep) return;
  shield_eye_ = eye;
  for (Group* g : shield_groups_) {
    // A range end of 550 shows the group up to 486 units from the centre; one of 64 or less leaves
    // 0, so only an eye exactly at the centre shows it.
    const bool shown = eye.distance_to(g->centre) <= std::max(g->range_end - kShieldInset, 0.0f);
    if (shown == g->shown) continue;
    g->shown = shown;
    refresh_shields(g->batch);
  }
}

// An occluder stands while its group shows, its batch node is not masked and its instance is
// drawn.
bool Batches::shield_visible(int k) const {
  const std::size_t sheet = std::size_t(sheets_[std::size_t(k)]);
  auto g = group_of_.find(sheet);
  if (g != group_of_.end() && !g->second->shown) return false;
  if (were_.count(k)) return false;
  if (render_) {
    const InstanceRecord* node = render_->instance(nodes_[sheet]);
    if (node && !node->visible) return false;
  }
  return true;
}

void Batches::refresh_shields(std::size_t batch) {
  auto g = group_of_.find(batch);
  if (g == group_of_.end() || !render_) return;
  for (int k : g->second->links) render_->occluder_set_visible(shield_by_link_.at(k), shield_visible(k));
}

// ---- Collision ----

void Batches::collide(int row, const std::string& family, Vec3 position, Quat rotation, Vec3 size) {
  if (row < 0) return;
  const Transform3D at{Basis::from_quat(rotation), position};
  const CellKey block = cell_of(position, BLOCK);
  if (!last_block_ || last_block_->first != block) {
    auto b = blocks_.find(block);
    if (b == blocks_.end()) b = blocks_.emplace(block, physics_.body_create()).first;
    last_block_ = *b;
  }
  const BodyId body = last_block_->second;
  ShapeId shape = ShapeId::none;
  if (family == "wedge" || family == "corner") {
    std::vector<Vec3> points;
    for (Vec3 p : family == "wedge" ? std::span<const Vec3>(kWedge) : std::span<const Vec3>(kCorner))
      points.push_back({p.x * size.x, p.y * size.y, p.z * size.z});
    shape = physics_.add_hull(body, at, points, row);
  } else if (family == "ball") {
    // The smallest side sets the sphere: 4 × 6 × 8 gives radius 2. Families not named in these
    // branches, cyl among them, become boxes.
    shape = physics_.add_sphere(body, at, 0.5f * std::min({size.x, size.y, size.z}), row);
  } else {
    shape = physics_.add_box(body, at, size, row);
  }
  if (shape == ShapeId::none) {
    log::warning("MAP row " + std::to_string(row) + " has no collision shape; it is skipped");
    return;
  }
  // Rows come in ascending order; one out of order is put in its place so lookups stay sound.
  auto at_row = std::upper_bound(solid_.begin(), solid_.end(), row);
  // The index is taken before the insert, which may invalidate at_row. A repeated row lands after
  // its equals, and shapes_ gets the same position so that the two lists stay parallel.
  const auto i = at_row - solid_.begin();
  solid_.insert(at_row, row);
  shapes_.insert(shapes_.begin() + i, shape);
  if (is_hidden(row)) physics_.set_enabled(shape, false);
}

void Batches::expect_block(CellKey block, int shapes) {
  if (!blocks_.count(block))
    blocks_.emplace(block, physics_.body_create(PHYSICS_DEFAULT_LAYER, PHYSICS_ALL_LAYERS, shapes));
}

void Batches::set_collision(int r, bool on) {
  // A row may own several shapes, which lie side by side in the sorted solid_; a row with none
  // matches nothing.
  auto it = std::lower_bound(solid_.begin(), solid_.end(), r);
  for (; it != solid_.end() && *it == r; ++it)
    physics_.set_enabled(shapes_[std::size_t(it - solid_.begin())], on);
}

// ---- Questions ----

float Batches::ray(Vec3 a, Vec3 b) const {
  if (Bodies::answers) {
    const std::vector<double> hit = Bodies::ray(a, b);
    return hit.empty() ? -1.0f : float(hit.front());
  }
  auto hit = physics_.ray(a, b);
  return hit ? hit->distance : -1.0f;
}

}  // namespace kiv
