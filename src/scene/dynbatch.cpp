/*
 * Keeps moving parts in buckets of like parts and mirrors each full bucket into a float buffer for
 * one instanced draw. Offers, moves and removals change entries and buckets at once but create
 * nothing on the render server; they queue the bucket's key, and flush later creates the batch,
 * sizes its buffer and uploads it. Entries sit densely in slot order, and an entry's idx must
 * match its place in the bucket. The demoted flag says who draws a part and is settled before the
 * matching callback runs, because a callback may change any of this state.
 */
#include "scene/dynbatch.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/node.h"
#include "scene/part_looks.h"
#include "scene/part_rules.h"

namespace kiv {

DynBatch::NodeRef::NodeRef(Node3D* n) : node(n), life(n ? n->lifetime() : LifetimeRef{}) {}

// The pointer is handed out only while the lifetime taken at construction lasts, so callers must
// ask again each time and not keep the answer.
Node3D* DynBatch::NodeRef::get() const { return node && !life.expired() ? node : nullptr; }

DynBatch::DynBatch(Node3D* host, RenderServer* rs, std::function<void(Id)> solo_cb,
                   std::function<void(Id)> demote_cb)
    : host_(host), rs_(rs), solo_cb_(std::move(solo_cb)), demote_cb_(std::move(demote_cb)) {
  // The hook captures this, so dispose must remove it before the object goes. Without a render
  // server there is no hook and flush returns at once, yet entries and buckets are still kept.
  if (rs_) hook_ = rs_->pre_draw_add([this] { flush(); });
}

DynBatch::~DynBatch() { dispose(); }

bool DynBatch::enabled() {
  const char* v = std::getenv("KIV_DYNBATCH");
  return !(v && std::string_view(v) == "0");
}

// --- slots -----------------------------------------------------------------------------------

void DynBatch::write_slot(Bucket& b, int i) {
  // A slot past cap is skipped on purpose: attach may add an entry before the buffer has room, and
  // flush_bucket then grows the buffer and writes every slot again.
  if (i < 0 || i >= b.cap || i >= int(b.entries.size())) return;
  const Entry& e = *b.entries[std::size_t(i)];
  // The parent's transform is not part of the slot. It goes to the instance in send_parent, so
  // moving a whole group costs one call and no buffer upload.
  const Transform3D m = e.part_xf * e.local_xf;
  float* out = b.buf.data() + std::size_t(i) * std::size_t(b.stride());
  for (int r = 0; r < 3; ++r) {
    out[r * 4 + 0] = m.basis.rows[r].x;
    out[r * 4 + 1] = m.basis.rows[r].y;
    out[r * 4 + 2] = m.basis.rows[r].z;
  }
  // Each row of the 3 × 4 transform ends with one part of the origin: an origin of (5, 0, 2) puts
  // 5 at index 3, 0 at 7 and 2 at 11.
  out[3] = m.origin.x, out[7] = m.origin.y, out[11] = m.origin.z;
  if (b.colored) {
    out[12] = e.color.x, out[13] = e.color.y, out[14] = e.color.z, out[15] = e.color.w;
    out[16] = e.custom.x, out[17] = e.custom.y, out[18] = e.custom.z, out[19] = e.custom.w;
  }
  b.buf_dirty = true;
}

// An empty slot: zero scale at slot 0's origin, so that it adds nothing to the batch's bounds.
void DynBatch::clear_slot(Bucket& b, int i) {
  if (i < 0 || i >= b.cap) return;
  Vec3 at{};
  if (!b.entries.empty()) {
    const Entry& first = *b.entries.front();
    at = (first.part_xf * first.local_xf).origin;
  }
  float* out = b.buf.data() + std::size_t(i) * std::size_t(b.stride());
  std::fill(out, out + b.stride(), 0.0f);
  out[3] = at.x, out[7] = at.y, out[11] = at.z;
  b.buf_dirty = true;
}

void DynBatch::clear_tail(Bucket& b, int from) {
  for (int i = std::max(from, 0); i < b.cap; ++i) clear_slot(b, i);
}

void DynBatch::queue(Bucket& b) {
  // Marked on the bucket, so that a frame of many moves costs one set insertion per bucket.
  if (b.queued) return;
  b.queued = true;
  pending_.insert(b.key);
}

// --- callbacks -------------------------------------------------------------------------------

void DynBatch::call_solo(std::vector<Id> ids) {
  if (!solo_cb_) return;
  for (Id id : ids) {
    // An earlier callback may have removed this one, or put it back into a full bucket.
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second->demoted) continue;
    solo_cb_(id);
  }
}

void DynBatch::call_demote(std::vector<Id> ids) {
  if (!demote_cb_) return;
  for (Id id : ids) {
    // An earlier callback may have moved or removed this one: only a part still drawn by a
    // full bucket is demoted.
    auto it = entries_.find(id);
    if (it == entries_.end() || !it->second->demoted) continue;
    demote_cb_(id);
  }
}

// --- entries and buckets ---------------------------------------------------------------------

bool DynBatch::attach(Entry& e) {
  auto& slot = buckets_[e.key];
  if (!slot) {
    slot = std::make_unique<Bucket>();
    Bucket& b = *slot;
    b.key = e.key;
    b.group = e.group;
    b.mesh = e.mesh;
    b.mat = e.mat;
    b.colored = e.colored;
    b.layers = e.layers;
    b.shadow = e.shadow;
  }
  Bucket& b = *slot;
  // The bucket has one parent for all its slots, and the latest entry's wins, so parts of one
  // group must share their parent.
  b.parent = e.parent;
  e.bucket = &b;
  e.idx = int(b.entries.size());
  e.demoted = false;
  b.entries.push_back(&e);
  if (int(b.entries.size()) < MIN_BATCH) return false;
  // At the threshold every entry is demoted; above it all others already are, so only the new
  // one is (a walk of the whole bucket each time would make filling a bucket quadratic).
  std::vector<Id> demote;
  // With MIN_BATCH = 3 the first two parts return false, the third demotes all three, and a fourth
  // demotes only itself.
  if (int(b.entries.size()) == MIN_BATCH) {
    for (Entry* x : b.entries)
      if (!x->demoted) {
        x->demoted = true;
        demote.push_back(x->id);
      }
  } else {
    e.demoted = true;
    demote.push_back(e.id);
  }
  if (b.batch != BatchId::none) write_slot(b, e.idx);
  queue(b);
  // Called last: a callback may remove this entry or free the bucket, so neither e nor b may be
  // touched afterwards.
  call_demote(std::move(demote));
  return true;
}

// Takes the entry out of its bucket by moving the last one into its place: removing B from A, B,
// C, D leaves A, D, C. The entry itself stays alive and gets no callback here. `keep` matters only
// for a bucket that still has enough parts but no batch yet; it is then queued.
void DynBatch::detach(Entry& e, bool keep) {
  Bucket* bp = e.bucket;
  if (!bp) return;
  Bucket& b = *bp;
  const int i = e.idx;
  const int last = int(b.entries.size()) - 1;
  if (i >= 0 && i < last) {
    b.entries[std::size_t(i)] = b.entries[std::size_t(last)];
    b.entries[std::size_t(i)]->idx = i;
    if (b.batch != BatchId::none) write_slot(b, i);
  }
  if (i >= 0 && i <= last) b.entries.pop_back();
  // Read before the reset below, as it tells whether the remaining parts were demoted and must be
  // drawn alone again.
  const bool was_demoted = e.demoted;
  e.bucket = nullptr;
  e.idx = -1;
  e.demoted = false;
  const int count = int(b.entries.size());
  if (count == 0) {
    free_bucket(b.key);
    return;
  }
  if (count < MIN_BATCH) {
    if (b.batch != BatchId::none) {
      // This clears the flags of the remaining parts and calls out for them, so b may be gone on
      // return.
      free_batch(b, true);
    } else if (was_demoted) {
      std::vector<Id> solo;
      for (Entry* x : b.entries)
        if (x->demoted) {
          x->demoted = false;
          solo.push_back(x->id);
        }
      call_solo(std::move(solo));
    }
    return;
  }
  if (b.batch != BatchId::none) {
    // Slot 0 moved: every empty slot stands at its origin, so all of them are rewritten.
    if (i == 0)
      clear_tail(b, count);
    else
      clear_slot(b, count);
    queue(b);
  } else if (keep) {
    queue(b);
  }
}

// Returns the bucket to its state without a batch, so that a later flush can build one from
// nothing. All flags are cleared before the first callback. `solo` is false when the bucket itself
// goes away and nobody is to be told.
void DynBatch::free_batch(Bucket& b, bool solo) {
  if (rs_) {
    if (b.instance != InstanceId::none) rs_->instance_free(b.instance);
    if (b.batch != BatchId::none) rs_->batch_free(b.batch);
  }
  b.instance = {};
  b.batch = {};
  b.cap = 0;
  b.buf.clear();
  b.buf_dirty = false;
  b.had_xform = false;
  active_assemblies_.erase(b.key);
  std::vector<Id> ids;
  for (Entry* x : b.entries)
    if (x->demoted) {
      x->demoted = false;
      ids.push_back(x->id);
    }
  if (solo) call_solo(std::move(ids));
}

void DynBatch::free_bucket(const std::string& key) {
  auto it = buckets_.find(key);
  if (it == buckets_.end()) return;
  // Holds the bucket until the end of the function. The key may be a reference to the bucket's own
  // string, as in detach, and is still needed for the erases below.
  std::unique_ptr<Bucket> gone = std::move(it->second);
  buckets_.erase(it);
  for (Entry* x : gone->entries) x->bucket = nullptr, x->idx = -1;
  gone->entries.clear();
  free_batch(*gone, false);
  pending_.erase(key);
  active_assemblies_.erase(key);
}

bool DynBatch::put(const Offer& o) {
  if (disposed_) return false;
  // Group "g", mesh "box", material "N:0", shadow on and layers 1 give "g|box|N:0|1|1". The mesh
  // and material ids and the colour flag are not in it, so offers with equal keys must agree on
  // them: a bucket takes them from the entry that opened it. The part without the group is kept so
  // that set_group can rebuild the key.
  const std::string sub = o.mesh_key + "|" + o.mat_key + "|" + (o.shadow ? "1" : "0") + "|" + std::to_string(o.layers);
  const std::string key = o.group + "|" + sub;
  auto it = entries_.find(o.id);
  Entry* e = it == entries_.end() ? nullptr : it->second.get();
  if (e && e->key == key && e->bucket) {
    e->parent = NodeRef(o.parent);
    e->part_xf = o.part_xf;
    e->local_xf = o.local_xf;
    e->color = o.color;
    e->custom = o.custom;
    Bucket& b = *e->bucket;
    b.parent = e->parent;
    if (int(b.entries.size()) < MIN_BATCH) return false;
    bool demote = !e->demoted;
    // Set before the callback, because call_demote passes over entries that are not demoted.
    e->demoted = true;
    if (b.batch != BatchId::none) {
      write_slot(b, e->idx);
      // Empty slots stand at slot 0's origin and must follow it. With 4 parts and a cap of 6,
      // slots 4 and 5 are rewritten.
      if (e->idx == 0) clear_tail(b, int(b.entries.size()));
    }
    queue(b);
    if (demote) call_demote({o.id});
    return true;
  }
  if (e) {
    detach(*e, true);
    // A callback of the detach may have removed the entry.
    it = entries_.find(o.id);
    e = it == entries_.end() ? nullptr : it->second.get();
  }
  if (!e) {
    // Held by pointer so that the address survives a rehash of the map; the buckets keep raw
    // pointers to entries.
    auto fresh = std::make_unique<Entry>();
    e = fresh.get();
    entries_[o.id] = std::move(fresh);
  }
  e->id = o.id;
  e->sub_key = sub;
  e->key = key;
  e->group = o.group;
  e->parent = NodeRef(o.parent);
  e->mesh = o.mesh;
  e->mat = o.mat;
  e->colored = o.colored;
  e->layers = o.layers;
  e->shadow = o.shadow;
  e->part_xf = o.part_xf;
  e->local_xf = o.local_xf;
  e->color = o.color;
  e->custom = o.custom;
  if (e->bucket) return e->demoted;  // re-entered and attached meanwhile
  return attach(*e);
}

void DynBatch::move_part(Id id, const Transform3D& part_xf) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry& e = *it->second;
  e.part_xf = part_xf;
  Bucket* b = e.bucket;
  // Without a batch, storing the transform is enough: flush_bucket writes all slots when it
  // creates one.
  if (!b || b->batch == BatchId::none || !e.demoted) return;
  write_slot(*b, e.idx);
  if (e.idx == 0) clear_tail(*b, int(b->entries.size()));
  queue(*b);
}

void DynBatch::set_group(Id id, const std::string& group, Node3D* parent, const Transform3D& part_xf) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry& e = *it->second;
  if (e.group == group && e.bucket) {
    e.parent = NodeRef(parent);
    e.bucket->parent = e.parent;
    move_part(id, part_xf);
    return;
  }
  detach(e, true);
  it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry& again = *it->second;
  again.group = group;
  again.key = group + "|" + again.sub_key;
  again.parent = NodeRef(parent);
  again.part_xf = part_xf;
  if (again.bucket) return;
  // The part may have been drawn by its old bucket's batch until now, so a new bucket that is too
  // small must hand it back. When attach returns true it has already called demote.
  if (!attach(again)) call_solo({id});
}

void DynBatch::remove(Id id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  std::unique_ptr<Entry> gone = std::move(it->second);
  // Out of the map before the detach, so that callbacks can't find this part again, while `gone`
  // keeps it alive until the detach is done.
  entries_.erase(it);
  detach(*gone, false);
}

bool DynBatch::is_active(Id id) const {
  auto it = entries_.find(id);
  // True from the moment of demotion, which can be before the first flush has created the batch.
  return it != entries_.end() && it->second->bucket && it->second->demoted;
}

std::optional<Transform3D> DynBatch::part_xf(Id id) const {
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second->part_xf;
}

Transform3D DynBatch::parent_global(const Bucket& b) const {
  Node3D* p = b.parent.get();
  return p && p->inside_tree() ? p->global_transform() : Transform3D{};
}

std::optional<std::pair<MeshId, Transform3D>> DynBatch::mesh_and_global(Id id) const {
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  const Entry& e = *it->second;
  Node3D* p = e.parent.get();
  Transform3D up = p && p->inside_tree() ? p->global_transform() : Transform3D{};
  return std::make_pair(e.mesh, up * e.part_xf * e.local_xf);
}

const DynBatch::Entry* DynBatch::entry(Id id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->second.get();
}

const DynBatch::Bucket* DynBatch::bucket(const std::string& key) const {
  auto it = buckets_.find(key);
  return it == buckets_.end() ? nullptr : it->second.get();
}

// --- flushing --------------------------------------------------------------------------------

void DynBatch::send_parent(Bucket& b) {
  if (!rs_ || b.instance == InstanceId::none) return;
  Transform3D t = parent_global(b);
  auto same = [](const Transform3D& a, const Transform3D& c) {
    for (int r = 0; r < 3; ++r)
      if (!(a.basis.rows[r] == c.basis.rows[r])) return false;
    return a.origin == c.origin;
  };
  // The comparison is exact. had_xform forces the first send for a new instance, even when the
  // transform equals the stored one.
  if (b.had_xform && same(t, b.parent_xf)) return;
  b.parent_xf = t;
  b.had_xform = true;
  rs_->instance_set_transform(b.instance, t);
}

void DynBatch::flush_bucket(Bucket& b, WorldId world) {
  const int count = int(b.entries.size());
  if (b.batch == BatchId::none) {
    b.batch = rs_->batch_create(b.mesh);
    b.instance = rs_->instance_create(world);
    rs_->instance_set_batch(b.instance, b.batch);
    rs_->instance_set_layers(b.instance, b.layers);
    rs_->instance_set_material(b.instance, b.mat);
    rs_->instance_set_shadow(b.instance, b.shadow ? ShadowMode::on : ShadowMode::off);
    if (b.group.starts_with("a:")) active_assemblies_.insert(b.key);
  }
  // Doubles when full, so adding parts one by one rarely reallocates: cap 3 with a fourth part
  // becomes 6, with a seventh 12. Shrinks only above 16 slots and at a quarter full or less: cap
  // 24 with 6 parts becomes 6.
  if (count > b.cap || (b.cap > 16 && count <= b.cap / 4)) {
    if (b.cap == 0)
      b.cap = count;
    else if (count > b.cap)
      b.cap = std::max(count, 2 * b.cap);
    else
      b.cap = count;
    b.buf.assign(std::size_t(b.cap) * std::size_t(b.stride()), 0.0f);
    for (int i = 0; i < count; ++i) write_slot(b, i);
    clear_tail(b, count);
    b.buf_dirty = true;
  }
  if (b.buf_dirty) {
    rs_->batch_set_buffer(b.batch, b.buf, b.stride());
    b.buf_dirty = false;
  }
  // The buffer holds cap slots, but only the first count are drawn.
  rs_->batch_set_visible_count(b.batch, count);
  send_parent(b);
}

void DynBatch::flush() {
  if (disposed_ || !rs_ || (pending_.empty() && active_assemblies_.empty())) return;
  Node3D* host = host_.get();
  const WorldId world = host && host->inside_tree() ? rs_->main_world() : WorldId::none;
  std::set<std::string> keys = std::move(pending_);
  // A moved-from set has no promised content, so it is emptied explicitly. Keys queued during the
  // loop land here and wait for the next flush.
  pending_.clear();
  for (const std::string& key : keys) {
    auto it = buckets_.find(key);
    if (it == buckets_.end()) continue;
    Bucket& b = *it->second;
    // Cleared before anything below can queue the bucket again; otherwise queue would return early
    // and the change would be lost.
    b.queued = false;
    if (int(b.entries.size()) < MIN_BATCH) {
      if (b.batch != BatchId::none) free_batch(b, true);
      continue;
    }
    // No world to draw in yet, so the bucket stays queued and each flush tries again until the
    // host is in the scene.
    if (world == WorldId::none) {
      queue(b);
      continue;
    }
    flush_bucket(b, world);
  }
  // A parent can move without any of its slots changing, so these buckets get their transform
  // checked on every flush, queued or not. The keys are copied first, so the walk doesn't depend
  // on the set.
  for (const std::string& key : std::vector<std::string>(active_assemblies_.begin(), active_assemblies_.end())) {
    auto it = buckets_.find(key);
    if (it == buckets_.end()) continue;
    Bucket& b = *it->second;
    Node3D* p = b.parent.get();
    if (b.instance != InstanceId::none && p && p->inside_tree()) send_parent(b);
  }
}

void DynBatch::clear() {
  std::vector<std::string> keys;
  keys.reserve(buckets_.size());
  // Keys are copied because free_bucket erases from the map being walked.
  for (auto& [k, b] : buckets_) keys.push_back(k);
  for (const std::string& k : keys) free_bucket(k);
  entries_.clear();
  pending_.clear();
  active_assemblies_.clear();
}

void DynBatch::dispose() {
  if (disposed_) return;
  // Set first, so that put refuses and flush does nothing from here on.
  disposed_ = true;
  if (rs_ && hook_) rs_->pre_draw_remove(hook_);
  hook_ = 0;
  clear();
}

DynBatch::Stats DynBatch::stats() const {
  Stats s;
  for (const auto& [k, b] : buckets_) {
    // A bucket of 5 with a batch and one of 2 without give buckets 1, parts 5, pending 2 and total
    // 7. A full bucket still waiting for its first flush counts as pending.
    if (b->batch != BatchId::none) {
      ++s.buckets;
      s.parts += int(b->entries.size());
    } else {
      s.pending += int(b->entries.size());
    }
  }
  s.total = int(entries_.size());
  return s;
}

// --- materials -------------------------------------------------------------------------------

// Every batch material is a finish the static map's batches share, or its two-sided or glassy
// form: one material per look for all batches, none of them made or freed here.

MaterialId DynBatch::part_mat(bool double_sided, bool glassy) {
  if (!rs_) return {};
  PartLooks& looks = PartLooks::of(rs_);
  // The slots carry the colour (its alpha is 1 − gloss) and the look code, as the static rows do.
  if (glassy) return looks.glassy(double_sided);
  return double_sided ? looks.two_sided("") : looks.finish_of("");
}

MaterialId DynBatch::real_mat(const std::string& name, bool double_sided) {
  if (!rs_) return {};
  PartLooks& looks = PartLooks::of(rs_);
  return double_sided ? looks.two_sided(name) : looks.finish_of(name);
}

MaterialId DynBatch::neon_mat(bool double_sided) {
  if (!rs_) return {};
  PartLooks& looks = PartLooks::of(rs_);
  return double_sided ? looks.two_sided("Neon") : looks.finish_of("Neon");
}

MaterialId DynBatch::mat_for(const std::string& k) {
  // "P:<sides>:<glassy>", "R:<name>:<sides>", "N:<sides>"
  auto last = [&](std::size_t from) { return k.size() > from ? k.substr(from) : std::string(); };
  // In "P:1:0" index 2 is the sides flag and index 4 the glassy flag, hence the minimum length of
  // 5.
  if (k.starts_with("P:") && k.size() >= 5) return part_mat(k[2] == '1', k[4] == '1');
  if (k.starts_with("N:")) return neon_mat(last(2) == "1");
  if (k.starts_with("R:")) {
    // The last colon is used, so a name may contain colons itself. "R:Wood:1" has it at 6 and
    // gives "Wood", two-sided; "R:Wood" has only the one at 1 and gives none.
    std::size_t colon = k.rfind(':');
    if (colon == std::string::npos || colon < 2) return {};
    return real_mat(k.substr(2, colon - 2), k.substr(colon + 1) == "1");
  }
  return {};
}

}  // namespace kiv
