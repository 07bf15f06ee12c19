// The live side of the replicated tree: far parts parked and built nearest first within a
// per-frame budget, moved parts slid to their new place, and like parts drawn by the moving-part
// batches.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "assets.h"
#include "dev/dev_host.h"
#include "platform/log.h"
#include "scene/bodies.h"
#include "scene/body.h"
#include "scene/dynbatch.h"
#include "scene/marks.h"
#include "scene/part_mesh.h"
#include "scene/stuck.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/park_order.h"
#include "scene/part_rules.h"
#include "scene/parts.h"
#include "scene/tree_.h"
#include "world/world.h"

namespace kiv {

using Id = Tree_::Id;

namespace {

bool finite_xf(const Transform3D& t) {
  for (const Vec3& r : t.basis.rows)
    if (!r.is_finite()) return false;
  return t.origin.is_finite();
}

// The origin moves in a straight line and the rotation turns by slerp between unit quaternions.
// The basis is rebuilt from that quaternion, so scale or shear in either input is not carried
// through a blend.
Transform3D lerp_xf(const Transform3D& a, const Transform3D& b, float w) {
  Transform3D out;
  out.origin = a.origin + (b.origin - a.origin) * w;
  Quat qa = a.basis.to_quat().normalized(), qb = b.basis.to_quat().normalized();
  out.basis = Basis::from_quat(qa.slerp(qb, w));
  return out;
}

float dist(Vec3 a, Vec3 b) {
  Vec3 d = a - b;
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

std::int64_t steady_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The cell of an anchored part's group: 512 wide, kept inside int range for any finite input.
int cell_of(float v) {
  double c = std::floor(double(v) / 512.0);
  // An input that is not finite goes to cell 0, because casting NaN to int is undefined.
  if (!std::isfinite(c)) return 0;
  return int(std::clamp(c, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

}  // namespace

// --- parking ---------------------------------------------------------------------------------

float Tree_::park_ms_of(const char* text) {
  if (!text || !*text) return 2.0f;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  if (end == text || (end && *end) || std::isnan(v)) {
    log::warning(std::string("TREE KIV_PARK_MS is not a number (") + text + "); 2 ms a frame");
    return 2.0f;
  }
  // Zero or less switches parking off: park_if_far then refuses each record it is asked about.
  if (v <= 0) return 0.0f;
  if (v > PARK_MS_MAX) {
    log::warning("TREE KIV_PARK_MS above " + std::to_string(int(PARK_MS_MAX)) + " ms is cut to it");
    return PARK_MS_MAX;
  }
  return float(v);
}

float Tree_::park_ms = Tree_::park_ms_of(std::getenv("KIV_PARK_MS"));

// Decides whether building n can wait. A record that is not a part is judged by the place of its
// nearest part ancestor, so a decal far down in a distant part waits too. A false result leaves
// the parking state unchanged.
bool Tree_::park_if_far(N& n) {
  if (!mapped || park_ms <= 0 || waking || Assets::hurry || folk.count(n.id)) return false;
  const N* judged = &n;
  // The walk is bounded by the number of records, so a parent chain that loops ends instead of
  // hanging.
  for (std::size_t steps = 0; judged && !is_part(judged->cls) && steps <= all.size(); ++steps)
    judged = get(judged->parent);
  if (!judged || !is_part(judged->cls)) return false;
  const json& cf_v = prop(*judged, "CFrame");
  if (cf_v.is_null() || home_of(*judged) != 0) return false;
  Vec3 at = cf(cf_v).origin;
  // A position that is not finite has no distance: the record is built now rather than parked
  // where no eye ever comes near.
  if (!at.is_finite()) return false;
  if (dist(at, Assets::eye) <= NEAR) return false;
  parked[n.id] = at;
  // An infinitely distant sorting point makes the next unpark_some rebuild its list, which does
  // not hold the newly parked id yet.
  park_eye = {std::numeric_limits<float>::infinity(), 0, 0};
  if (auto row = prop_row(n.p)) park_rows[*row] = n.id;
  return true;
}

// Judges the new place again: near the eye, or not finite, the part is built at once; otherwise
// its stored position is replaced and the sorted order is marked stale.
void Tree_::moved_while_parked(N& n) {
  Vec3 at = cf(prop(n, "CFrame")).origin;
  if (!at.is_finite() || dist(at, Assets::eye) <= NEAR) {
    build(n);
    return;
  }
  parked[n.id] = at;
  park_eye = {std::numeric_limits<float>::infinity(), 0, 0};
}

// Does not search park_list for the id: unpark_some looks each id up in `parked` and skips those
// left over. The row is hidden only while it still maps to this id, since another record may have
// claimed it.
void Tree_::unpark(N& n) {
  if (parked.erase(n.id) == 0) return;
  if (parked.empty()) park_list.clear();
  if (auto row = prop_row(n.p)) {
    auto it = park_rows.find(*row);
    if (it != park_rows.end() && it->second == n.id) {
      park_rows.erase(it);
      if (world) world->hide_row(*row);
    }
  }
}

void Tree_::unpark_some() {
  // Milliseconds to microseconds in floating point: no budget overflows an integer.
  unpark_some(static_cast<std::int64_t>(std::min(double(park_ms), double(PARK_MS_MAX)) * 1000.0));
}

// Builds from the back of park_list, where the nearest records are. With the default of 2 ms,
// budget_us is 2000 and `hard` is 4000: far records stop at 2 ms, near ones may go on to 4 ms. The
// first near record of a call is built whatever the time, and so is a first far one if the budget
// is above zero.
void Tree_::unpark_some(std::int64_t budget_us) {
  auto clock = now_us ? now_us : std::function<std::int64_t()>(steady_us);
  const std::int64_t t0 = clock();
  const Vec3 eye = Assets::eye;
  // The list is sorted again once the eye is more than 32 units from where it was last sorted. The
  // negated test also sorts when the distance is NaN.
  if (!(dist(eye, park_eye) <= 32.0f)) {
    park_eye = eye;
    park_list.clear();
    park_list.reserve(parked.size());
    std::vector<float> xyz;
    xyz.reserve(parked.size() * 3);
    for (const auto& [id, at] : parked) {
      park_list.push_back(id);
      xyz.insert(xyz.end(), {at.x, at.y, at.z});
    }
    const KivBatch* native = world ? world->native : nullptr;
    std::vector<std::int32_t> order = ParkOrder::of(xyz, eye, native);
    std::vector<Id> sorted;
    sorted.reserve(order.size());
    // The order holds indexes into park_list as just filled, so ids and coordinates must be pushed
    // in the same sequence.
    for (std::int32_t i : order) sorted.push_back(park_list[std::size_t(i)]);
    park_list = std::move(sorted);
  }
  int near_made = 0;
  bool made = false;
  // A budget above half the int64 range is not doubled, as that would overflow. The floor of 4000
  // µs lets near records run to 4 ms even when the budget is 500 µs.
  const std::int64_t hard = std::max<std::int64_t>(budget_us > INT64_MAX / 2 ? INT64_MAX : 2 * budget_us, 4000);
  while (!park_list.empty()) {
    const Id id = park_list.back();
    auto it = parked.find(id);
    N* n = it == parked.end() ? nullptr : get(id);
    if (!n) {
      park_list.pop_back();
      if (it != parked.end()) parked.erase(it);  // a record gone without un-parking
      continue;
    }
    // Time is read before a build and not during it, so one costly record can run past the limit.
    const std::int64_t elapsed = clock() - t0;
    const bool near = dist(it->second, eye) <= NEAR;
    if (near && near_made > 0 && elapsed >= hard) break;
    if (!near && (made || budget_us <= 0) && elapsed >= budget_us) break;
    // Taken off before the build: unparking the last record clears park_list, and a pop after that
    // would act on an empty vector.
    park_list.pop_back();
    build(*n);
    made = true;
    if (near) ++near_made;
  }
}

// --- moving parts ----------------------------------------------------------------------------

bool Tree_::finite(const Transform3D& t) const { return finite_xf(t); }

// Where the part stands now: at its node if it has one, else at the fraction `at` of the way from
// `from` to `to`.
Transform3D Tree_::cur_xform(const N& n) const {
  if (n.node) return n.node->transform();
  if (n.at >= 1.0f) return n.to;
  return lerp_xf(n.from, n.to, n.at);
}

// The node, or `from`, `to` and `at`, must be up to date when the batch is told: rebatch_group
// reads the place back through cur_xform and is not given t.
void Tree_::apply_xform(N& n, const Transform3D& t) {
  if (n.node) n.node->set_transform(t);
  if (dyn_ && dyn_->has(n.id)) {
    // An anchored part's batch is named after its cell, so a move can put it in another one. For
    // other parts the group name does not depend on position, and updating the transform is
    // enough.
    const json& anchored = prop(n, "Anchored");
    if (anchored.is_boolean() && anchored.get<bool>())
      rebatch_group(n);
    else
      dyn_->move_part(n.id, t);
  }
  if (parts_) parts_->moved(n.id);
}

// A part with a home jumps straight to t and has its view drawn again. Elsewhere a distance above
// SNAP also jumps, and a shorter one starts a slide that `slide` carries on.
void Tree_::move(N& n, const Transform3D& t) {
  if (folk.count(n.id)) return;
  // The client physics places the parts it carries.
  if (Bodies* b = Bodies::carrying(this); b && b->at.count(n.id)) return;
  if (!finite_xf(t)) {
    log::warning_limited("tree-bad-cframe", "TREE a part transform that is not finite was refused");
    return;
  }
  const Transform3D cur = cur_xform(n);
  if (n.home != 0) {
    n.from = n.to = t;
    n.at = 1.0f;
    moving.erase(n.id);
    apply_xform(n, t);
    seen(n);  // a view renders only when asked: the moved part's view renders again
    return;
  }
  // The negated test sends a NaN distance to the jump as well.
  if (!(dist(t.origin, cur.origin) <= SNAP)) {
    n.from = n.to = t;
    n.at = 1.0f;
    moving.erase(n.id);
    apply_xform(n, t);
    return;
  }
  // A new move during a slide starts from where the part is now, so the part does not spring back
  // to the old start.
  n.from = cur;
  n.to = t;
  n.at = 0.0f;
  if (Ref r = record(n.id)) moving[n.id] = r;
}

void Tree_::slide(double dt) {
  if (moving.empty()) return;
  // The share of a slide covered by this call: with dt a quarter of SLIDE, a part arrives in about
  // four calls. A zero, negative or non-finite dt gives no progress.
  const float step = std::isfinite(dt) && dt > 0 ? float(dt / SLIDE) : 0.0f;
  // The ids are copied because the loop erases entries from `moving`.
  std::vector<Id> ids;
  ids.reserve(moving.size());
  for (const auto& [id, r] : moving) ids.push_back(id);
  for (Id id : ids) {
    auto it = moving.find(id);
    if (it == moving.end()) continue;
    Ref r = it->second;
    // The id may be gone from the tree or belong to a new record by now; the old record's slide
    // then ends without moving anything.
    if (!r || get(id) != r.get()) {
      moving.erase(id);
      continue;
    }
    r->at = std::min(r->at + step, 1.0f);
    // On arrival `to` is applied as it is, without blending error and with any scale that lerp_xf
    // would lose.
    apply_xform(*r, r->at >= 1.0f ? r->to : lerp_xf(r->from, r->to, r->at));
    if (r->at >= 1.0f) moving.erase(id);
  }
}

// --- highlights ---

void Tree_::mark(N& n) {
  if (!marks_) marks_ = add<Marks>(*this, render);
  marks_->mark(n);
}

bool Tree_::is_marked(Id id) const { return marks_ && marks_->marked(id); }

// --- decal and texture layers ---

void Tree_::picture(N& d) {
  N* up = get(d.parent);
  if (!up || !is_part(up->cls)) return;
  const json& name = prop(*up, "Name");
  if (d.cls == "Decal" && name.is_string() && name.get_ref<const std::string&>() == "Head") {
    // The face of a head is drawn by the head's own material, made when the head is drawn; a
    // character's head is drawn by its avatar, which re-shades a head marked tinted.
    if (folk.count(up->id))
      tinted.insert(up->id);
    else if (up->node)
      part(*up);
    return;
  }
  stick(*up);
}

// Queues the part so that several layer changes are laid in one deferred pass. A batched part with
// layers leaves its batch instead, and a part without a mesh loses the overlay it had.
void Tree_::stick(N& n) {
  if (n.stub) return;
  if (dyn_ && dyn_->has(n.id) && !Stuck::layers(*this, n).empty()) {
    // Drawn alone again, which lays its overlay.
    unbatch(n);
    return;
  }
  if (!parts_ || !parts_->mesh_of(n.id)) {
    if (n.stuck) n.stuck->queue_free();
    n.stuck = nullptr;
    return;
  }
  stick_.insert(n.id);
  // Outside the scene tree nothing can be deferred; the id stays in stick_ and goes with the first
  // pass scheduled later.
  if (!stick_due_ && tree()) {
    stick_due_ = true;
    tree()->call_deferred([this] { stick_all(); }, lifetime());
  }
}

void Tree_::stick_all() {
  stick_due_ = false;
  // The flag is lowered and the set emptied before the loop, so a part queued while it runs gets a
  // new pass. The clear is needed because a moved-from set has no promised content.
  std::set<Id> ids = std::move(stick_);
  stick_.clear();
  for (Id id : ids) {
    N* n = get(id);
    if (!n || !n->node || !parts_) continue;
    PartMesh* mesh = parts_->mesh_of(id);
    if (!mesh) continue;
    // `file` means the part itself is a union or has a non-empty MeshId; `own` means a SpecialMesh
    // child of type FileMesh gives the shape.
    bool own = false, file = n->cls == "UnionOperation" || !number(prop(*n, "MeshId")).empty();
    for (Id k : n->kids.list())
      if (N* c = get(k); c && c->cls == "SpecialMesh" && name_of(prop(*c, "MeshType")) == "FileMesh") own = true;
    Vec3 box = v3(prop(*n, "Size"), {4, 1.2f, 2});
    // Without a mesh file of its own, the part is measured by the bounds of its drawn mesh, so the
    // overlay fits the visible shape even where that differs from Size.
    if (!file && mesh->mesh() != MeshId::none && render) {
      Aabb b = render->mesh_bounds(mesh->mesh()).transformed(mesh->transform());
      if (b.valid) box = b.size();
    }
    Stuck::put(*this, *n, box, own, !own && !file);
  }
}

// --- clothing ---

void Tree_::rewear(Id model) {
  if (!get(model)) return;
  if (folk.count(model)) {
    ++folks;
    return;
  }
  rewear_.insert(model);
  if (!rewear_due_ && tree()) {
    rewear_due_ = true;
    tree()->call_deferred([this] { dress_all(); }, lifetime());
  }
}

void Tree_::dress_all() {
  rewear_due_ = false;
  std::set<Id> ids = std::move(rewear_);
  rewear_.clear();
  if (!parts_) return;
  for (Id id : ids) {
    N* m = get(id);
    if (!m || folk.count(id)) continue;
    for (Id k : m->kids.list()) {
      N* c = get(k);
      if (!c || c->cls != "Part" || c->stub || !c->node || parked.count(k) || folk.count(k)) continue;
      // Limbs by name, so that parts which stop being limbs (their Humanoid left) lose the body look.
      const json& name = prop(*c, "Name");
      const std::string limb = name.is_string() ? name.get<std::string>() : name_of(name);
      if (limb == "Head" || !Body::limb_info(limb)) continue;
      if (auto r = host_->part_record(k)) parts_->shape(*r);
    }
  }
}

// --- batches ---------------------------------------------------------------------------------

Tree_::Group Tree_::group_for(const N& n) {
  Group g;
  g.at = cur_xform(n);
  g.parent = this;
  // A part the client physics carries lies at its offset in its assembly, and its batch follows
  // the assembly's node, so a moving assembly costs one transform a frame, not one per part.
  if (Bodies* b = Bodies::carrying(this)) {
    auto root = b->at.find(n.id);
    if (root != b->at.end()) {
      auto node = b->on.find(root->second);
      auto offset = b->rel.find(n.id);
      // The group hangs on the assembly's node only if the node and a finite offset are both
      // known; otherwise the part is grouped by its place in the tree, as below.
      if (node != b->on.end() && node->second && offset != b->rel.end() && finite_xf(offset->second)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "a:%lld", static_cast<long long>(root->second));
        g.name = buf;
        g.parent = node->second;
        g.at = offset->second;
        return g;
      }
    }
  }
  const json& anchored = prop(n, "Anchored");
  if (anchored.is_boolean() && anchored.get<bool>()) {
    char buf[48];
    // A part at x 600 and z -20 gets "c:1:-1", since both quotients by 512 are rounded down.
    std::snprintf(buf, sizeof buf, "c:%d:%d", cell_of(g.at.origin.x), cell_of(g.at.origin.z));
    g.name = buf;
  } else {
    g.name = "d";
  }
  return g;
}

bool Tree_::batch_part(const BatchEntry& e) {
  if (!dyn_) return false;
  N* n = get(e.id);
  if (!n || !n->node || folk.count(e.id)) return false;
  if (!finite_xf(n->node->transform())) return false;
  DynBatch::Offer o;
  o.id = e.id;
  Group g = group_for(*n);
  o.group = g.name;
  o.parent = g.parent;
  o.part_xf = g.at;
  o.mesh_key = e.mesh_key;
  o.mesh = e.mesh;
  o.mat_key = e.mat_key;
  // A key starting with "T:" brings its material along in the entry; for other keys dyn_ finds the
  // material.
  o.mat = e.mat_key.starts_with("T:") ? e.material : dyn_->mat_for(e.mat_key);
  if (o.mat == MaterialId::none || o.mesh == MeshId::none) {
    // A part that can no longer be batched has to leave its old batch, which would otherwise go on
    // holding its former look.
    dyn_->remove(e.id);
    return false;
  }
  o.colored = e.coloured;
  o.layers = e.layers;
  o.shadow = e.shadow;
  o.local_xf = e.local;
  o.color = e.colour;
  o.custom = e.custom;
  return dyn_->put(o);
}

void Tree_::unbatch(N& n) {
  if (!dyn_ || !dyn_->has(n.id)) return;
  // Asked before the removal, which takes away the entry the answer comes from. A part whose entry
  // was active must then be drawn alone, or it would vanish.
  const bool was = dyn_->is_active(n.id);
  dyn_->remove(n.id);
  if (was) materialize_solo(n.id);
}

void Tree_::rebatch_group(N& n) {
  if (!dyn_ || !dyn_->has(n.id)) return;
  Group g = group_for(n);
  // The client physics re-offers its parts every step: one already in place costs nothing.
  if (const DynBatch::Entry* e = dyn_->entry(n.id); e && e->bucket && e->group == g.name && e->parent.get() == g.parent &&
                                                    e->part_xf.origin == g.at.origin &&
                                                    e->part_xf.basis.rows[0] == g.at.basis.rows[0] &&
                                                    e->part_xf.basis.rows[1] == g.at.basis.rows[1] &&
                                                    e->part_xf.basis.rows[2] == g.at.basis.rows[2])
    return;
  dyn_->set_group(n.id, g.name, g.parent, g.at);
}

void Tree_::materialize_solo(Id id) {
  N* n = get(id);
  if (!n || !is_part(n->cls) || folk.count(id) || !parts_) return;
  if (auto r = host_->part_record(id)) parts_->solo(*r);
}

void Tree_::demote_solo(Id id) {
  // The pivot stays: it carries the part's place for the tree, its attachments and lights.
  if (parts_) parts_->demote(id);
}

}  // namespace kiv
