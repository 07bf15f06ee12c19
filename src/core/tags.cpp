/*
 * Lays out the name and health bar over each character's head. Each step collects the bodies,
 * decides by distance and line of sight what to show, moves the fades, projects the heads to the
 * screen and stores paint closures; draw only replays them, so a step has to run before a frame
 * shows anything new. What step needs from the game comes through the functions in seams, which
 * setup binds to Main and the index. Fades and sight results live in seen under the body's key and
 * carry over from one step to the next.
 */
#include "core/tags.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/index.h"
#include "core/look.h"
#include "core/topbar.h"
#include "dev/dev_host.h"
#include "ent.h"
#include "main_node.h"
#include "platform/canvas_layer.h"
#include "platform/font.h"
#include "platform/physics.h"
#include "platform/text_layout.h"
#include "scene/avatar.h"
#include "scene/bodies.h"
#include "world/batches.h"
#include "world/world.h"

namespace kiv {

namespace {

using json = nlohmann::json;

// Stands in for properties that are absent or null, so the rules below can read these keys without
// testing for them.
const json& DEFAULT() {
  static const json d = {{"DisplayName", ""},
                         {"DisplayDistanceType", "Viewer"},
                         {"NameDisplayDistance", 100.0},
                         {"HealthDisplayDistance", 100.0},
                         {"HealthDisplayType", "DisplayWhenDamaged"},
                         {"NameOcclusion", "OccludeAll"},
                         {"Health", 100.0},
                         {"MaxHealth", 100.0}};
  return d;
}

std::string text(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// A number property; anything that is not a finite number reads as its default, so that a NaN
// from the server never turns into a bar or a distance.
double number(const json& props, std::string_view key) {
  json v = Tags::read(props, key);
  if (v.is_number() && std::isfinite(v.get<double>())) return v.get<double>();
  json d = DEFAULT().value(std::string(key), json());
  return d.is_number() ? d.get<double>() : 0.0;
}

std::string text_of(const Tree_::N& n, std::string_view key) { return text(Tree_::prop(n, key)); }

}  // namespace

// An absent or null property takes its default, and a list such as ["en", ..., "AlwaysOn"] is
// reduced to its third element, the plain string. Callers therefore compare enum values as text in
// either form.
json Tags::read(const json& props, std::string_view key) {
  const std::string k(key);
  json v;
  if (props.is_object())
    if (auto it = props.find(k); it != props.end()) v = *it;
  if (v.is_null()) v = DEFAULT().value(k, json());
  if (v.is_array() && v.size() >= 3 && v[0] == "en" && v[2].is_string()) return v[2];
  return v;
}

Tags::Shows Tags::shows(const json& subject, const json& viewer, double far) {
  Shows s;
  const std::string kind = text(read(subject, "DisplayDistanceType"));
  if (kind == "None") return s;
  const bool none = !viewer.is_object() || viewer.empty();
  // The distance limits come from the viewer unless the type is "Subject" or there is no viewer;
  // the display types always come from the subject. With a viewer limit of 100, a body at 60 shows
  // its name. Under "DisplayWhenDamaged" its bar appears at 99 of 100 health but not at 100.
  const json& from = kind == "Subject" || none ? subject : viewer;
  s.name = far <= number(from, "NameDisplayDistance");
  const std::string type = text(read(subject, "HealthDisplayType"));
  const double hp = number(subject, "Health"), top = number(subject, "MaxHealth");
  s.health = far <= number(from, "HealthDisplayDistance") && top > 0 &&
             (type == "AlwaysOn" || (type == "DisplayWhenDamaged" && hp < top));
  return s;
}

// Tells whether an obstacle would hide this body's tag, not whether there is one. The viewer's
// rule decides, and the subject's only when there is no viewer.
bool Tags::hides(const json& subject, const json& viewer, bool enemies) {
  const bool none = !viewer.is_object() || viewer.empty();
  const std::string k = text(read(none ? subject : viewer, "NameOcclusion"));
  return k == "OccludeAll" || (k == "EnemyOcclusion" && enemies);
}

// Mixes a dark colour with white until its luminance reaches 0.62, so a name stays readable;
// brighter colours are unchanged. Pure blue has 0.0722, so k = 0.5478 / 0.9278 = 0.59 and the
// result is about (0.59, 0.59, 1). The test for 1 avoids a division by zero on white.
Color Tags::lifted(Color c) {
  const float l = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
  const float k = l >= 1 ? 0.0f : std::clamp((0.62f - l) / (1 - l), 0.0f, 1.0f);
  return Color{c.r + (1 - c.r) * k, c.g + (1 - c.g) * k, c.b + (1 - c.b) * k, c.a};
}

Tags::Tags() : Control("NameTags") {
  mouse_filter = MouseFilter::ignore;
  cover();
}

// Maps a user id to its Team node; players without a team are left out. The pointers lead into the
// data tree, so bodies builds the map anew on each call instead of keeping it.
std::map<long long, const Tree_::N*> Tags::teams() const {
  std::map<long long, const Tree_::N*> out;
  if (!index || !main || !main->dm) return out;
  for (const Tree_::N* p : index->list("Player")) {
    const json& uid = Tree_::prop(*p, "UserId");
    // Ids may arrive as floating point. The finite test and the limit of 9e15 keep the cast within
    // range; anything else becomes 0.
    const long long id =
        uid.is_number_integer() ? uid.get<long long>()
        : uid.is_number() && std::isfinite(uid.get<double>()) && std::abs(uid.get<double>()) < 9e15
            ? static_cast<long long>(uid.get<double>())
            : 0;
    auto team = Tree_::ref_of(Tree_::prop(*p, "Team"));
    if (!team) continue;
    const Tree_::N* t = main->dm->get(*team);
    if (t && t->cls == "Team") out[id] = t;
  }
  return out;
}

// Lists other players' avatars first, then models with a Humanoid and a Head. Both share one
// limit, so in a crowd players take the places before models do.
std::vector<Tags::Body> Tags::bodies() const {
  std::vector<Body> out;
  if (!main || !main->hello) return out;
  const auto by_team = teams();
  auto team_of = [&](const PlayerRecord& p) -> const Tree_::N* {
    auto it = by_team.find(p.uid ? *p.uid : p.id);
    return it == by_team.end() ? nullptr : it->second;
  };
  const Tree_::N* own_team = nullptr;
  for (const auto& p : main->players)
    if (p.id == main->you) own_team = team_of(p);
  for (const auto& p : main->players) {
    if (out.size() >= BODIES_MOST) return out;
    if (p.id == main->you) continue;
    auto e = main->ents.find(p.char_);
    if (e == main->ents.end() || !e->second || !e->second->node) continue;
    Avatar* a = e->second->node;
    Body b;
    // The prefixes "e" and "h" keep entity ids and tree ids apart, since both serve as keys in the
    // same maps.
    b.key = "e" + std::to_string(e->first);
    b.p = a->hum;
    b.title = p.name;
    b.head = a->head();
    b.at = a->global_transform().origin;
    const Tree_::N* t = team_of(p);
    if (t) b.color = Index::colour(Tree_::prop(*t, "TeamColor"));
    // Compares Team nodes by address. Two players without a team are both null and so are not
    // enemies.
    b.enemy = t != own_team;
    out.push_back(std::move(b));
  }
  if (!index || !main->dm) return out;
  const Tree_& dm = *main->dm;
  // Characters that belong to players are set aside, so they do not get a second tag as models.
  std::unordered_set<Id> taken;
  for (const Tree_::N* p : index->list("Player"))
    if (auto c = Tree_::ref_of(Tree_::prop(*p, "Character"))) taken.insert(*c);
  for (const Tree_::N* h : index->list("Humanoid")) {
    if (out.size() >= BODIES_MOST) break;
    const Tree_::N* m = dm.get(h->parent);
    if (!m || m->cls != "Model" || taken.count(m->id)) continue;
    const Tree_::N* head = nullptr;
    for (const Tree_::N* k : index->kids(*m))
      if (text_of(*k, "Name") == "Head" && k->node) {
        head = k;
        break;
      }
    if (!head) continue;
    Body b;
    b.key = "h" + std::to_string(h->id);
    b.p = h->p;
    const std::string name = text_of(*m, "Name");
    b.title = name.empty() ? "Model" : name;
    const Vec3 at = head->node->global_transform().origin;
    const json& size = Tree_::prop(*head, "Size");
    // Half the head's height lifts the anchor from its centre to its top; a missing or non-finite
    // size counts as 1 high.
    float half = size.is_null() ? 0.5f : Tree_::v3(size, Vec3{0, 1, 0}).y / 2;
    if (!std::isfinite(half)) half = 0.5f;
    b.head = at + Vec3{0, half, 0};
    b.at = at;
    b.enemy = true;
    b.model = m->id;
    out.push_back(std::move(b));
  }
  return out;
}

bool Tags::blocks(const Tree_& tree, Id hit, const Body& body) const {
  const Tree_::N* n = tree.get(hit);
  if (!n) return true;  // the static map, or anything else outside the tree
  const json& tr = Tree_::prop(*n, "Transparency");
  const double clear = tr.is_number() && std::isfinite(tr.get<double>()) ? tr.get<double>() : 0.0;
  if (clear > 0.99) return false;
  if (body.model && n->parent == *body.model) return false;
  if (const Tree_::N* up = tree.get(n->parent); up && up->cls == "Model") {
    for (Id k : up->kids.list()) {
      const Tree_::N* kid = tree.get(k);
      if (kid && kid->cls == "Humanoid") return false;
    }
  }
  return true;
}

// The functions hold raw pointers to Main and this object, so both must outlive their use. They
// read Main's fields at call time, so parts that appear later are picked up. With a null Main the
// functions stay as they were.
void Tags::setup(Main* m, Index* i) {
  main = m;
  index = i;
  if (!m) return;
  seams.welcome = [m] { return m->hello; };
  seams.bodies = [this] { return bodies(); };
  seams.viewer = [m]() -> json {
    EntPtr me = m->me();
    return me && me->node ? me->node->hum : json::object();
  };
  seams.lens = [m]() -> std::optional<Camera> {
    if (!m->cam) return std::nullopt;
    Camera c;
    c.transform = m->cam->transform();
    c.fov = float(m->rig.fov);
    return c;
  };
  seams.eye = [m]() -> std::optional<Vec3> {
    EntPtr me = m->me();
    if (me && me->node) return me->node->global_transform().origin;
    if (m->cam) return m->cam->transform().origin;
    return std::nullopt;
  };
  // Casts again past each hit that does not block, adding it to the skip list, up to HITS times;
  // if none blocks by then, the view counts as clear. Bodies answers the rays when it can,
  // otherwise the physics space of the world's batches does.
  seams.blocked = [this, m](Vec3 from, Vec3 to, const Body& body) {
    if (!m->dm) return false;
    const Tree_& dm = *m->dm;
    if (Bodies::answers) {
      std::vector<Id> passed;
      for (int i = 0; i < HITS; ++i) {
        std::vector<double> hit = Bodies::ray(from, to, passed);
        if (hit.size() < 2 || !std::isfinite(hit[1])) return false;
        const Id id = static_cast<Id>(hit[1]);
        if (blocks(dm, id, body)) return true;
        passed.push_back(id);
      }
      return false;
    }
    if (!m->world || !m->world->batches) return false;
    const Physics& space = m->world->batches->physics();
    std::vector<ShapeId> skip;
    for (int i = 0; i < HITS; ++i) {
      auto hit = space.ray(from, to, PHYSICS_DEFAULT_LAYER, skip);
      if (!hit) return false;
      const Id id = hit->named ? hit->tag : 0;
      if (blocks(dm, id, body)) return true;
      skip.push_back(hit->shape);
    }
    return false;
  };
}

void Tags::step(double dt) {
  const auto began = std::chrono::steady_clock::now();
  const bool had = !drawn.empty();
  paint_.clear();
  drawn.clear();
  if (!std::isfinite(dt) || dt < 0) dt = 0;
  const bool live = !seams.welcome || seams.welcome();
  std::vector<Body> list = live && seams.bodies ? seams.bodies() : std::vector<Body>{};
  if (list.size() > BODIES_MOST) list.resize(BODIES_MOST);
  const json viewer = seams.viewer ? seams.viewer() : json::object();
  const std::optional<Camera> lens = seams.lens ? seams.lens() : std::nullopt;
  std::optional<Vec3> eye = seams.eye ? seams.eye() : std::nullopt;
  if (!eye && lens) eye = lens->position();

  std::unordered_map<std::string, State> next;
  const double step = dt / Look::OUT;
  for (const Body& b : list) {
    State s;
    if (auto it = seen.find(b.key); it != seen.end()) s = it->second;
    const double far = eye ? (b.at - *eye).length() : 0.0;
    Shows w = shows(b.p, viewer, far);
    // The ray is cast at most once per EVERY for each body, and the last result holds in between.
    // The timer also runs while the tag is out of range, so a body that comes back after a while
    // is tested at once.
    s.next -= dt;
    if (w.name || w.health) {
      if (s.next <= 0) {
        s.next = EVERY;
        s.hidden = lens && hides(b.p, viewer, b.enemy) && seams.blocked &&
                   seams.blocked(lens->position(), b.head, b);
      }
      if (s.hidden) w = {};
    }
    // Fades move linearly and take Look::OUT in full. A tag that should go keeps being drawn until
    // its value reaches 0.
    s.name = w.name ? std::min(s.name + step, 1.0) : std::max(s.name - step, 0.0);
    s.health = w.health ? std::min(s.health + step, 1.0) : std::max(s.health - step, 0.0);
    s.want_name = w.name;
    s.want_health = w.health;
    next[b.key] = s;
  }
  // Only bodies in this step's list are carried over; one that left loses its tag at once and
  // starts from a fresh state if it returns.
  seen.swap(next);

  if (lens) {
    const Float2 view{size().x, size().y};
    for (const Body& b : list) {
      const State& s = seen[b.key];
      if (s.name <= 0 && s.health <= 0) continue;
      if (lens->is_behind(b.head)) continue;
      const float far = (b.head - lens->position()).length();
      // Text shrinks with distance in whole pixels: 19 - 50 * 0.07 = 15.5 gives 15, and from 100
      // on it stays at 12.
      const float px = std::floor(std::clamp(19 - far * 0.07f, 12.0f, 18.0f));
      auto spot = lens->project(b.head + Vec3{0, 0.55f, 0}, view);
      if (!spot || !std::isfinite(spot->x) || !std::isfinite(spot->y)) continue;
      const Vec2 at{std::round(spot->x), std::round(spot->y)};
      if (std::abs(at.x) > 100000 || std::abs(at.y) > 100000) continue;
      const std::string display = text(read(b.p, "DisplayName"));
      const std::string title = display.empty() ? b.title : display;
      Drawn d;
      d.text = title;
      d.name = s.want_name;
      d.health = s.want_health;
      d.px = px;
      d.at = at;
      float y = at.y;
      if (s.health > 0) {
        const float w = std::clamp(96 - far * 0.45f, 44.0f, 92.0f);
        const float fade = static_cast<float>(s.health);
        const Rect2 bar{at.x - w / 2, y - 7, w, 6};
        // The floor of 0.001 keeps a zero MaxHealth from dividing by zero, and the clamp holds the
        // share in 0 to 1: 30 of 120 gives 0.25.
        const double part =
            std::clamp(number(b.p, "Health") / std::max(number(b.p, "MaxHealth"), 0.001), 0.0, 1.0);
        d.part = part;
        StyleBox back;
        back.fill = {0, 0, 0, 0.55f * fade};
        back.radius = StyleBox::Corners::all(4);
        paint_.push_back([bar, back](CanvasLayer& l) { l.add_box(bar.grown(1.5f), back); });
        if (part > 0) {
          StyleBox fill;
          Color c = Health::tint(static_cast<float>(part));
          c.a = fade;
          fill.fill = c;
          fill.radius = StyleBox::Corners::all(3);
          // A living body keeps at least 5 units of fill: 5 percent of a 44 wide bar would be only
          // 2.2.
          const Rect2 r{bar.x, bar.y, std::max(w * static_cast<float>(part), 5.0f), 6};
          paint_.push_back([r, fill](CanvasLayer& l) { l.add_box(r, fill); });
        }
        // Raises the name above the bar; without a bar it sits right at the projected point.
        y -= 12;
      }
      if (s.name > 0 && !title.empty()) {
        FontStyle st = Look::font(640);
        st.size = px;
        if (auto font = Font::interface(st)) {
          const float fade = static_cast<float>(s.name);
          auto lay = std::make_shared<TextLayout>(TextLayout::make(font, title));
          const float wide = lay->size().x;
          const Vec2 top{std::round(at.x - wide / 2), y - 2 - font->ascent()};
          Color ink = lifted(b.color);
          ink.a = fade;
          // Captures by value because the closure runs in draw, after these locals are gone; the
          // shared pointer keeps the text layout alive until then.
          paint_.push_back([top, lay, ink, fade](CanvasLayer& l) {
            TextPaint p;
            p.color = ink;
            p.outline = 5;
            p.outline_color = {0, 0, 0, 0.6f * fade};
            l.add_text(top, *lay, p);
          });
        }
      }
      drawn[b.key] = d;
    }
  }
  (void)had;
  if (DevHost::perf_on)
    DevHost::perf_add(
        "tags", std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count());
}

void Tags::draw(CanvasLayer& layer) const {
  for (const auto& p : paint_) p(layer);
}

}  // namespace kiv
