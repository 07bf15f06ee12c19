/*
 * Builds the scene nodes for light, emitter, ribbon and explosion records, and carries later
 * property changes and script particle ops to them. A make function stores its node in the
 * record's `node`; the change, burst and wipe paths start from that pointer and do nothing when it
 * is null or of another kind. Explosions keep no node in the record: a helper node holds the id
 * and calls back into the tree once. Lights also register with one budget node shared through
 * `lamps`, created on first use.
 */
#include "scene/tree_fx.h"

#include <algorithm>

#include "platform/log.h"
#include "platform/render_server.h"
#include "scene/effects.h"
#include "scene/fx_values.h"
#include "scene/lamps.h"
#include "world/mirror.h"
#include "scene/ribbon.h"
#include "scene/trail.h"
#include "world/seen.h"

namespace kiv {
namespace {

using json = nlohmann::json;

bool is_light(const std::string& cls) { return cls == "PointLight" || cls == "SpotLight" || cls == "SurfaceLight"; }
bool is_emitter(const std::string& cls) { return cls == "ParticleEmitter" || cls == "Fire" || cls == "Smoke"; }

// Gives a zero vector when the parent is missing or not a part, but 1, 1, 1 when a part has no
// "Size" yet.
Vec3 parent_size(Tree_& t, const Tree_::N& n) {
  Tree_::N* up = t.get(n.parent);
  if (!up || !Tree_::is_part(up->cls)) return {};
  return Tree_::v3(Tree_::prop(*up, "Size"), {1, 1, 1});
}

// Runs an explosion at the end of the frame in which its instance was built.
class Boom : public Node {
 public:
  // Keeps the id rather than the record, so `explode` looks it up afresh and does nothing if the
  // instance has been removed by then.
  Boom(Tree_& t, Tree_::Id id) : Node("Boom"), t_(t), id_(id) {}
  void process(double) override {
    if (done_) return;
    done_ = true;
    t_.explode(id_);
    queue_free();
  }

 private:
  Tree_& t_;
  Tree_::Id id_;
  bool done_ = false;
};

bool make_emitter(Tree_& t, Tree_::N& n, Node3D* holder) {
  std::unique_ptr<Emitter> g;
  if (n.cls == "ParticleEmitter") {
    g = Effects::roblox(n.p, parent_size(t, n));
  } else {
    g = Effects::roblox(Effects::classic(n.cls, n.p));
  }
  g->rs = t.render;
  n.node = static_cast<Node3D*>(holder->add_child(std::move(g)));
  return true;
}

}  // namespace

Lamps& fx_lamps(Tree_& t) {
  if (!t.lamps) {
    auto* l = t.add<Lamps>(t.render);
    l->sky_open = [](Vec3 p) { return Seen::light(p); };
    t.lamps = l;
  }
  // The indoor reflections weigh the lamps near a room; they hold the budget weakly.
  Mirror::set_lamps(static_cast<Lamps*>(t.lamps));
  return *static_cast<Lamps*>(t.lamps);
}

void fx_light(Tree_& t, Tree_::N& n) {
  auto* light = dynamic_cast<LampLight*>(n.node);
  if (!light) return;
  LightSetup s = Lamps::light_setup(n.cls, n.p, parent_size(t, n));
  Lamps& lamps = fx_lamps(t);
  // The replacement is added under the same holder first, then the old light leaves the budget
  // before its node is dropped, so the budget is not left holding a dropped light.
  if (light->spot() != s.spot) {
    // The kind changed: a node of the other kind takes its place.
    Node* holder = light->parent();
    if (!holder) return;
    auto fresh = std::make_unique<LampLight>(s.spot);
    LampLight* made = static_cast<LampLight*>(holder->add_child(std::move(fresh)));
    lamps.drop(*light);
    fx::drop(light);
    n.node = light = made;
    lamps.add(*light);
  }
  lamps.shine(*light, s);
}

bool fx_make(Tree_& t, Tree_::N& n, Node3D* holder) {
  // Lights and emitters draw into the 3D world only; elsewhere they are made once they arrive.
  if (!holder || t.home_of(n) != 0) return false;
  if (is_light(n.cls)) {
    bool spot = n.cls != "PointLight";
    auto* l = static_cast<LampLight*>(holder->add_child(std::make_unique<LampLight>(spot)));
    // Must be set before `fx_light`, which reads the light back from the record.
    n.node = l;
    fx_lamps(t).add(*l);
    fx_light(t, n);
    return true;
  }
  if (is_emitter(n.cls)) return make_emitter(t, n, holder);
  return false;
}

bool fx_make_ribbon(Tree_& t, Tree_::N& n) {
  if (n.node) return true;
  std::unique_ptr<Ribbon> r;
  if (n.cls == "Trail") {
    r = std::make_unique<Trail>(t, n.id);
  } else {
    r = std::make_unique<Ribbon>(t, n.id);
  }
  Ribbon* made = static_cast<Ribbon*>(t.add_child(std::move(r)));
  n.node = made;
  made->link();
  return true;
}

bool fx_make_explosion(Tree_& t, Tree_::N& n) {
  t.add<Boom>(t, n.id);
  return true;
}

// Returns true on every path, so the dispatch ends the reaction here. An emitter change that
// cannot be applied in place falls through to a rebuild.
bool fx_change(Tree_& t, Tree_::N& n, const std::string& key) {
  if (!n.node) return true;
  if (is_light(n.cls)) {
    fx_light(t, n);
    return true;
  }
  if (auto* r = dynamic_cast<Ribbon*>(n.node)) {
    r->changed(key);
    return true;
  }
  auto* g = dynamic_cast<Emitter*>(n.node);
  if (!g) return true;
  if (n.cls == "ParticleEmitter") {
    // Bursts are separate emitters with their own settings, so motion and look changes have to be
    // passed on to them as well.
    if (Effects::motion_key(key) || Effects::look_key(key))
      for (Emitter* b : g->bursts) Effects::changed(*b, n.p, key);
    if (Effects::changed(*g, n.p, key)) return true;
  } else if (key == "Enabled") {
    g->emitting = Effects::flows(Effects::classic(n.cls, n.p));
    return true;
  }
  // Rebuilt: the same place, new properties.
  Node3D* holder = dynamic_cast<Node3D*>(g->parent());
  fx::drop(g);
  n.node = nullptr;
  if (holder) make_emitter(t, n, holder);
  return true;
}

void fx_arrived(Tree_& t, Tree_::N& attachment) { Ribbon::arrived(t, attachment.id); }

void fx_part_resized(Tree_& t, Tree_::N& part) {
  for (Tree_::Id k : part.kids.list())
    if (Tree_::N* c = t.get(k); c && c->cls == "SurfaceLight" && c->node) fx_light(t, *c);
}

// ---- the scripts' particle ops ----------------------------------------------------------------

void Tree_::burst(Id id, double count) {
  N* n = get(id);
  auto* g = n ? dynamic_cast<Emitter*>(n->node) : nullptr;
  if (!g || !g->inside_tree() || n->cls != "ParticleEmitter") return;
  // Rounded to a whole number first: 2.5 asks for 3 particles.
  int want = fx::count(std::round(count), 1, Effects::BURST_MOST);
  auto& list = g->bursts;
  Emitter* pick = nullptr;
  // An idle burst is reused only if it was set up for the same number of particles.
  for (Emitter* b : list)
    if (!b->emitting && b->particles.empty() && b->n == want) {
      pick = b;
      break;
    }
  // With four bursts and none reusable, the front one is restarted even if it is still flying.
  if (!pick && list.size() > 3) pick = list.front();
  if (pick) {
    pick->fly = g->fly;
    pick->time_scale = g->time_scale;
  } else {
    auto made = Effects::roblox(n->p, g->size);
    made->set_name("Burst");
    made->one_shot = true;
    made->release = 1;
    made->lifetime = made->life;
    made->rs = render;
    pick = static_cast<Emitter*>(g->add_child(std::move(made)));
  }
  // Moving the fired burst to the back keeps the list in firing order. With A, B, C, D all busy,
  // the next burst takes A and leaves B, C, D, A.
  list.erase(std::remove(list.begin(), list.end(), pick), list.end());
  list.push_back(pick);
  pick->capacity = std::max(pick->capacity, want);
  Effects::dress(*pick, n->p, want);
  pick->restart();
  pick->fire();
}

void Tree_::wipe(Id id) {
  N* n = get(id);
  if (!n || !n->node) return;
  if (auto* tr = dynamic_cast<Trail*>(n->node)) {
    tr->clear();
    return;
  }
  auto* g = dynamic_cast<Emitter*>(n->node);
  if (!g) return;
  for (Emitter* b : g->bursts) fx::drop(b);
  g->bursts.clear();
  g->restart();
  // Emission is worked out again from the properties: a "Rate" of 0 leaves it off, while missing
  // properties count as enabled at 20.
  g->emitting = fx::flag(n->p, "Enabled", true) && fx::num(n->p, "Rate", 20) > 0;
}

void Tree_::explode(Id id) {
  N* n = get(id);
  if (!n || !fx::flag(n->p, "Visible", true) || home_of(*n) != 0) return;
  bool in_workspace = false;
  for (N* r = get(n->parent); r; r = get(r->parent)) {
    if (r->cls == "Workspace") {
      in_workspace = true;
      break;
    }
    // A record that is its own parent would otherwise keep this walk going forever.
    if (r->parent == r->id) break;
  }
  if (!in_workspace) return;
  Effects::explosion(fx::vec(n->p, "Position", {}), *this, fx::num(n->p, "BlastRadius", 4),
                     fx::num(n->p, "TimeScale", 1), render);
}

}  // namespace kiv
