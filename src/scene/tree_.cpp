/*
 * Turns a stream of replication ops into records kept by id in `all`, and builds, moves and frees
 * the scene nodes that show them. Ops go through `apply` to `apply_one`, which creates, changes,
 * re-parents or removes a record; `make`, `change` and `part` then pick the handler for its class
 * or property from static tables. `home_of` decides where a record belongs: the world, a
 * ViewportFrame's view, or nowhere. Ids in `folk` belong to characters, whose parts are mostly
 * kept out of the normal part path here. Work that is better done once the tree has settled, such
 * as lighting and attachments under models, is queued and done by `process`.
 */
#include "scene/instance_id.h"
#include "scene/tree_.h"

#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "dev/dev_host.h"
#include "platform/log.h"
#include "platform/scene_tree.h"
#include "scene/bodies.h"
#include "scene/body.h"
#include "scene/dynbatch.h"
#include "scene/marks.h"
#include "scene/part_rules.h"
#include "scene/parts.h"
#include "scene/ribbon.h"
#include "scene/tree_fx.h"
#include "place/sounds.h"
#include "scene/sound_player.h"
#include "world/batches.h"
#include "world/env.h"
#include "world/lighting.h"
#include "world/view.h"
#include "world/world.h"

namespace kiv {

using json = nlohmann::json;
using Id = Tree_::Id;

namespace {

// One shared null, so that `prop` can return a reference even when the key is absent.
const json& null_json() {
  static const json v;
  return v;
}

// `substr` clamps to the length of `s`, so a string shorter than the prefix just compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The size test has to come first: with a longer `p` the unsigned subtraction would wrap and
// `substr` would throw.
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// The text of element i of an op, or empty when it is not text.
std::string text_at(const json& op, std::size_t i) {
  // A missing element and one of the wrong type read alike, so callers need only test for empty.
  if (i < op.size() && op[i].is_string()) return op[i].get<std::string>();
  return {};
}

// Whether `node` lies below `root` in the scene graph.
bool under(const Node* node, const Node* root) {
  // The walk starts at the parent, so a node does not count as lying under itself, and a null node
  // lies under nothing.
  for (const Node* p = node ? node->parent() : nullptr; p; p = p->parent())
    if (p == root) return true;
  return false;
}

// Frees a node: at the end of the frame inside the scene, at once outside it (under `limbo`).
void drop_node(Node* node) {
  if (!node) return;
  if (node->inside_tree()) {
    node->queue_free();
  } else if (Node* up = node->parent()) {
    up->remove_child(node);  // the returned owner frees it here
  }
}

// A linear scan over a short literal list, with an exact and case-sensitive match.
bool in(std::string_view cls, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), cls) != names.end();
}

// Part drawing comes with its own module; until a part has a mesh, its pivot stands for it.
bool make_part(Tree_& t, Tree_::N& n) {
  // A part whose properties name a row of the world has that row hidden before the part is drawn.
  // `remove_one` and `resent` later report the same row through `paid`.
  if (auto row = prop_row(n.p); row && t.world) t.world->hide_row(*row);
  t.part(n);
  return true;
}

bool make_prompt(Tree_& t, Tree_::N& n) {
  // `prompts` shares ownership of the record with `all`, so `remove_one` has to erase the id from
  // both.
  if (auto it = t.all.find(n.id); it != t.all.end()) t.prompts[n.id] = it->second;
  return true;
}

bool make_clouds(Tree_& t, Tree_::N& n) {
  if (!t.cloudy) return true;
  Tree_::N* up = t.get(n.parent);
  // Clouds take effect only directly under Terrain. Under any other parent the callback gets an
  // empty object, the same value `remove_one` sends when the Clouds go away.
  t.cloudy(up && up->cls == "Terrain" ? n.p : json::object());
  return true;
}

bool make_picture(Tree_& t, Tree_::N& n) {
  t.picture(n);
  return true;
}

bool change_picture(Tree_& t, Tree_::N& n, const std::string&) {
  t.picture(n);
  return true;
}

bool make_mark(Tree_& t, Tree_::N& n) {
  t.mark(n);
  return true;
}

bool change_mark(Tree_& t, Tree_::N& n, const std::string&) {
  t.mark(n);
  return true;
}

// Clothing and the Humanoid are drawn on the model's limbs, which are dressed again.
bool make_handed(Tree_& t, Tree_::N& n) {
  t.rewear(n.parent);
  return true;
}

// The parent part takes its look from this child, so the parent is what gets redrawn. Returning
// false tells `make` that the record is not finished with, and it goes on to its later steps.
bool make_mesh_like(Tree_& t, Tree_::N& n) {
  Tree_::N* up = t.get(n.parent);
  if (up && Tree_::is_part(up->cls) && up->node && !t.folk.count(up->id)) t.part(*up);
  return false;
}

bool change_attachment(Tree_& t, Tree_::N& n, const std::string&) {
  // The plain local transform is right under a part's node. `loose_now` then overrides it when the
  // parent is a Model, which supplies a pivot by calculation instead of a node.
  if (n.node) n.node->set_transform(Tree_::cf(Tree_::prop(n, "CFrame")));
  t.loose_now(n);
  return true;
}

bool change_model(Tree_& t, Tree_::N& n, const std::string& key) {
  // Only these two keys feed the first two choices of `pivot`, so other Model changes leave the
  // attachments alone. Only direct children are placed this way.
  if (key != "WorldPivot" && key != "PrimaryPart") return true;
  for (Id k : n.kids.list())
    if (Tree_::N* c = t.get(k); c && c->cls == "Attachment") t.loose_now(*c);
  return true;
}

bool change_clouds(Tree_& t, Tree_::N& n, const std::string&) { return make_clouds(t, n); }

// The key is not read, which lets `resent`, `hang` and `remove_one` call this with an empty one
// just to have the parent part redrawn.
bool change_mesh_like(Tree_& t, Tree_::N& n, const std::string&) {
  Tree_::N* up = t.get(n.parent);
  if (up && Tree_::is_part(up->cls) && up->node && !t.folk.count(up->id)) t.part(*up);
  return true;
}

bool change_handed(Tree_& t, Tree_::N& n, const std::string&) {
  t.rewear(n.parent);
  return true;
}

// A Sound instance plays itself only while no place-sound player runs.
bool change_sound(Tree_& t, Tree_::N& n, const std::string&) {
  if (!Sounds::it && n.node) sound_instance(t, n.id);
  return true;
}

// A drawn part's new transform: slid there, or snapped when the jump is long; its collision
// body and batch slot go with it.
bool part_moved(Tree_& t, Tree_::N& n, const std::string&) {
  t.move(n, Tree_::cf(Tree_::prop(n, "CFrame")));
  return true;
}

bool part_redrawn(Tree_& t, Tree_::N& n, const std::string&) {
  t.part(n);
  return true;
}

// Anchored parts are batched by the cell they lie in, others together; the client physics
// lets an anchored part go and takes an unanchored one it carries back.
bool part_anchored(Tree_& t, Tree_::N& n, const std::string&) {
  if (Bodies* b = Bodies::carrying(&t)) b->anchored(n.id);
  t.rebatch_group(n);
  return true;
}

}  // namespace

// --- child lists -----------------------------------------------------------------------------

bool Tree_::Kids::add(Id id) {
  // `order_` keeps arrival order and `at_` maps each live id to its slot there. An id already
  // present keeps its old place.
  if (at_.count(id)) return false;
  at_[id] = order_.size();
  order_.push_back(id);
  return true;
}

// Erasing only forgets the id in `at_` and leaves a dead slot in `order_`, so no later slot has to
// shift.
bool Tree_::Kids::erase(Id id) {
  auto it = at_.find(id);
  if (it == at_.end()) return false;
  at_.erase(it);
  if (at_.empty()) {
    order_.clear();
  } else if (order_.size() > 32 && at_.size() * 2 < order_.size()) {
    // Compaction waits until more than half of over 32 slots are dead: 40 slots with 19 live ids
    // compact, with 20 they do not. `list` must run before the slots are renumbered, because it
    // compares the old ones.
    std::vector<Id> kept = list();
    order_ = std::move(kept);
    for (std::size_t i = 0; i < order_.size(); ++i) at_[order_[i]] = i;
  }
  return true;
}

// Returns a copy, so callers may detach or remove children while looping over it.
std::vector<Id> Tree_::Kids::list() const {
  std::vector<Id> out;
  out.reserve(at_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) {
    auto it = at_.find(order_[i]);
    // The slot must match as well as the id, or a child erased and added again would show up
    // twice. Adding 5 and 7, erasing 5 and adding it again leaves 5, 7, 5 in `order_` with 5
    // mapped to slot 2, and the result is 7, 5.
    if (it != at_.end() && it->second == i) out.push_back(order_[i]);
  }
  return out;
}

// --- class sets ------------------------------------------------------------------------------

bool Tree_::is_part(std::string_view cls) {
  return in(cls, {"Part", "WedgePart", "CornerWedgePart", "MeshPart", "TrussPart", "SpawnLocation", "Seat",
                  "VehicleSeat", "UnionOperation"});
}

bool Tree_::is_joint(std::string_view cls) {
  return in(cls, {"Motor6D", "Weld", "ManualWeld", "Snap", "WeldConstraint"});
}

// For these classes `change` stops early: a new property value is stored but redraws nothing.
// Joints of characters are the exception and are noted in `bent`.
bool Tree_::is_dull(std::string_view cls) {
  return is_joint(cls) || in(cls, {"Frame", "TextLabel", "TextButton", "TextBox", "ImageLabel", "ImageButton",
                                   "ScrollingFrame", "CanvasGroup", "UIStroke", "UIGradient"});
}

// Containers whose contents are not shown in the world; `home_of` answers -1 on meeting one. A
// ViewportFrame met earlier on the way up still wins.
bool Tree_::is_nowhere(std::string_view cls) {
  return in(cls,
            {"ReplicatedStorage", "ReplicatedFirst", "Lighting", "StarterGui", "StarterPack", "StarterPlayer",
             "Players", "PlayerGui", "Backpack", "SoundService", "Teams", "CoreGui", "ServerStorage",
             "ServerScriptService", "MaterialService", "TextChatService", "Chat", "JointsService"});
}

// Non-part classes that `make` may park when far away and that `build` creates again once their
// parent has a node.
bool Tree_::is_node_class(std::string_view cls) {
  return in(cls, {"Attachment", "PointLight", "SpotLight", "SurfaceLight", "ParticleEmitter", "Fire", "Smoke",
                  "Sound", "Beam", "Trail"});
}

bool Tree_::is_clothing(std::string_view cls) {
  return in(cls, {"Shirt", "Pants", "ShirtGraphic", "CharacterMesh"});
}

// --- dispatch tables -------------------------------------------------------------------------

const std::unordered_map<std::string, Tree_::MakeFn>& Tree_::makes() {
  // Built once, on first use. A handler returns true when it has dealt with the record completely,
  // and false to let `make` continue.
  static const std::unordered_map<std::string, MakeFn> table = [] {
    std::unordered_map<std::string, MakeFn> t;
    for (const char* c : {"Part", "WedgePart", "CornerWedgePart", "MeshPart", "TrussPart", "SpawnLocation",
                          "Seat", "VehicleSeat", "UnionOperation"})
      t[c] = make_part;
    t["ProximityPrompt"] = make_prompt;
    t["Clouds"] = make_clouds;
    t["Highlight"] = make_mark;
    t["Decal"] = t["Texture"] = make_picture;
    for (const char* c : {"Shirt", "Pants", "ShirtGraphic", "CharacterMesh", "Humanoid"})
      t[c] = make_handed;
    t["Beam"] = t["Trail"] = fx_make_ribbon;
    t["Explosion"] = fx_make_explosion;
    for (const char* c : {"SpecialMesh", "BlockMesh", "CylinderMesh", "SurfaceAppearance"})
      t[c] = make_mesh_like;
    return t;
  }();
  return table;
}

const std::unordered_map<std::string, Tree_::ChangeFn>& Tree_::part_changes() {
  // Keyed by property name. A part property missing here is still stored, but does not touch the
  // drawing.
  static const std::unordered_map<std::string, ChangeFn> table = [] {
    std::unordered_map<std::string, ChangeFn> t;
    t["Anchored"] = part_anchored;
    t["CFrame"] = part_moved;
    for (const char* k : {"Size", "Shape", "Color", "Material", "MaterialVariant", "Transparency",
                          "LocalTransparencyModifier", "CanCollide", "MeshId", "TextureID", "Reflectance",
                          "DoubleSided", "CastShadow"})
      t[k] = part_redrawn;
    return t;
  }();
  return table;
}

const std::unordered_map<std::string, Tree_::ChangeFn>& Tree_::changes() {
  // Keyed by class name, unlike `part_changes`; the handler gets the property key and decides
  // whether it matters.
  static const std::unordered_map<std::string, ChangeFn> table = [] {
    std::unordered_map<std::string, ChangeFn> t;
    t["Attachment"] = change_attachment;
    t["Model"] = change_model;
    t["Clouds"] = change_clouds;
    t["Highlight"] = change_mark;
    t["Decal"] = t["Texture"] = change_picture;
    for (const char* c : {"SpecialMesh", "BlockMesh", "CylinderMesh", "SurfaceAppearance"})
      t[c] = change_mesh_like;
    for (const char* c : {"Shirt", "Pants", "ShirtGraphic", "CharacterMesh", "Humanoid"})
      t[c] = change_handed;
    t["Sound"] = change_sound;
    for (const char* c :
         {"PointLight", "SpotLight", "SurfaceLight", "Beam", "Trail", "ParticleEmitter", "Fire", "Smoke"})
      t[c] = fx_change;
    return t;
  }();
  return table;
}

// --- value readers ---------------------------------------------------------------------------

// The readers are part drawing's, so that a value reads alike wherever it is read.
json Tree_::xf(const Transform3D& t) { return xf_value(t); }
bool Tree_::is_xf(const json& v) { return is_xf_value(v); }
Transform3D Tree_::cf(const json& v) { return prop_cf(&v); }
Vec3 Tree_::v3(const json& v, Vec3 d) { return v3_of(&v).value_or(d); }

Color Tree_::col(const json& v, Color d) {
  // An unreadable colour gives the default `d` unchanged, alpha included; a readable one is always
  // opaque.
  std::optional<Vec3> c = c3_of(&v);
  return c ? Color{c->x, c->y, c->z, 1} : d;
}

void Tree_::move_node(Node3D* node, Node3D* holder) {
  if (!node || !holder || node->parent() == holder) return;
  // `remove_child` hands over ownership, which has to be held here until the new holder takes it,
  // or the node would be freed between the two calls.
  std::unique_ptr<Node> owned;
  if (Node* up = node->parent()) owned = up->remove_child(node);
  if (owned) holder->add_child(std::move(owned));
}

// A reference value is an array with the id at index 1 and the name at index 2. From [t, 12,
// "Door"] this reads "Door" and `ref_of` reads 12.
std::string Tree_::name_of(const json& v, std::string_view d) {
  if (v.is_array() && v.size() > 2 && v[2].is_string()) return v[2].get<std::string>();
  return std::string(d);
}

std::string Tree_::number(const json& v) { return prop_number(&v); }

std::optional<Id> Tree_::id_of(const json& v) { return instance_id(v); }

std::optional<Id> Tree_::ref_of(const json& v) {
  if (!v.is_array() || v.size() < 2) return std::nullopt;
  return id_of(v[1]);
}

// An absent key and a property bag that is not an object both read as null. The reference points
// into the record, so it must not be kept across a write to that property.
const json& Tree_::prop(const N& n, std::string_view key) {
  if (!n.p.is_object()) return null_json();
  auto it = n.p.find(key);
  return it == n.p.end() ? null_json() : *it;
}

// --- part drawing --------------------------------------------------------------------------

class TreePartHost : public PartHost {
 public:
  explicit TreePartHost(Tree_& tree) : t_(tree) {}

  // A snapshot for one drawing call. It holds pointers to the property bags of the part and its
  // children, so it must be used before the tree changes again.
  std::optional<PartRecord> part_record(std::int64_t id) override {
    Tree_::N* n = t_.get(id);
    if (!n || !Tree_::is_part(n->cls)) return std::nullopt;
    PartRecord r;
    r.id = n->id;
    r.cls = n->cls;
    r.p = &n->p;
    for (Id k : n->kids.list())
      if (Tree_::N* c = t_.get(k)) {
        r.kids.push_back({c->cls, &c->p});
        if (c->cls == "Decal" || c->cls == "Texture") r.decals = true;
      }
    r.self = n;
    Id home = t_.home_of(*n);
    // The record carries the home as an int, so a larger id is passed as -1. `draws` is worked out
    // from the full id and is not affected by that.
    r.home = home > std::numeric_limits<int>::max() ? -1 : int(home);
    r.draws = t_.draws(home);
    r.stub = n->stub;
    r.parked = t_.parked.count(id) != 0;
    r.folk = t_.folk.count(id) != 0;
    r.highlighted = t_.is_marked(id);
    if (Body::limb(&t_, id)) {
      r.limb = true;
      const json& name = Tree_::prop(*n, "Name");
      r.limb_name = name.is_string() ? name.get<std::string>() : Tree_::name_of(name);
      r.outfit = Body::worn(&t_, n->parent);
    }
    // Only a part named exactly "Head" is asked for a face.
    if (const json& name = Tree_::prop(*n, "Name"); name.is_string() && name.get_ref<const std::string&>() == "Head")
      r.face = Body::front(&t_, id);
    return r;
  }

  // Gives a pivot to a part that has none, placed at its target transform `to` under its home. An
  // existing pivot is returned untouched, and an unknown id gives null.
  Node3D* ensure_pivot(std::int64_t id) override {
    Tree_::N* n = t_.get(id);
    if (!n) return nullptr;
    if (!n->node) {
      auto pivot = std::make_unique<Node3D>("Part");
      pivot->set_transform(n->to);
      n->node = static_cast<Node3D*>(t_.nest(t_.home_of(*n))->add_child(std::move(pivot)));
    }
    return n->node;
  }

  void tint(std::int64_t id) override { t_.tinted.insert(id); }
  void stick(std::int64_t id) override {
    if (Tree_::N* n = t_.get(id)) t_.stick(*n);
  }

  bool batch(const BatchEntry& e) override { return t_.batch_part(e); }
  // Part drawing draws the part alone right after this: only the entry goes.
  void unbatch(std::int64_t id) override {
    if (t_.dyn_) t_.dyn_->remove(id);
  }

 private:
  Tree_& t_;
};

Parts* Tree_::parts() {
  // Drawing is set up on first use and only once `render` is set. Until then this returns null, so
  // callers must test the result.
  if (!parts_ && render) {
    host_ = std::make_unique<TreePartHost>(*this);
    parts_ = std::make_unique<Parts>(*host_, render, world);
    // With batching on, `DynBatch` calls back into the tree to turn a part into a solo one or back
    // again. With it off, part drawing is told not to batch.
    if (DynBatch::enabled())
      dyn_ = std::make_unique<DynBatch>(
          this, render, [this](Id id) { materialize_solo(id); }, [this](Id id) { demote_solo(id); });
    else
      parts_->batches_on = false;
    // One physics space for the static map and the live parts, so rays see both.
    if (world && world->batches) parts_->colliders = colliders_in(world->batches->physics());
  }
  return parts_.get();
}

// A part counts as drawn when it is active in a batch or has a mesh of its own. Before part
// drawing exists, having a node is enough.
bool Tree_::drawn(const N& n) const {
  if (n.stub || !n.node) return false;
  if (dyn_ && dyn_->has(n.id) && dyn_->is_active(n.id)) return true;
  return parts_ ? parts_->mesh_of(n.id) != nullptr : true;
}

// --- the tree --------------------------------------------------------------------------------

std::map<std::string, std::array<long long, 2>> Tree_::spent;

Tree_::Tree_() : Node3D("Tree") {
  // Limbo is owned by the tree but not added as its child, so nodes hung under it stay outside the
  // scene.
  limbo_ = std::make_unique<Node3D>("Limbo");
  limbo = limbo_.get();
}

// Defined here because destroying the owned objects needs their complete types, and `TreePartHost`
// is complete only in this source file.
Tree_::~Tree_() = default;

Tree_::N* Tree_::get(Id id) const {
  auto it = all.find(id);
  return it == all.end() ? nullptr : it->second.get();
}

// Gives 0 for the world, -1 for nowhere, or the id of the nearest ViewportFrame. The walk starts
// at the record itself, so a frame is its own home. A chain that ends at a root or a parent not
// yet arrived counts as world, and the step limit ends the walk even if the links formed a loop.
Id Tree_::home_of(const N& n) const {
  const N* r = &n;
  for (std::size_t steps = 0; r && steps <= all.size() + 1; ++steps) {
    if (r->cls == "ViewportFrame") return r->id;
    if (r->cls == "Workspace") return 0;
    if (is_nowhere(r->cls)) return -1;
    r = get(r->parent);
  }
  return 0;
}

Node3D* Tree_::nest(Id home) {
  if (home == 0) return this;
  // A ViewportFrame's parts hang in its view's own world; anything else waits in limbo, which
  // `draws` keeps from being drawn.
  if (auto v = views.find(home); v != views.end() && v->second) return v->second->inside;
  return limbo;
}

// Returns the frame's view, making it if needed. It gives null for an unknown id, a record of
// another class, or once MAX_VIEWS is reached; `draws` then stays false for that frame and its
// parts are not drawn.
View* Tree_::view_for(Id frame) {
  if (auto v = views.find(frame); v != views.end()) return v->second;
  N* n = get(frame);
  if (!n || n->cls != "ViewportFrame") return nullptr;
  if (views.size() >= View::MAX_VIEWS) {
    log::warning_limited("tree-views", "TREE more than " + std::to_string(View::MAX_VIEWS) +
                                           " viewport frames hold parts; the others stay empty");
    return nullptr;
  }
  // The tree owns the view as a child node and `views` only points at it, so whoever frees a view
  // must erase its entry too, as `remove_one` does.
  auto* v = static_cast<View*>(add_child(std::make_unique<View>(this, frame, render)));
  views[frame] = v;
  if (SceneTree* t = tree())
    t->call_group("gui", [frame](Node* g) {
      if (auto* m = dynamic_cast<GuiMarks*>(g)) m->touch_id(frame);
    });
  return v;
}

// Unlike `view_for`, this first makes sure that the frame holds a part, so that empty frames do
// not use up the limited number of views.
View* Tree_::open(Id frame) {
  if (auto v = views.find(frame); v != views.end()) return v->second;
  N* n = get(frame);
  if (!n || n->cls != "ViewportFrame") return nullptr;
  // Only a frame that holds a part gets a view.
  bool holds = false;
  std::vector<N*> stack{n};
  for (std::size_t steps = 0; !stack.empty() && !holds && steps <= all.size(); ++steps) {
    N* r = stack.back();
    stack.pop_back();
    for (Id k : r->kids.list())
      if (N* c = get(k)) {
        holds = holds || is_part(c->cls);
        stack.push_back(c);
      }
  }
  if (!holds) return nullptr;
  View* v = view_for(frame);
  // Parts that came before the view existed have no node yet. Now that `draws` accepts the frame,
  // `rehome` draws them.
  for (Id k : n->kids.list())
    if (N* c = get(k)) rehome(*c, frame);
  return v;
}

// With no views at all the walk up the parents is skipped, which keeps this cheap for a tree with
// nothing but a world.
void Tree_::seen(const N& n) {
  if (views.empty()) return;
  Id home = home_of(n);
  if (home <= 0) return;
  if (auto v = views.find(home); v != views.end() && v->second) v->second->stale();
}

bool Tree_::draws(Id home) const { return home == 0 || (home > 0 && views.count(home) != 0); }

// Walks up from the proposed parent and looks for `id`. If 5 lies under 3, putting 3 under 5 goes
// 5, then 3, and is refused. A missing record ends the chain without a loop, so a parent still to
// come is accepted.
bool Tree_::would_cycle(Id id, Id up) const {
  Id at = up;
  for (std::size_t steps = 0; steps <= all.size() + 1; ++steps) {
    if (at == id) return true;
    const N* r = get(at);
    if (!r) return false;
    at = r->parent;
  }
  return true;  // a chain longer than the tree is itself a loop
}

void Tree_::apply(const json& ops, bool server) {
  if (!ops.is_array()) {
    log::warning_limited("tree-ops", "TREE a list of replication ops that is not an array was dropped");
    return;
  }
  // The whole list is searched for character models before the first op runs, so a model that
  // arrives ahead of its Player is already known as a character when its parts are made.
  people_of(ops);
  apply(ops, 0, ops.size(), server);
}

// Applies the half-open range from `from` to `to`, clamped to the list, so a long list can be
// spread over several calls. It does not look for characters itself: the caller has to run
// `people_of` first.
void Tree_::apply(const json& ops, std::size_t from, std::size_t to, bool server) {
  if (!ops.is_array()) return;
  to = std::min(to, ops.size());
  if (from >= to) return;
  ops_seen += to - from;
  bad_ = 0;
  // The environment is read once per process. When the variable is set and not empty, each op is
  // also charged with the heap bytes it left behind.
  static const bool mem = [] {
    const char* v = std::getenv("KIV_MEM");
    return v && *v;
  }();
  for (std::size_t i = from; i < to; ++i) {
    const json& op = ops[i];
    // Views are asked twice per op, because after a removal the record can no longer be found and
    // after a move its old home is lost.
    if (!views.empty()) stale_views(op, true);
    if (!mem) {
      apply_one(op, server);
      if (!views.empty()) stale_views(op, false);
      continue;
    }
    // The label is the op and the class: the op's own for "new" and "stub", else the record's.
    std::string name = op.is_array() ? text_at(op, 0) : std::string();
    std::string cls = "?";
    if (name == "new" || name == "stub") {
      cls = text_at(op, 2);
    } else if (name != "sets" && op.is_array() && op.size() > 1) {
      if (std::optional<Id> id = id_of(op[1]))
        if (const N* n = get(*id)) cls = n->cls;
    }
    long long before = static_cast<long long>(mallinfo2().uordblks);
    apply_one(op, server);
    if (!views.empty()) stale_views(op, false);
    // The first number counts ops and the second adds up bytes, under labels such as "new Part".
    // The sum is signed because an op that frees memory makes it go down.
    auto& row = spent[name + " " + cls];
    row[0] += 1;
    row[1] += static_cast<long long>(mallinfo2().uordblks) - before;
  }
  if (bad_ > 0)
    log::warning_limited("tree-bad-ops",
                         "TREE " + std::to_string(bad_) + " malformed replication ops were skipped");
}

void Tree_::stale_views(const json& op, bool before) {
  // An op about something inside a ViewportFrame asks its view for renders: before a removal or
  // a move (where it was), after anything else (where it is).
  if (!op.is_array() || op.size() < 2 || !op[0].is_string()) return;
  const std::string& name = op[0].get_ref<const std::string&>();
  bool leaves = name == "del" || name == "par";
  // So "del" is handled only before the op, and "par" on both sides: once for the view it leaves
  // and once for the view it enters.
  if (before ? !leaves : name == "del") return;
  auto one = [&](const json& v) {
    if (std::optional<Id> id = id_of(v))
      if (N* r = get(*id)) seen(*r);
  };
  if (op[1].is_array()) {
    for (const json& v : op[1]) one(v);
  } else {
    one(op[1]);
  }
  if (name == "new" && op.size() > 3) one(op[3]);
}

// Finds characters in two shapes: a new Player whose properties hold a Character, and a "set" of
// the key Character. Only the model's id goes into `folk`, so the model need not exist yet;
// children inherit membership in `make` or `adopt_waiting`.
void Tree_::people_of(const json& ops) {
  if (!ops.is_array()) return;
  for (const json& op : ops) {
    if (!op.is_array() || op.size() < 4 || !op[0].is_string()) continue;
    const std::string& name = op[0].get_ref<const std::string&>();
    std::optional<Id> model;
    if (name == "new" && op.size() > 4 && text_at(op, 2) == "Player" && op[4].is_object()) {
      auto c = op[4].find("Character");
      if (c != op[4].end()) model = ref_of(*c);
    } else if (name == "set" && text_at(op, 2) == "Character") {
      model = ref_of(op[3]);
    }
    if (model) folk.insert(*model);
  }
}

// True for players and teams themselves and for records up to two levels below a Player, so a
// Backpack and a Tool in it pass, but what the Tool holds does not. `apply_one` uses this to
// choose which new records a mapped tree still takes from the server.
bool Tree_::people(const json& op) const {
  std::string cls = text_at(op, 2);
  if (in(cls, {"Players", "Teams", "Player", "Team"})) return true;
  if (op.size() < 4) return false;
  std::optional<Id> up = id_of(op[3]);
  const N* parent = up ? get(*up) : nullptr;
  if (!parent) return false;
  if (parent->cls == "Player") return true;
  const N* grand = get(parent->parent);
  return grand && grand->cls == "Player";
}

// Puts the record into its parent's child list, or into `waiting_` when the parent has not
// arrived. Parent 0 means a root, which is listed in neither.
void Tree_::enter(N& n) {
  if (N* up = get(n.parent)) {
    up->kids.add(n.id);
  } else if (n.parent != 0) {
    waiting_[n.parent].add(n.id);
  }
}

// Undoes `enter` and finds the list through `n.parent`, so it must run before that field changes.
void Tree_::leave(N& n) {
  if (N* up = get(n.parent)) {
    up->kids.erase(n.id);
  } else if (auto w = waiting_.find(n.parent); w != waiting_.end()) {
    w->second.erase(n.id);
    if (w->second.empty()) waiting_.erase(w);
  }
}

// Children that arrived before this record are attached to it now, so that its removal,
// re-homing and building reach them.
void Tree_::adopt_waiting(N& n) {
  auto w = waiting_.find(n.id);
  if (w == waiting_.end()) return;
  // The ids are copied out and the entry is dropped before any child is attached, so nothing below
  // depends on an entry that could change during the loop.
  std::vector<Id> ids = w->second.list();
  waiting_.erase(w);
  for (Id k : ids) {
    N* c = get(k);
    if (!c || c->parent != n.id) continue;
    if (would_cycle(c->id, n.parent)) {
      log::warning_limited("tree-own-ancestor", "TREE instance " + std::to_string(k) +
                                                    " would be its own ancestor; it stays a root");
      c->parent = 0;
      continue;
    }
    n.kids.add(k);
    // Being part of a character follows the parent, so a child that differs has its whole subtree
    // moved into or out of `folk` before it is placed and built.
    bool yes = folk.count(n.id) != 0;
    if (yes != (folk.count(k) != 0)) {
      ++folks;
      claim(*c, yes);
    }
    rehome(*c, home_of(*c));
    build(*c);
  }
}

// Returns a shared owner, not a plain pointer, so the record outlives its removal from `all` for
// as long as the caller holds it.
Tree_::Ref Tree_::record(Id id) const {
  auto it = all.find(id);
  return it == all.end() ? nullptr : it->second;
}

// Ops are arrays read by position: ["new" or "stub", id, class, parent, properties, attributes],
// ["set" or "att", id, key, value], ["par", id, parent], ["del", id] and ["sets", key, ids,
// values]. Malformed ones are counted in `bad_` and skipped; "set", "par" and "del" for an unknown
// id are ignored without counting.
void Tree_::apply_one(const json& op, bool server) {
  if (!op.is_array() || op.size() < 2 || !op[0].is_string()) {
    ++bad_;
    return;
  }
  const std::string& name = op[0].get_ref<const std::string&>();
  // Has to branch off before the id is read, because this op carries a property key at index 1.
  if (name == "sets") {
    sets(op);
    return;
  }
  std::optional<Id> id = id_of(op[1]);
  // 0 names no instance: it is how a record says it has no parent. A record of id 0 would be
  // the parent of every root, itself included, and walking below it would never end.
  if (!id || *id == 0) {
    ++bad_;
    return;
  }
  // Once `mapped` is set, the server may no longer move records or create any but those `people`
  // accepts. Its property changes, removals and stubs still go through.
  if (server && mapped && (name == "par" || (name == "new" && !people(op)))) return;
  Ref n = record(*id);

  if (name == "stub" || name == "new") {
    std::string cls = text_at(op, 2);
    if (cls.empty()) {
      ++bad_;
      return;
    }
    // A stub never replaces a record that is already there.
    if (name == "stub" && n) return;
    Id parent = 0;
    if (op.size() > 3 && !op[3].is_null()) {
      std::optional<Id> up = id_of(op[3]);
      if (!up) {
        ++bad_;
        return;
      }
      parent = *up;
    }
    json props = op.size() > 4 && op[4].is_object() ? op[4] : json::object();
    json attrs = op.size() > 5 && op[5].is_object() ? op[5] : json::object();
    if (parent == *id) {
      log::warning_limited("tree-self-parent", "TREE instance " + std::to_string(*id) +
                                                   " named itself as its parent; it stays a root");
      parent = 0;
    }
    // On a mapped tree a record sent again with the same class keeps its node and children.
    // Otherwise the old record is removed with everything below it and made afresh.
    if (name == "new" && n && n->cls == cls && mapped) {
      resent(*n, parent, std::move(props), std::move(attrs));
      return;
    }
    if (n) remove(*n);
    // A parent chain that leads back to this id (through children that named it before it
    // came, the only records that can) would close a loop: the record stays a root instead.
    if (parent != 0 && waiting_.count(*id) && would_cycle(*id, parent)) {
      log::warning_limited("tree-own-ancestor", "TREE instance " + std::to_string(*id) +
                                                    " would be its own ancestor; it stays a root");
      parent = 0;
    }
    auto r = std::make_shared<N>();
    r->id = *id;
    r->cls = std::move(cls);
    r->parent = parent;
    r->p = std::move(props);
    r->a = std::move(attrs);
    // The record must be findable by id before `make` runs, since the drawing and sound code it
    // calls look it up in `all`.
    all[*id] = r;
    enter(*r);
    if (name == "stub") {
      // A stub gets a bare pivot directly under the tree and is left out of drawing until `awake`
      // clears the flag.
      r->stub = true;
      r->from = r->to = cf(prop(*r, "CFrame"));
      auto pivot = std::make_unique<Node3D>("Stub");
      pivot->set_transform(r->to);
      r->node = static_cast<Node3D*>(add_child(std::move(pivot)));
    } else {
      make(*r);
    }
    // Comes last because the waiting children may hang their own nodes under the one just made.
    adopt_waiting(*r);
    return;
  }

  if (name == "set" || name == "att") {
    if (!n) return;
    if (op.size() < 3 || !op[2].is_string()) {
      ++bad_;
      return;
    }
    const std::string& key = op[2].get_ref<const std::string&>();
    json& bag = name == "set" ? n->p : n->a;
    if (!bag.is_object()) bag = json::object();
    // Null or a missing value removes the key, so readers fall back to their defaults. `change`
    // runs in either case, and only for properties: attributes have no effect on drawing here.
    if (op.size() > 3 && !op[3].is_null())
      bag[key] = op[3];
    else
      bag.erase(key);
    if (name == "set") change(*n, key);
    return;
  }

  if (name == "par") {
    if (!n) return;
    Id up = 0;
    if (op.size() > 2 && !op[2].is_null()) {
      std::optional<Id> u = id_of(op[2]);
      if (!u) {
        ++bad_;
        return;
      }
      up = *u;
    }
    if (would_cycle(n->id, up)) {
      log::warning_limited("tree-reparent", "TREE re-parenting " + std::to_string(n->id) + " under " +
                                                std::to_string(up) + " would make a loop; refused");
      return;
    }
    hang(*n, up);
    // A part keeps its node, which `hang` moves to the right home. Nodes of other classes hang
    // under the parent's node, so they are freed and made again, and `build` then restores those
    // below that were freed with them.
    if (!is_part(n->cls)) {
      free_node(*n);
      unpark(*n);
      make(*n);
      for (Id k : n->kids.list())
        if (N* c = get(k)) build(*c);
    }
    return;
  }

  if (name == "del") {
    if (n) remove(*n);
    return;
  }
  ++bad_;
}

void Tree_::sets(const json& op) {
  if (op.size() < 4 || !op[1].is_string() || !op[2].is_array() || !op[3].is_array()) {
    ++bad_;
    return;
  }
  const std::string& key = op[1].get_ref<const std::string&>();
  const json& ids = op[2];
  const json& values = op[3];
  if (ids.size() != values.size()) ++bad_;
  // Ids and values are matched by position. Three ids with two values apply two changes and count
  // one malformed op. Unknown ids are skipped without being counted.
  std::size_t count = std::min(ids.size(), values.size());
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<Id> id = id_of(ids[i]);
    N* n = id ? get(*id) : nullptr;
    if (!n) continue;
    if (!n->p.is_object()) n->p = json::object();
    n->p[key] = values[i];
    // Transforms of joints and GUI objects arrive in bulk and move no node of this tree, so they
    // skip `change`. Only the joints and the like of characters are noted in `bent`.
    if (is_xf(values[i]) && is_dull(n->cls)) {
      if (folk.count(n->id)) bent.insert(n->id);
      continue;
    }
    change(*n, key);
  }
}

void Tree_::resent(N& n, Id parent, json props, json attrs) {
  // The old row has to be read before the properties are replaced. When the new ones name another
  // row or none, the old row is settled with the world here, because nothing will remember it
  // afterwards.
  if (auto old_row = prop_row(n.p); old_row && prop_row(props) != old_row) {
    unpark(n);
    if (world) world->paid(*old_row);
  }
  n.p = std::move(props);
  n.a = std::move(attrs);
  // A refused move leaves the record under its old parent, but the new properties and attributes
  // stay.
  if (parent != n.parent) {
    if (would_cycle(n.id, parent))
      log::warning_limited("tree-reparent", "TREE re-parenting " + std::to_string(n.id) + " under " +
                                                std::to_string(parent) + " would make a loop; refused");
    else
      hang(n, parent);
  }
  if (folk.count(n.id)) ++folks;
  if (is_part(n.cls)) awake(n);
  if (n.cls == "SurfaceAppearance") change_mesh_like(*this, n, "");
}

// Brings a part that was sent again to life at its latest transform. Without a node, `build` does
// all the work; with one, the existing node is placed and redrawn.
void Tree_::awake(N& n) {
  n.stub = false;
  if (auto row = prop_row(n.p); row && world) world->hide_row(*row);
  if (!n.node) {
    build(n);
    return;
  }
  unpark(n);
  // Start and target are made equal and the slide is dropped from `moving`, or an unfinished slide
  // could carry the part back towards its earlier target.
  n.from = n.to = cf(prop(n, "CFrame"));
  n.at = 1.0f;
  moving.erase(n.id);
  // A transform with infinite or NaN values is kept in the record but not put on the node.
  if (finite(n.to)) apply_xform(n, n.to);
  // Redrawn where it now is; a stub's bare pivot becomes the part's pivot at its home.
  if (!folk.count(n.id) && draws(home_of(n))) part(n);
  // A part the client physics carries stays with its assembly.
  if (Bodies* b = Bodies::carrying(this)) b->join(n.id);
}

// The order matters: the record leaves its old parent's list first, so that the parent part is
// redrawn without it. Clothing has both models dressed again, the old one while `n.parent` still
// names it and the new one after `enter`.
void Tree_::hang(N& n, Id up) {
  leave(n);
  if (n.cls == "SurfaceAppearance") change_mesh_like(*this, n, "");
  const bool worn = is_clothing(n.cls) || n.cls == "Humanoid";
  if (worn) rewear(n.parent);
  n.parent = up;
  enter(n);
  if (worn) rewear(up);
  if (n.cls == "Tool") ++tools;
  // Membership in a character follows the new parent. It is settled before `rehome`, which treats
  // character parts differently.
  bool yes = folk.count(up) != 0;
  if (yes != (folk.count(n.id) != 0)) {
    ++folks;
    claim(n, yes);
  }
  rehome(n, home_of(n));
}

// Adds or removes the record and everything below it as character members.
void Tree_::claim(N& top, bool yes) {
  std::vector<N*> stack{&top};
  while (!stack.empty()) {
    N* n = stack.back();
    stack.pop_back();
    if (yes) {
      folk.insert(n->id);
    } else {
      folk.erase(n->id);
      if (is_part(n->cls) && n->node) {
        // For character parts `change` only updates `to`, so the node may be elsewhere. On leaving
        // the character it is hung under its own home and put at that last known transform.
        n->home = home_of(*n);
        move_node(n->node, nest(n->home));
        n->node->set_transform(n->to);
      }
    }
    for (Id k : n->kids.list())
      if (N* c = get(k)) stack.push_back(c);
  }
}

// Carries each record's home down with it rather than walking up again for each one. Records below
// a ViewportFrame with id 40 get home 40 even when the walk started with home 0.
void Tree_::rehome(N& top, Id top_home) {
  std::vector<std::pair<N*, Id>> stack{{&top, top_home}};
  while (!stack.empty()) {
    auto [n, home] = stack.back();
    stack.pop_back();
    bool in_folk = folk.count(n->id) != 0;
    if (home != 0 || in_folk) unpark(*n);
    // Batches draw world parts only: a part that leaves the world or joins a character leaves
    // its batch.
    if ((home != 0 || in_folk) && dyn_ && dyn_->has(n->id)) {
      if (in_folk)
        dyn_->remove(n->id);
      else
        unbatch(*n);
    }
    if (is_part(n->cls)) {
      // A part that has no node because its home was not drawn gets one as soon as it lands
      // somewhere that is.
      if (!n->stub && !in_folk && !n->node && draws(home)) {
        part(*n);
      } else if (n->node && n->home != home) {
        Id old = n->home;
        n->home = home;
        // A slide in progress belongs to the old place, so it is dropped before the pivot changes
        // holder.
        moving.erase(n->id);
        if (!n->stub) move_node(n->node, nest(home));
        // Its sounds moved with it: each starts or stops for its new place.
        for (Id k : n->kids.list())
          if (N* c = get(k); c && c->cls == "Sound" && c->node && !Sounds::it) sound_instance(*this, k);
        if (home == 0 && old != 0 && !n->stub && !in_folk) part(*n);
        // Only parts in the world collide; the physics space does not follow the pivot out of
        // the scene, so the body is taken out here.
        if (old == 0 && home != 0 && parts_) {
          parts_->left_world(n->id);
          if (draws(home) && !n->stub && !in_folk) part(*n);
        }
      }
    }
    for (Id k : n->kids.list())
      if (N* c = get(k)) stack.push_back({c, c->cls == "ViewportFrame" ? c->id : home});
  }
}

// Creates the missing nodes of a subtree from the top down, since lights, attachments and sounds
// need their parent's node to hang from.
void Tree_::build(N& top) {
  // The earlier value is put back at the end, so a nested call does not switch the flag off for
  // the outer one.
  const bool was_waking = waking;
  waking = true;
  std::vector<N*> stack{&top};
  while (!stack.empty()) {
    N* n = stack.back();
    stack.pop_back();
    unpark(*n);
    bool in_folk = folk.count(n->id) != 0;
    if (is_part(n->cls)) {
      if (!n->stub && !n->node && !in_folk) part(*n);
    } else if (is_node_class(n->cls) && !n->node && !in_folk && home_of(*n) == 0) {
      make(*n);
    }
    for (Id k : n->kids.list())
      if (N* c = get(k)) stack.push_back(c);
  }
  waking = was_waking;
}

// Places and draws a part at its current CFrame with no slide. With `always` it is shaped even in
// a home that is not drawn, and is not handed back to the client physics.
void Tree_::part(N& n, bool always) {
  n.home = home_of(n);
  // The first part placed under a ViewportFrame makes the frame's view.
  if (n.home > 0 && !views.count(n.home) && !folk.count(n.id)) view_for(n.home);
  if (!always && !draws(n.home)) return;
  n.from = n.to = cf(prop(n, "CFrame"));
  n.at = 1.0f;
  Node3D* holder = nest(n.home);
  if (!n.node) {
    auto pivot = std::make_unique<Node3D>("Part");
    n.node = static_cast<Node3D*>(holder->add_child(std::move(pivot)));
  } else {
    move_node(n.node, holder);
  }
  n.node->set_transform(n.to);
  // Without a renderer this is null, and the part is left with just its pivot.
  if (Parts* draw = parts())
    if (auto r = host_->part_record(n.id)) draw->shape(*r, always);
  // A part the client physics carries goes back under its assembly.
  if (!always)
    if (Bodies* b = Bodies::carrying(this)) b->join(n.id);
}

// Order decides here: character membership first, then parking of far objects, then classes that
// need no parent node, then lighting, and last whatever hangs under the parent's node.
void Tree_::make(N& n) {
  if (in(n.cls, {"Tool", "Player", "Backpack"})) ++tools;
  // Children of a character inherit membership as they arrive. Its parts and joints stop here
  // without a node, while its lights, attachments and clothing go on.
  if (folk.count(n.parent)) {
    folk.insert(n.id);
    ++folks;
    if (is_part(n.cls) || is_joint(n.cls)) return;
  }
  if ((is_part(n.cls) || is_node_class(n.cls)) && park_if_far(n)) return;
  const auto& table = makes();
  auto fn = table.find(n.cls);
  // These classes do not depend on a parent node, so their handlers run before the lighting check
  // and before a holder is looked for.
  bool early = is_part(n.cls) || in(n.cls, {"ProximityPrompt", "Highlight", "Clouds", "Explosion"});
  if (early && fn != table.end() && fn->second(*this, n)) return;
  N* up = get(n.parent);
  // Lighting, its direct children and a camera's effects have no nodes; together they are gathered
  // into one lighting update.
  if (n.cls == "Lighting" || (up && up->cls == "Lighting") ||
      (up && up->cls == "Camera" && ends_with(n.cls, "Effect"))) {
    relight();
    return;
  }
  if (!early && fn != table.end() && fn->second(*this, n)) return;
  // Everything else hangs under its parent's node.
  Node3D* holder = up ? up->node : nullptr;
  bool free = false;
  // A Model without a node cannot hold its attachment, so the attachment hangs under the tree and
  // is queued in `loose_`. `process` places it later, when more of the model's parts may have
  // arrived to give a pivot.
  if (n.cls == "Attachment" && up && up->cls == "Model" && !up->node && home_of(n) == 0) {
    holder = this;
    free = true;
  }
  // Without a holder nothing is made now; the record stays, and a later `build` can still create
  // the node.
  if (!holder) return;
  if (n.cls == "Attachment") {
    auto node = std::make_unique<Node3D>("Attachment");
    node->set_transform(cf(prop(n, "CFrame")));
    n.node = static_cast<Node3D*>(holder->add_child(std::move(node)));
    if (free) loose_.push_back(n.id);
    fx_arrived(*this, n);
    return;
  }
  if (n.cls == "Sound") {
    // Without a place-sound player the tree plays the instance itself, on "World".
    if (!Sounds::it) {
      auto* player = holder->add<SoundPlayer>("World");
      player->fallback = true;
      n.node = player;
      sound_instance(*this, n.id);
    }
    return;
  }
  // Lights and emitters hang under their parent's node.
  fx_make(*this, n, holder);
}

void Tree_::change(N& n, const std::string& key) {
  if (n.cls == "Tool" || (n.cls == "Player" && key == "Character")) ++tools;
  if (is_dull(n.cls)) {
    // Each change to a character joint marks it as bent. Keys such as Part0 or Enabled can also
    // change what is joined, so they bump `folks` as well.
    if (is_joint(n.cls) && folk.count(n.id)) {
      bent.insert(n.id);
      if (starts_with(key, "Part") || key == "Enabled") ++folks;
    }
    return;
  }
  if (is_part(n.cls)) {
    bool in_folk = folk.count(n.id) != 0;
    // Only the target is stored and the node is left alone; `claim` uses this value if the part
    // later leaves the character.
    if (in_folk && key == "CFrame") {
      n.to = cf(prop(n, "CFrame"));
      return;
    }
    if (in_folk && in(key, {"Color", "Transparency", "LocalTransparencyModifier", "CastShadow", "Material"}))
      tinted.insert(n.id);
    if (in_folk) {
      // Character parts are drawn by the character code; a look change still reaches drawing.
      if (part_changes().count(key) && key != "CFrame" && key != "Anchored" && parts_)
        if (auto r = host_->part_record(n.id)) parts_->shape(*r);
      return;
    }
    // Has to come before the `drawn` test, which would drop the move of a parked part that has no
    // node.
    if (key == "CFrame" && parked.count(n.id)) {
      moved_while_parked(n);
      return;
    }
    // Nothing is lost by returning here: the value is already in the record, and `part` reads it
    // when the part is drawn.
    if (!drawn(n)) return;
    const auto& table = part_changes();
    if (auto fn = table.find(key); fn != table.end()) fn->second(*this, n, key);
    if (key == "Size") fx_part_resized(*this, n);
    return;
  }
  N* up = get(n.parent);
  if (n.cls == "Lighting" || (up && up->cls == "Lighting") ||
      (up && up->cls == "Camera" && ends_with(n.cls, "Effect"))) {
    relight();
    return;
  }
  const auto& table = changes();
  if (auto fn = table.find(n.cls); fn != table.end()) fn->second(*this, n, key);
}

// Frees a record's node but keeps the record, so that `make` can build a new one.
void Tree_::free_node(N& n) {
  if (!n.node) return;
  // Nodes of records below hang inside this one and go with it.
  std::vector<N*> stack;
  for (Id k : n.kids.list())
    if (N* c = get(k)) stack.push_back(c);
  while (!stack.empty()) {
    N* c = stack.back();
    stack.pop_back();
    // Parts hang under their home rather than under their parent record, so not each node below
    // goes away; `under` tells which do. Those pointers must be cleared before the node is
    // dropped, both to avoid dangling and because the test reads the node's parents.
    if (c->node && under(c->node, n.node)) c->node = c->mesh = c->stuck = nullptr, c->body = nullptr;
    for (Id k : c->kids.list())
      if (N* g = get(k)) stack.push_back(g);
  }
  drop_node(n.node);
  n.node = n.mesh = n.stuck = nullptr;
  n.body = nullptr;
}

void Tree_::remove(N& top, bool with_parent) {
  // Children before their parents, walked without recursion.
  std::vector<std::pair<Ref, bool>> order;
  std::vector<std::pair<Ref, bool>> stack;
  if (Ref r = record(top.id); r && r.get() == &top) stack.push_back({r, with_parent});
  while (!stack.empty()) {
    auto [r, wp] = stack.back();
    stack.pop_back();
    // Parents land in `order` before their children, so running it backwards removes children
    // first. If 1 holds 2 and 3, and 2 holds 4, the order is 1, 3, 2, 4 and removal goes 4, 2, 3,
    // 1.
    order.push_back({r, wp});
    // Records below the top are marked as going with their parent, which spares redrawing parts or
    // dressing models that are about to disappear.
    for (Id k : r->kids.list())
      if (Ref c = record(k)) stack.push_back({c, true});
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) remove_one(*it->first, it->second);
}

void Tree_::remove_one(N& n, bool with_parent) {
  // Keeps the record alive until the end: `n` is a reference into it, and erasing it from `all`
  // could otherwise free it midway.
  Ref keep = record(n.id);
  if (Bodies* b = Bodies::carrying(this)) b->drop(n.id);
  if (folk.erase(n.id)) ++folks;
  if (n.cls == "Tool") ++tools;
  if (n.cls == "Clouds" && cloudy) cloudy(json::object());
  if (n.cls == "Highlight" && marks_) marks_->drop(n.id);
  unpark(n);
  if (dyn_ && is_part(n.cls)) dyn_->remove(n.id);
  if (parts_ && is_part(n.cls)) parts_->remove(n.id, &n.p);
  if (is_part(n.cls)) seen(n);
  drop_node(n.node);
  // Records inside the frame were removed before it, so their nodes are already gone from the view
  // when it is dropped.
  if (auto v = views.find(n.id); v != views.end()) {
    drop_node(v->second);
    views.erase(v);
  }
  n.node = n.mesh = n.stuck = nullptr;
  n.body = nullptr;
  if (auto row = prop_row(n.p); row && world) world->paid(*row);
  // The record must be off its parent's list before the redraws below, or the parent would be
  // drawn with it still in place. `n.parent` itself stays set, since they use it to find the
  // parent.
  leave(n);
  if (!with_parent && n.cls == "SurfaceAppearance") change_mesh_like(*this, n, "");
  if (!with_parent && (n.cls == "Decal" || n.cls == "Texture")) picture(n);
  if (!with_parent && (is_clothing(n.cls) || n.cls == "Humanoid")) rewear(n.parent);
  N* up = get(n.parent);
  if (n.cls == "Lighting" || (up && up->cls == "Lighting") ||
      (up && up->cls == "Camera" && ends_with(n.cls, "Effect")))
    relight();
  all.erase(n.id);
  moving.erase(n.id);
  prompts.erase(n.id);
  tinted.erase(n.id);
  bent.erase(n.id);
  lost.push_back(n.id);
}

void Tree_::clear() {
  // Free the outermost nodes only: every record node lies under the tree node, limbo or an
  // assembly of the client physics.
  std::vector<Node*> outer;
  // The nodes are collected while the records and their parents are still there, but freed only
  // after marks, batches and part drawing have let go of them.
  for (auto& [id, r] : all) {
    if (!r->node) continue;
    Node* up = r->node->parent();
    if (up == this || up == limbo || dynamic_cast<Bodies::Assembly*>(up)) outer.push_back(r->node);
  }
  if (marks_) marks_->drop_all();
  if (dyn_) dyn_->clear();
  if (parts_) parts_->clear();
  for (Node* nd : outer) drop_node(nd);
  for (auto& [id, v] : views) drop_node(v);
  views.clear();
  all.clear();
  folk.clear();
  moving.clear();
  prompts.clear();
  lost.clear();
  tinted.clear();
  bent.clear();
  parked.clear();
  stick_.clear();
  rewear_.clear();
  park_rows.clear();
  park_list.clear();
  // An infinitely distant eye matches no real position, so the old one has no say after a reset.
  park_eye = {std::numeric_limits<float>::infinity(), 0, 0};
  waiting_.clear();
  loose_.clear();
  relight_pending_ = false;
  lighting_ = 0;
}

// Picks the first that is available: the primary part's CFrame with its PivotOffset, the stored
// WorldPivot, or the centre of the box around all parts below the model.
Transform3D Tree_::pivot(const N& m) const {
  if (std::optional<Id> pp = ref_of(prop(m, "PrimaryPart")))
    if (const N* part = get(*pp)) return cf(prop(*part, "CFrame")) * cf(prop(*part, "PivotOffset"));
  const json& wp = prop(m, "WorldPivot");
  if ((wp.is_array() && !wp.empty()) || is_xf(wp)) return cf(wp);
  bool any = false;
  Vec3 lo, hi;
  std::vector<const N*> stack;
  for (Id k : m.kids.list())
    if (const N* c = get(k)) stack.push_back(c);
  while (!stack.empty()) {
    const N* c = stack.back();
    stack.pop_back();
    if (is_part(c->cls)) {
      Transform3D t = cf(prop(*c, "CFrame"));
      Vec3 half = v3(prop(*c, "Size"), {1, 1, 1}) * 0.5f;
      for (int i = 0; i < 8; ++i) {
        // The three low bits of `i` choose the sign on each axis, so i = 5 is the corner +x, -y,
        // +z. An unrotated part 2 wide at x = 10 covers 9 to 11; with another at x = 20 the box
        // runs from 9 to 21 and its centre is at 15.
        Vec3 corner{i & 1 ? half.x : -half.x, i & 2 ? half.y : -half.y, i & 4 ? half.z : -half.z};
        Vec3 w = t.xform(corner);
        if (!any) {
          lo = hi = w;
          any = true;
        }
        lo = {std::min(lo.x, w.x), std::min(lo.y, w.y), std::min(lo.z, w.z)};
        hi = {std::max(hi.x, w.x), std::max(hi.y, w.y), std::max(hi.z, w.z)};
      }
    }
    for (Id k : c->kids.list())
      if (const N* g = get(k)) stack.push_back(g);
  }
  // The box gives only a position, with no rotation; a model without parts gets a default
  // transform.
  Transform3D t;
  if (any) t.origin = (lo + hi) * 0.5f;
  return t;
}

void Tree_::loose_now(N& n) {
  if (n.cls != "Attachment" || !n.node) return;
  const N* up = get(n.parent);
  if (!up || up->cls != "Model") return;
  // The node hangs under the tree and not under the model, so the model's pivot has to be
  // multiplied in by hand.
  n.node->set_transform(pivot(*up) * cf(prop(n, "CFrame")));
}

// A batched part may have no node, so its current transform is taken in tree space and carried to
// global. Nothing is returned when neither is available.
std::optional<Transform3D> Tree_::part_global(const N& n) const {
  if (n.node) return n.node->global_transform();
  if (!n.node && inside_tree() && dyn_ && dyn_->has(n.id)) return global_transform() * cur_xform(n);
  return std::nullopt;
}

std::optional<Vec3> Tree_::place(Id id) {
  N* n = get(id);
  if (!n) return std::nullopt;
  // A Model has a place only when its primary part exists here; the box centre that `pivot` can
  // fall back to is not offered as an answer.
  if (n->cls == "Model") {
    std::optional<Id> pp = ref_of(prop(*n, "PrimaryPart"));
    if (!pp || !get(*pp)) return std::nullopt;
    return pivot(*n).origin;
  }
  if (n->cls == "Attachment") {
    N* up = get(n->parent);
    if (up && up->cls == "Model") {
      // Moving the primary part does not move an attachment hung under the tree, so it is placed
      // afresh before its position is read.
      std::optional<Id> pp = ref_of(prop(*up, "PrimaryPart"));
      if (pp && get(*pp)) loose_now(*n);
    }
  }
  // A record with no position of its own takes that of its nearest ancestor that has one.
  for (N* r = n; r; r = get(r->parent)) {
    if (auto t = part_global(*r)) return t->origin;
    if (r->parent == r->id) break;
  }
  return std::nullopt;
}

// Only the first request notes the frame, and later ones join it. Requests in frames 100 and 101
// give one update, in the first `process` that sees a frame past 100. Outside a scene `ticks_`
// stands in for the frame number.
void Tree_::relight() {
  if (relight_pending_) return;
  relight_pending_ = true;
  relight_at_ = tree() ? tree()->frames() : ticks_;
}

void Tree_::gather_light() {
  N* light = get(lighting_);
  // The Lighting record's id is remembered between updates and checked each time, so the full
  // search runs only when it is missing or has been removed.
  if (!light || light->cls != "Lighting") {
    light = nullptr;
    lighting_ = 0;
    for (auto& [id, r] : all)
      if (r->cls == "Lighting") {
        light = r.get();
        lighting_ = id;
        break;
      }
  }
  json props = light && light->p.is_object() ? light->p : json::object();
  json parts = json::object();
  // Children are grouped by class, each class holding an array of property bags. The first
  // `push_back` on a new key turns its null value into that array, and camera effects are added to
  // the same groups.
  if (light)
    for (Id k : light->kids.list())
      if (N* c = get(k)) parts[c->cls].push_back(c->p);
  for (auto& [id, r] : all) {
    if (r->cls != "Workspace") continue;
    std::optional<Id> cam = ref_of(prop(*r, "CurrentCamera"));
    if (N* c = cam ? get(*cam) : nullptr)
      for (Id k : c->kids.list())
        if (N* e = get(k); e && ends_with(e->cls, "Effect")) parts[e->cls].push_back(e->p);
    break;
  }
  if (lit) lit(props, parts);
  // Beams that take in light follow the sky's gain of the hour the world now shows.
  if (world)
    if (const Env* e = world->env.get()) Ribbon::light(lighting::to_srgb(e->tint));
}

// Once a frame. Unparking and sliding come before sticking and dressing, and the batch is flushed
// after these, so it takes in what they changed.
void Tree_::process(double dt) {
  if (!parked.empty()) {
    const auto t0 = std::chrono::steady_clock::now();
    unpark_some();
    if (DevHost::perf_on)
      DevHost::perf_add("stream", std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  slide(dt);
  if (!stick_.empty()) stick_all();
  if (!rewear_.empty()) dress_all();
  if (dyn_) dyn_->flush();
  std::int64_t now = tree() ? tree()->frames() : ticks_;
  if (relight_pending_ && now > relight_at_) {
    relight_pending_ = false;
    gather_light();
  }
  if (!loose_.empty()) {
    // The queue is moved out first, so an attachment added while these are placed waits for the
    // next frame. Ids removed in the meantime are skipped.
    std::vector<Id> ids = std::move(loose_);
    loose_.clear();
    for (Id id : ids)
      if (N* n = get(id)) loose_now(*n);
  }
  ++ticks_;
}

}  // namespace kiv
