// Linking an avatar to its character model in the replicated tree: which parts are its limbs,
// accessories and loose limbs, the joints' frames and fixed poses, the seat bridge, the outfit and
// colours, and what each limb shows in the current camera mode.
#include <algorithm>
#include <cmath>
#include <deque>
#include <set>
#include <unordered_set>

#include "scene/avatar.h"
#include "scene/bodies.h"
#include "scene/body.h"
#include "scene/part_mesh.h"
#include "scene/part_rules.h"
#include "scene/tree_.h"

namespace kiv {

// Loose limbs lie where the client physics carries their parts; with no physics running, or a
// part it does not carry, the answer is none and the limb follows the tree.
std::function<std::optional<Transform3D>(std::int64_t)> Avatar::physics_pose =
    [](std::int64_t part) -> std::optional<Transform3D> {
  return Bodies::it ? Bodies::it->pose(part) : std::nullopt;
};

namespace {

using Id = Tree_::Id;
using json = nlohmann::json;

bool is_limb_name(std::string_view n) {
  for (const char* l : Avatar::LIMBS)
    if (n == l) return true;
  return false;
}

bool is_link_class(std::string_view c) {
  return c == "Motor6D" || c == "Weld" || c == "ManualWeld" || c == "Snap" || c == "WeldConstraint";
}

std::string name_of(const Tree_::N& n) {
  const json& v = Tree_::prop(n, "Name");
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool enabled(const Tree_::N& j) {
  const json& e = Tree_::prop(j, "Enabled");
  return !(e.is_boolean() && !e.get<bool>());
}

std::optional<Id> ref(const Tree_::N& n, std::string_view key) { return Tree_::ref_of(Tree_::prop(n, key)); }

// A joint's frame, converted once and stored back decoded.
Transform3D frame(Tree_::N& j, const char* key) {
  if (!j.p.is_object()) return {};
  auto it = j.p.find(key);
  if (it == j.p.end()) return {};
  if (Tree_::is_xf(*it)) return Tree_::cf(*it);
  const Transform3D t = Tree_::cf(*it);
  *it = Tree_::xf(t);
  return t;
}

bool has(const Tree_::N& n, const char* key) { return n.p.is_object() && n.p.contains(key); }

struct Edge {
  Id joint = 0;
  Id to = 0;
  bool reversed = false;
};

// Whether `node` lies at or below `root`.
bool within(const Node* node, const Node* root) {
  for (const Node* p = node; p; p = p->parent())
    if (p == root) return true;
  return false;
}

void drop(Node* node) {
  if (!node) return;
  if (node->inside_tree()) {
    node->queue_free();
  } else if (Node* up = node->parent()) {
    up->remove_child(node);
  }
}

}  // namespace

PartMesh* Avatar::limb_mesh(const Node* pivot, std::int64_t part) {
  const Node* holder = pivot ? pivot->parent() : nullptr;
  if (!holder || !is_limb_name(holder->name())) return nullptr;
  // Only the limb's own record: an accessory also hangs on the holder but draws its own mesh.
  const Avatar* a = nullptr;
  for (const Node* up = holder->parent(); up && !a; up = up->parent()) a = dynamic_cast<const Avatar*>(up);
  if (!a) return nullptr;
  auto it = a->parts.find(holder->name());
  if (it == a->parts.end() || it->second != part) return nullptr;
  auto m = a->meshes_.find(holder->name());
  if (m == a->meshes_.end() || !m->second || m->second->queued_for_deletion()) return nullptr;
  return m->second;
}

std::int64_t Avatar::root_part() const {
  if (!dm) return 0;
  const Tree_::N* m = dm->get(model);
  if (!m) return 0;
  for (Id k : m->kids.list())
    if (const Tree_::N* c = dm->get(k); c && Tree_::is_part(c->cls) && name_of(*c) == "HumanoidRootPart") return k;
  return 0;
}

// Takes a record's node away from it, with the nodes of records below it that hang inside it.
void Avatar::release(std::int64_t id) {
  Tree_::N* n = dm ? dm->get(id) : nullptr;
  if (!n || !n->node) return;
  std::vector<Tree_::N*> stack;
  for (Id k : n->kids.list())
    if (Tree_::N* c = dm->get(k)) stack.push_back(c);
  while (!stack.empty()) {
    Tree_::N* c = stack.back();
    stack.pop_back();
    if (c->node && within(c->node, n->node)) c->node = c->mesh = c->stuck = nullptr;
    for (Id k : c->kids.list())
      if (Tree_::N* g = dm->get(k)) stack.push_back(g);
  }
  made_.erase(id);
  drop(n->node);
  n->node = n->mesh = n->stuck = nullptr;
}

void Avatar::link(std::int64_t id, Node3D* holder) {
  Tree_::N* n = dm ? dm->get(id) : nullptr;
  if (!n || !holder) return;
  if (n->node && n->node->parent() == holder && made_.count(id)) return;
  release(id);
  n->node = holder->add<Node3D>("Part");
  n->mesh = nullptr;  // the avatar draws it, not the tree
  made_[id] = n->node;
  make_kids(id);
}

// Attachments, lights, emitters and sounds of a part hang under its node. Making them counts as
// a change of the characters in the tree, but none happened: every avatar would relink at once.
void Avatar::make_kids(std::int64_t id) {
  Tree_::N* n = dm ? dm->get(id) : nullptr;
  if (!n) return;
  const int folks = dm->folks;
  for (Id k : n->kids.list())
    if (Tree_::N* c = dm->get(k); c && !Tree_::is_part(c->cls) && !c->node) dm->make(*c);
  dm->folks = folks;
}

void Avatar::pose() {
  if (!dm) return;
  if (linked_ == dm && tree_life_.expired()) {
    // The tree it was linked to went away; whatever it held went with it.
    dm = nullptr;
    linked_ = nullptr;
    hung.clear();
    made_.clear();
    joints.clear();
    parts.clear();
    loose.clear();
    return;
  }
  if (!dm->get(model)) return;
  if (known != dm->folks) wire();
  for (auto& [limb, id] : parts)
    if (dm->tinted.count(id)) shade(limb);
  for (auto& [j, l] : joints) {
    if (!dm->bent.count(j)) continue;
    const Tree_::N* n = dm->get(j);
    if (n && n->cls == "WeldConstraint" && !has(*n, "_weld")) continue;
    turn(j);
  }
}

void Avatar::wire() {
  known = dm->folks;
  tree_life_ = dm->lifetime();
  linked_ = dm;
  const std::map<Id, Node3D*> before = hung;
  hung.clear();
  joints.clear();
  parts.clear();
  loose.clear();
  lay_.clear();
  via.clear();
  anim.fixed.clear();
  reset_rig();
  const Id root = root_part();
  if (!root) return;
  Tree_::N* m = dm->get(model);

  // 2. The joint graph, over the whole model; the walk never visits a record twice.
  std::map<Id, std::vector<Edge>> edges;
  {
    std::unordered_set<Id> seen{model};
    std::vector<Id> stack{model};
    while (!stack.empty()) {
      const Id id = stack.back();
      stack.pop_back();
      Tree_::N* n = dm->get(id);
      if (!n) continue;
      if (is_link_class(n->cls) && enabled(*n)) {
        auto p0 = ref(*n, "Part0"), p1 = ref(*n, "Part1");
        if (p0 && p1 && dm->get(*p0) && dm->get(*p1)) {
          edges[*p0].push_back({id, *p1, false});
          edges[*p1].push_back({id, *p0, true});
        }
      }
      for (Id k : n->kids.list())
        if (seen.insert(k).second) stack.push_back(k);
    }
  }
  auto character_part = [&](Id id) {
    const Tree_::N* n = dm->get(id);
    return n && Tree_::is_part(n->cls) && dm->folk.count(id);
  };
  auto model_child = [&](Id id) {
    const Tree_::N* n = dm->get(id);
    return n && n->parent == model ? name_of(*n) : std::string();
  };

  // 3. The seat bridge: a root part jointed only through a seat reaches the torso through it.
  if (edges[root].empty()) {
    Id torso = 0;
    for (Id k : m->kids.list())
      if (const Tree_::N* c = dm->get(k); c && name_of(*c) == "Torso") {
        torso = k;
        break;
      }
    if (!torso)
      for (Id k : m->kids.list())
        if (const Tree_::N* c = dm->get(k); c && name_of(*c) == "UpperTorso") {
          torso = k;
          break;
        }
    if (torso) {
      std::vector<Id> seats;
      for (Id k : m->kids.list())
        if (const Tree_::N* c = dm->get(k); c && c->cls == "Humanoid")
          if (auto s = ref(*c, "SeatPart")) {
            seats.push_back(*s);
            break;
          }
      for (const Edge& e : edges[torso])
        if (!character_part(e.to)) seats.push_back(e.to);
      auto joins = [&](const Tree_::N& j, Id a, Id b) {
        auto p0 = ref(j, "Part0"), p1 = ref(j, "Part1");
        return p0 && p1 && ((*p0 == a && *p1 == b) || (*p0 == b && *p1 == a));
      };
      for (Id seat : seats) {
        Tree_::N* s = dm->get(seat);
        if (!s) continue;
        Id w1 = 0, w2 = 0;
        for (Id k : s->kids.list()) {
          const Tree_::N* j = dm->get(k);
          if (!j || !is_link_class(j->cls) || j->cls == "WeldConstraint" || !enabled(*j)) continue;
          if (!w1 && joins(*j, seat, root)) w1 = k;
          if (!w2 && joins(*j, seat, torso)) w2 = k;
        }
        if (!w2)
          for (const Edge& e : edges[torso])
            if (e.to == seat && dm->get(e.joint) && dm->get(e.joint)->cls != "WeldConstraint") {
              w2 = e.joint;
              break;
            }
        if (!w1 || !w2) continue;
        Tree_::N* j1 = dm->get(w1);
        Tree_::N* j2 = dm->get(w2);
        const Transform3D c0 = frame(*j1, "C0"), c1 = frame(*j1, "C1");
        via[w2] = ref(*j1, "Part0") == seat ? c1 * c0.affine_inverse() : c0 * c1.affine_inverse();
        edges[root] = {{w2, torso, ref(*j2, "Part0") != seat}};
        break;
      }
    }
  }

  // 4. The root part hangs on the avatar itself; the outfit is read once.
  link(root, this);
  hung[root] = this;
  outfit_ = Body::worn(dm, model);

  std::deque<Id> queue{root};
  auto dress = [&](const std::string& limb, Id id) {
    parts[limb] = id;
    shade(limb);
  };

  // 5. Loose limbs: named like limbs, but held to no limb or root part by a real joint.
  for (Id k : m->kids.list()) {
    const std::string name = model_child(k);
    if (!is_limb_name(name) || !character_part(k)) continue;
    bool held = false;
    for (const Edge& e : edges[k]) {
      const Tree_::N* j = dm->get(e.joint);
      const std::string far = model_child(e.to);
      if (j && j->cls != "WeldConstraint" && (is_limb_name(far) || far == "HumanoidRootPart")) held = true;
    }
    // Through the seat bridge the root's one edge may lead here.
    for (const Edge& e : edges[root])
      if (e.to == k && dm->get(e.joint) && dm->get(e.joint)->cls != "WeldConstraint") held = true;
    if (held || hung.count(k)) continue;
    Node3D* holder = limbs[name];
    link(k, holder);
    hung[k] = holder;
    loose[name] = k;
    dress(name, k);
    queue.push_back(k);
  }

  // 6. Breadth-first over the joints from the root part.
  while (!queue.empty()) {
    const Id at = queue.front();
    queue.pop_front();
    for (const Edge& e : edges[at]) {
      if (hung.count(e.to) || !character_part(e.to)) continue;
      Tree_::N* q = dm->get(e.to);
      const std::string name = model_child(e.to);
      Node3D* holder = nullptr;
      std::string limb;
      if (is_limb_name(name)) {
        limb = name;
        holder = limbs[name];
        link(e.to, holder);
        dress(name, e.to);
      } else {
        // An accessory, tool or other welded part: the tree draws it, under the part it hangs on.
        if (!(q->node && q->mesh)) {
          release(e.to);
          const int folks = dm->folks;
          dm->part(*q, true);
          dm->folks = folks;
          make_kids(e.to);
        }
        dm->moving.erase(e.to);
        auto up = hung.find(at);
        if (q->node && up != hung.end()) Tree_::move_node(q->node, up->second);
        holder = q->node;
      }
      if (!holder) continue;
      hung[e.to] = holder;
      joints[e.joint] = {holder, e.reversed, limb, at};
      turn(e.joint);
      queue.push_back(e.to);
    }
  }

  // 7. Character parts drawn before and not held now disappear into the tree's undrawn holder.
  for (auto& [id, node] : before) {
    if (hung.count(id)) continue;
    Tree_::N* n = dm->get(id);
    if (!n || !dm->folk.count(id) || !Tree_::is_part(n->cls)) continue;
    if (made_.count(id)) {
      release(id);
    } else if (n->node && n->mesh && dm->limbo) {
      Tree_::move_node(n->node, dm->limbo);
    }
  }
}

void Avatar::turn(std::int64_t id) {
  auto it = joints.find(id);
  Tree_::N* j = dm ? dm->get(id) : nullptr;
  if (it == joints.end() || !j) return;
  const Link& l = it->second;
  const Transform3D c0 = frame(*j, "C0"), c1 = frame(*j, "C1");
  const bool posed = has(*j, "Transform");
  const Transform3D pose = posed ? frame(*j, "Transform") : Transform3D{};
  if (!l.limb.empty()) {
    Transform3D v;
    if (auto b = via.find(id); b != via.end()) v = b->second;
    if (l.reversed)
      anim.joint(l.limb, l.holder, v * c1, c0);
    else
      anim.joint(l.limb, l.holder, v * c0, c1);
    if (posed)
      anim.fixed[l.limb] = pose;
    else if (j->cls != "Motor6D")
      anim.fixed[l.limb] = Transform3D{};
    else
      anim.fixed.erase(l.limb);
    return;
  }
  Transform3D t = c0 * pose * c1.affine_inverse();
  if (j->cls == "WeldConstraint") {
    const json& w = Tree_::prop(*j, "_weld");
    if (w.is_array() && w.size() >= 2) {
      t = Tree_::cf(w[1]);
    } else {
      const Tree_::N* a = dm->get(ref(*j, "Part0").value_or(0));
      const Tree_::N* b = dm->get(ref(*j, "Part1").value_or(0));
      if (a && b) t = a->to.affine_inverse() * b->to;
    }
  }
  const Transform3D local = l.reversed ? t.affine_inverse() : t;
  if (l.holder && local.origin.is_finite()) l.holder->set_transform(local);
}

void Avatar::shade(const std::string& limb) {
  auto mi = meshes_.find(limb);
  auto pi = parts.find(limb);
  const Tree_::N* n = dm && pi != parts.end() ? dm->get(pi->second) : nullptr;
  show_limb(limb);
  if (mi == meshes_.end() || !mi->second || !n) return;
  PartMesh* mesh = mi->second;
  if (limb == "Head") {
    Body::head(dm, n->id, mesh);
    return;
  }
  const Color c = Tree_::col(Tree_::prop(*n, "Color"));
  Body::dress(mesh, limb, outfit_, c);
}

void Avatar::show_limb(const std::string& limb) {
  auto mi = meshes_.find(limb);
  if (mi == meshes_.end() || !mi->second) return;
  PartMesh* mesh = mi->second;
  const Tree_::N* n = nullptr;
  if (auto pi = parts.find(limb); pi != parts.end() && dm) n = dm->get(pi->second);
  static const json kNone = json::object();
  const json& p = n ? n->p : kNone;
  const json& tv = n ? Tree_::prop(*n, "Transparency") : kNone;
  float base = tv.is_number() ? float(tv.get<double>()) : 0.0f;
  if (!std::isfinite(base)) base = 0;
  const bool counts = camera_mode == CameraMode::REMOTE || camera_mode == CameraMode::SCRIPTED;
  const float faint = n && counts ? clear_of(p) : base;
  const bool hidden = camera_mode == CameraMode::FIRST || faint >= 0.99f;
  const json& mv = n ? Tree_::prop(*n, "Material") : kNone;
  const std::string mat = Tree_::name_of(mv, "Plastic");
  const float test = solid_if(hidden && camera_mode != CameraMode::REMOTE ? base : faint, mat);
  const bool casts = !n || casts_shadow(p, test, mat, {2, 2, 2}, true);
  mesh->set_visible(!hidden || casts);
  mesh->set_shadow(!casts ? ShadowMode::off : hidden ? ShadowMode::only : ShadowMode::on);
  // Shown, it is as see-through as its combined transparency; hidden, only its shadow is drawn.
  const float opacity = hidden ? 1.0f : 1.0f - std::clamp(faint, 0.0f, 1.0f);
  if (opacity < 1)
    fades_[limb] = opacity;
  else
    fades_.erase(limb);
  apply_fade(limb);
}

void Avatar::apply_fade(const std::string& limb) {
  auto mi = meshes_.find(limb);
  if (mi == meshes_.end() || !mi->second) return;
  PartMesh* mesh = mi->second;
  RenderServer* rs = mesh->server();
  const MaterialId now = mesh->material();
  auto f = fades_.find(limb);
  if (f == fades_.end()) {
    const MaterialId solid = Body::opaque_of(rs, now);
    if (solid != now) mesh->set_material(solid);
    return;
  }
  const MaterialId twin = Body::see_through(rs, now);
  if (twin == MaterialId::none) return;  // no twin: drawn solid
  if (twin != now) mesh->set_material(twin);
  mesh->set_param("fade", f->second);
}

void Avatar::lie(double dt) {
  if (!dm) return;
  const float k = float(1 - std::exp(-40 * dt));
  for (auto& [limb, id] : loose) {
    Node3D* holder = limbs[limb];
    const Tree_::N* n = dm->get(id);
    if (!holder || !n) continue;
    std::optional<Transform3D> world = physics_pose ? physics_pose(id) : std::nullopt;
    Transform3D goal = world ? *world : n->to;
    const Basis& b = goal.basis;
    const bool identity = goal.origin.x == 0 && goal.origin.y == 0 && goal.origin.z == 0 && b.rows[0].x == 1 &&
                          b.rows[1].y == 1 && b.rows[2].z == 1;
    if (identity || !goal.origin.is_finite()) continue;
    // The holder hangs from the torso or the avatar: its local pose is the goal seen from there.
    const Node3D* up = dynamic_cast<const Node3D*>(holder->parent());
    const Transform3D parent = up ? up->global_transform() : Transform3D{};
    const Transform3D local = parent.affine_inverse() * goal;
    // The clips pose every limb each frame; a loose limb goes on from where it lay last.
    auto at = lay_.find(limb);
    if (at == lay_.end()) at = lay_.emplace(limb, holder->transform()).first;
    Transform3D& now = at->second;
    if ((local.origin - now.origin).length() > 8) {
      now = local;
    } else {
      const Quat q = now.basis.to_quat().slerp(local.basis.to_quat(), k);
      now = {Basis::from_quat(q), now.origin + (local.origin - now.origin) * k};
    }
    holder->set_transform(now);
  }
}

void Avatar::unlink_all() {
  if (!dm || tree_life_.expired()) return;
  for (auto& [id, node] : hung) {
    Tree_::N* n = dm->get(id);
    if (!n) continue;
    if (made_.count(id)) {
      // The empty node made here goes with the avatar; the record and what hung inside let go.
      std::vector<Tree_::N*> stack{n};
      while (!stack.empty()) {
        Tree_::N* c = stack.back();
        stack.pop_back();
        if (c->node && within(c->node, this)) c->node = c->mesh = c->stuck = nullptr;
        for (Id k : c->kids.list())
          if (Tree_::N* g = dm->get(k)) stack.push_back(g);
      }
    } else if (n->node && within(n->node, this) && dm->limbo) {
      // A part the tree draws goes back to the tree, undrawn until it is linked again.
      Tree_::move_node(n->node, dm->limbo);
    }
  }
  hung.clear();
  made_.clear();
  joints.clear();
  parts.clear();
  loose.clear();
}

}  // namespace kiv
