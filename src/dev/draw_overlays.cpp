/*
 * Gathers what each developer overlay shows and projects it as 2D lines and labels over the 3D
 * view. A caller fills src, switches an overlay with start and stop, runs work each frame to
 * refresh the lists, and then over draws them without changing them. Collision shapes arrive by
 * request: shapes decides when, ask sends, answer filters by serial, and take replaces the groups
 * of one kind. Bounding boxes are built in time slices through Slicer, while joints are rebuilt in
 * one go at their own pace.
 */
#include "dev/draw_overlays.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/insets.h"
#include "core/settings.h"
#include "dev/dev_desk.h"
#include "dev/dev_host.h"
#include "dev/dev_type.h"
#include "dev/drawing.h"
#include "dev/free_camera.h"
#include "dev/things.h"
#include "main_node.h"
#include "platform/canvas_layer.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "scene/dynbatch.h"
#include "scene/lamps.h"
#include "scene/tree_.h"
#include "world/env.h"
#include "world/world.h"

namespace kiv {

using nlohmann::json;

namespace {

// The ids that start, stop and work branch on; any other id passes through them without effect, so
// a new overlay needs an entry here and its own branches there.
constexpr std::array<std::string_view, 6> DRAWN = {"shapes", "owners", "bounds", "joints", "names", "shadows"};

// A label is plain text of bounded length: a name from the place cannot draw past its line.
constexpr std::size_t LABEL_MOST = 60;
std::string label_text(std::string_view text) { return log::outside(std::string(text), LABEL_MOST); }

// A missing key and a value of another type both give the fallback; get on a string, say, would
// throw. flag_of does the same for booleans.
double number_of(const json& p, const char* key, double fallback) {
  auto it = p.find(key);
  return it != p.end() && it->is_number() ? it->get<double>() : fallback;
}

bool flag_of(const json& p, const char* key, bool fallback) {
  auto it = p.find(key);
  return it != p.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

Env* env_of(Main& main) { return main.world && main.world->env ? main.world->env.get() : nullptr; }

void set_sun_shadows(Main& main, bool on) {
  RenderServer* rs = Settings::view_server();
  Env* env = env_of(main);
  if (!rs || !env || env->sun == LightId{}) return;
  // Writes the light back only when the setting differs, since work calls this every frame while
  // the shadows overlay is on.
  if (const Light* l = rs->light(env->sun); l && l->shadows != on) {
    Light changed = *l;
    changed.shadows = on;
    rs->light_set(env->sun, changed);
  }
}

}  // namespace

bool DrawOverlays::draws(std::string_view id) {
  return std::find(DRAWN.begin(), DRAWN.end(), id) != DRAWN.end();
}

// The clock is read after an item, not before the first, so each call on an unfinished list takes
// at least one item and the list gets done even when single items are slower than SLICE_MS. A step
// that answers false ends the list for good, not just the slice.
bool DrawOverlays::Slicer::run(std::size_t count, const std::function<double()>& clock,
                               const std::function<bool(std::size_t)>& step) {
  if (done) return true;
  const double began = clock();
  while (at < count) {
    if (!step(at)) {
      done = true;
      return true;
    }
    ++at;
    if (at < count && clock() - began >= SLICE_MS) return false;
  }
  done = true;
  return true;
}

// The callbacks keep pointers to main and its dev host, so both must outlive the returned Sources.
// Callbacks read the game at the time of the call, but tree, things, the port and the headers are
// taken once, here, and do not follow later changes in main.
DrawOverlays::Sources DrawOverlays::from(Main& main) {
  Sources s;
  s.clock = &Main::ms;
  s.focus = [m = &main] {
    if (DevHost::fly) return DevHost::fly->at;
    if (EntPtr own = m->me()) return own->cur.position();
    return Vec3{};
  };
  s.eye = [m = &main] {
    if (RenderServer* rs = Settings::view_server())
      if (const Camera* c = rs->viewport_camera(rs->main_viewport())) return c->position();
    return m->cam ? m->cam->position() : Vec3{};
  };
  s.tree = main.dm;
  s.things = main.dev ? main.dev->things.get() : nullptr;
  s.ents = &main.ents;
  s.you = main.you;
  if (DevHost* dev = main.dev) {
    s.aim = [dev, m = &main]() -> std::optional<Sources::Aim> {
      // The captured mouse is tested first, so a developer panel lying over the window's centre
      // does not take the aim away.
      if (m->holds()) return Sources::Aim{Insets::size * 0.5f, true};
      if (dev->over_panel(dev->mouse)) return std::nullopt;
      return Sources::Aim{dev->mouse, false};
    };
    s.pick = [dev](Vec2 point) { return dev->pick_at(point); };
  }
  s.bridge_port = main.bridge_port;
  s.bridge_key = main.key;
  s.server = main.opt["server"];
  // The developer's header lines are copied only when the host agrees to send them to this server
  // and path; otherwise the list stays empty and shapes_request adds none.
  if (main.dev && main.dev->sends_headers(s.server, "/dev/shapes")) s.headers = main.dev->headers;
  s.sun_shadows = [m = &main](bool on) { set_sun_shadows(*m, on); };
  s.relight = [m = &main] {
    bool lit = false;
    if (m->dm) {
      for (const auto& [id, n] : m->dm->all)
        if (n && n->cls == "Lighting") lit = true;
      m->dm->relight();
    }
    // Without a Lighting instance nothing puts the sun's shadows back.
    if (!lit) set_sun_shadows(*m, true);
  };
  return s;
}

// ---------------------------------------------------------------------------------------------
// Switching

void DrawOverlays::start(std::string_view id) {
  if (id == "shapes") {
    shapes_on_ = true;
    // A new serial on start and on stop makes answers to earlier requests stale. The fresh Asking
    // records forget any open request and old times, so both kinds are asked for at the next work.
    ++serial_;
    fixed_ = {};
    moving_ = {};
  } else if (id == "bounds") {
    map_slice_ = {};
    map_done_ = false;
    map_boxes.clear();
    dm_boxes.clear();
    dm_slice_ = {};
    // Marked done because bounds lists the parts only between passes; an open slicer would first
    // walk whatever ids were left over.
    dm_slice_.done = true;
    // A time far in the past makes the first pass due at once, whatever the clock starts from. The
    // other overlays reset their times for the same reason.
    bounds_at_ = -1e18;
  } else if (id == "joints") {
    joints_at_ = -1e18;
  } else if (id == "shadows") {
    shadows_at_ = -1e18;
  } else if (id == "owners") {
    loose_at_ = -1e18;
  } else if (id == "names") {
    names_at_ = -1e18;
  }
}

void DrawOverlays::stop(std::string_view id) {
  if (id == "shapes") {
    shapes_on_ = false;
    ++serial_;
    groups.clear();
    counts.clear();
    problem.clear();
  } else if (id == "bounds") {
    map_boxes.clear();
    dm_boxes.clear();
    dm_next_.clear();
    dm_ids_.clear();
  } else if (id == "joints") {
    joint_lines.clear();
    labels.clear();
  } else if (id == "owners") {
    owner_boxes.clear();
    owner_labels.clear();
    loose_ids.clear();
  } else if (id == "names") {
    under.reset();
  } else if (id == "shadows") {
    // Every lamp takes its shadows from its properties again, the sun from the place's lighting.
    if (src.tree)
      for (const auto& [key, n] : src.tree->all)
        if (auto* lamp = n ? dynamic_cast<LampLight*>(n->node) : nullptr)
          lamp->shadow = flag_of(n->p, "Shadows", false);
    if (src.relight) src.relight();
  }
}

void DrawOverlays::work(const std::set<std::string, std::less<>>& on, double radius, const Node* owner) {
  // Every pace and slice below is measured on this clock, so without one nothing runs.
  if (!src.clock) return;
  radius_drawn = radius;
  const double now = src.clock();
  if (on.contains("shapes")) shapes(radius, owner);
  if (on.contains("owners")) owners();
  if (on.contains("bounds")) bounds(radius);
  if (on.contains("names") && now - names_at_ >= NAMES_EVERY_MS) {
    names_at_ = now;
    names();
  }
  if (on.contains("joints") && now - joints_at_ >= JOINTS_EVERY_MS) {
    joints_at_ = now;
    joints(radius);
  }
  if (on.contains("shadows")) {
    // Repeated every frame, so that shadows turned on again elsewhere go off by the next one. The
    // lamps need a walk over the whole tree and so wait for SHADOWS_EVERY_MS.
    if (src.sun_shadows) src.sun_shadows(false);
    if (now - shadows_at_ >= SHADOWS_EVERY_MS) {
      shadows_at_ = now;
      // The place's lamps cast none either.
      if (src.tree)
        for (const auto& [id, n] : src.tree->all)
          if (auto* lamp = n ? dynamic_cast<LampLight*>(n->node) : nullptr)
            lamp->shadow = lamp->shadows = false;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Collision shapes

HttpRequest DrawOverlays::shapes_request(Vec3 point, double radius, int kind) const {
  char query[160];
  // The radius loses its fraction: point (1.5, 0, -3), radius 99.9 and kind 1 give
  // "x=1.50&y=0.00&z=-3.00&r=99&m=1".
  std::snprintf(query, sizeof query, "x=%.2f&y=%.2f&z=%.2f&r=%d&m=%d", double(point.x), double(point.y),
                double(point.z), int(radius), kind);
  HttpRequest req;
  // A port other than 0 selects the local bridge, which gets its key in the address and none of
  // the header lines.
  if (src.bridge_port != 0) {
    req.url =
        "http://127.0.0.1:" + std::to_string(src.bridge_port) + "/shapes?k=" + src.bridge_key + "&" + query;
  } else {
    req.url = src.server + "/dev/shapes?" + query;
    for (const std::string& line : src.headers)
      if (auto colon = line.find(": "); colon != std::string::npos)
        req.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  // A redirect then comes back as a status other than 200, which take reports as a problem, and
  // the request does not travel on to an address that was not built here.
  req.follow_redirects = false;
  req.timeout_ms = 20000;
  // The largest reply the reader takes at all; nothing bigger is held.
  req.max_bytes = ShapesReply::MOST_HEAD + 1 + std::size_t(ShapesReply::MOST_POINTS) * 12;
  return req;
}

// At most one request of each kind is open per switch-on, and a failure holds that kind back for
// AGAIN_AFTER_MS. Fixed shapes are asked for again once the point has moved over a fifth of the
// radius (20 units for 100) or after FIXED_EVERY_MS. Moving shapes have no pace of their own: the
// next request goes out at the first frame after the answer.
void DrawOverlays::shapes(double radius, const Node* owner) {
  const double now = src.clock();
  const Vec3 point = src.focus ? src.focus() : Vec3{};
  if (!fixed_.open && now - fixed_.failed_at >= AGAIN_AFTER_MS &&
      (point.distance_to(fixed_.where) > radius / 5 || now - fixed_.last_at >= FIXED_EVERY_MS))
    ask(0, point, radius, owner);
  if (!moving_.open && now - moving_.failed_at >= AGAIN_AFTER_MS) ask(1, point, radius, owner);
}

void DrawOverlays::ask(int kind, Vec3 point, double radius, const Node* owner) {
  Asking& a = kind == 0 ? fixed_ : moving_;
  // Marked open before sending, so that a send callback which answers within the call still closes
  // the request; set afterwards, the flag would stay up and block this kind.
  a.open = true;
  a.last_at = src.clock();
  a.where = point;
  a.serial = serial_;
  ++asked[kind];
  if (kind == 0) started_ = a.last_at;
  if (src.send)
    src.send(kind, shapes_request(point, radius, kind), serial_);
  else
    spawn(fetch(this, kind, shapes_request(point, radius, kind), serial_, alive_), owner);
}

// The object may be destroyed while the request is under way. That is why this is static and holds
// its own share of the alive flag, which the destructor clears: the flag must be read after the
// wait and before self is touched.
Task<void> DrawOverlays::fetch(DrawOverlays* self, int kind, HttpRequest req, std::uint64_t serial,
                               std::shared_ptr<bool> alive) {
  HttpResponse res = co_await Http::request(std::move(req));
  if (*alive) self->answer(kind, serial, res);
}

void DrawOverlays::answer(int kind, std::uint64_t serial, const HttpResponse& res) {
  Asking& a = kind == 0 ? fixed_ : moving_;
  // Only an answer of the same switch-on closes the request. If one is sent under serial 1 and the
  // overlay goes off (2) and on (3), the late answer to 1 must not mark the request of 3 as
  // finished.
  if (a.serial == serial) a.open = false;
  // Switched off (or off and on again) meanwhile: the answer is dropped.
  if (serial != serial_ || !shapes_on_) return;
  take(kind, res);
}

// A failed answer sets the problem text and the time that delays the next try, but leaves the
// groups and counts of the last good reply in place, so the lines stay on screen meanwhile.
void DrawOverlays::take(int kind, const HttpResponse& res) {
  Asking& a = kind == 0 ? fixed_ : moving_;
  if (res.status != 200) {
    a.failed_at = src.clock ? src.clock() : 0;
    problem = "no shapes: " + (res.status == 0 ? std::string("no connection") : log::outside(res.body, 200));
    return;
  }
  ShapesReply reply = ShapesReply::read(res.body);
  if (!reply.why.empty()) {
    a.failed_at = src.clock ? src.clock() : 0;
    problem = "no shapes: " + reply.why;
    return;
  }
  problem.clear();
  // Both kinds share the maps, and the mark keeps them apart: a group "walls" is stored as "walls"
  // when fixed and as "*walls" when moving.
  const std::string mark = kind == 1 ? "*" : "";
  std::set<std::string, std::less<>> seen;
  for (ShapesReply::Group& g : reply.groups) {
    const std::string name = mark + label_text(g.name);
    seen.insert(name);
    counts[name] = g.shapes;
    Group& drawn = groups[name];
    drawn.colour = Drawing::group_color(name);
    drawn.points = std::move(g.points);
  }
  // Names of this kind the reply no longer has go with their counts.
  auto same_kind = [&](const std::string& name) { return name.starts_with('*') == (kind == 1); };
  std::erase_if(groups, [&](const auto& e) { return same_kind(e.first) && !seen.contains(e.first); });
  std::erase_if(counts, [&](const auto& e) { return same_kind(e.first) && !seen.contains(e.first); });
  if (kind == 0 && src.clock) takes = src.clock() - started_;
}

// ---------------------------------------------------------------------------------------------
// Bounding boxes

bool DrawOverlays::fill_map() {
  Things* t = src.things;
  if (!t || !t->ready) return false;
  const std::size_t rows = std::size_t(std::max(t->parts, 0));
  return map_slice_.run(rows, src.clock, [&](std::size_t i) {
    const auto b = t->box(Things::MAP + std::int64_t(i));
    // True tells the slicer to go on, so a row without a box is skipped and does not end the list.
    if (!b) return true;
    // Each row has six integers with the flags last, so row 2 reads index 17. A row past the end
    // counts as flags 0.
    const std::size_t flag_at = i * 6 + 5;
    const int flags = flag_at < t->I.size() ? t->I[flag_at] : 0;
    const bool collides = flags & 1, visible = flags & 8;
    // Bit 1 is collision and bit 8 visibility: 9 gives SOLID, 8 gives AIRY, and without bit 8 the
    // box is HIDDEN whether it collides or not.
    const Color c = collides && visible ? Drawing::SOLID : visible ? Drawing::AIRY : Drawing::HIDDEN;
    map_boxes.push_back({b->at, b->size, c});
    return true;
  });
}

bool DrawOverlays::fill_dm(double radius) {
  Tree_* tree = src.tree;
  if (!tree) return true;
  const Vec3 eye = src.eye ? src.eye() : Vec3{};
  // Collects farther out than over draws, so boxes are at hand if the camera moves before the next
  // pass: a radius of 100 gathers centres up to 150 away.
  const double reach = radius * 1.5;
  return dm_slice_.run(dm_ids_.size(), src.clock, [&](std::size_t i) {
    // Ids are looked up afresh, since a part may have left the tree between the slices of one
    // pass; pointers kept from the listing could dangle.
    auto it = tree->all.find(dm_ids_[i]);
    if (it == tree->all.end() || !it->second) return true;
    const Tree_::N& n = *it->second;
    // A part counts as drawn with a mesh of its own or as an active member of the dynamic batch.
    const bool drawn = n.mesh || (tree->dyn() && tree->dyn()->is_active(n.id));
    if (!drawn) return true;
    const auto at = tree->part_global(n);
    if (!at || at->origin.distance_to(eye) > reach) return true;
    const Vec3 size = Tree_::v3(n.p.value("Size", json()), {1, 1, 1});
    Color c = Drawing::SOLID;
    // Transparency is tested first, so a fully transparent part is HIDDEN even if it does not
    // collide.
    if (number_of(n.p, "Transparency", 0) >= 1)
      c = Drawing::HIDDEN;
    else if (!flag_of(n.p, "CanCollide", true))
      c = Drawing::AIRY;
    dm_next_.push_back({*at, size, c});
    // The box that reaches the cap is kept and the pass then counts as finished, so bounds still
    // shows the list.
    return dm_next_.size() < MOST_DM_BOXES;
  });
}

void DrawOverlays::bounds(double radius) {
  if (!map_done_) map_done_ = fill_map();
  const double now = src.clock();
  // A new pass waits for the running one to finish, even when it is overdue; the pace is counted
  // from start to start.
  if (dm_slice_.done && now - bounds_at_ >= BOUNDS_EVERY_MS && src.tree) {
    bounds_at_ = now;
    dm_ids_.clear();
    dm_ids_.reserve(src.tree->all.size());
    for (const auto& [id, n] : src.tree->all)
      if (n && Tree_::is_part(n->cls)) dm_ids_.push_back(id);
    dm_next_.clear();
    dm_slice_ = {};
  }
  // The new list is swapped in only when complete, so the previous boxes stay on screen during a
  // pass that takes several frames.
  if (!dm_slice_.done && fill_dm(radius)) dm_boxes.swap(dm_next_);
}

// ---------------------------------------------------------------------------------------------
// Attachments and constraints

void DrawOverlays::joints(double radius) {
  joint_lines.clear();
  labels.clear();
  Tree_* tree = src.tree;
  if (!tree) return;
  const Vec3 eye = src.eye ? src.eye() : Vec3{};
  // Where one end of a constraint lies: an attachment's node position or a part's origin. A
  // reference that leads to nothing gives no value, and the constraint is then left out.
  auto centre = [&](const json& ref) -> std::optional<Vec3> {
    auto id = Tree_::ref_of(ref);
    if (!id) return std::nullopt;
    auto it = tree->all.find(*id);
    if (it == tree->all.end() || !it->second) return std::nullopt;
    const Tree_::N& n = *it->second;
    if (n.cls == "Attachment")
      return n.node ? std::optional(n.node->global_transform().origin) : std::nullopt;
    if (auto g = tree->part_global(n)) return g->origin;
    return std::nullopt;
  };
  auto label = [&](Vec3 at, std::string text, Color c) {
    // The cap applies to labels only; lines go on being added after it is reached.
    if (labels.size() < MOST_LABELS) labels.push_back({at, label_text(text), c});
  };
  for (const auto& [id, ref] : tree->all) {
    if (!ref) continue;
    const Tree_::N& n = *ref;
    if (n.cls == "Attachment") {
      if (!n.node) continue;
      const Transform3D g = n.node->global_transform();
      if (g.origin.distance_to(eye) > radius) continue;
      const Color axes[3] = {{1, 0.3f, 0.3f, 1}, {0.3f, 1, 0.3f, 1}, {0.4f, 0.6f, 1, 1}};
      // The axes are drawn red, green and blue for the basis columns 0, 1 and 2. Normalising keeps
      // every arm 0.8 units long, whatever the scale of the node.
      for (int k = 0; k < 3; ++k)
        joint_lines.push_back({g.origin, g.origin + g.basis.column(k).normalized() * 0.8f, axes[k]});
      const std::string name = Tree_::name_of(n.p.value("Name", json()), n.cls);
      label(g.origin, name, Drawing::joint_color("Attachment"));
      continue;
    }
    std::optional<Vec3> a, b;
    // One key of a pair is enough to choose that pair, with parts taking precedence over
    // attachments; a node with neither is not a constraint and is skipped.
    if (n.p.contains("Part0") || n.p.contains("Part1")) {
      a = centre(n.p.value("Part0", json()));
      b = centre(n.p.value("Part1", json()));
    } else if (n.p.contains("Attachment0") || n.p.contains("Attachment1")) {
      a = centre(n.p.value("Attachment0", json()));
      b = centre(n.p.value("Attachment1", json()));
    } else {
      continue;
    }
    // Both ends must resolve, and the distance is measured to the first one only, so a line may
    // reach beyond the radius at its second end.
    if (!a || !b || a->distance_to(eye) > radius) continue;
    const Color c = Drawing::joint_color(n.cls);
    joint_lines.push_back({*a, *b, c});
    label((*a + *b) * 0.5f, n.cls + (flag_of(n.p, "Enabled", true) ? "" : " (off)"), c);
  }
}

// ---------------------------------------------------------------------------------------------
// Drawing on the desk

void DrawOverlays::over(const DevDesk& desk, CanvasLayer& layer,
                        const std::set<std::string, std::less<>>& on) const {
  // Without a camera there is nothing to project with.
  if (!desk.camera) return;
  const Vec3 eye = desk.camera->position();
  if (on.contains("shapes")) {
    std::size_t drawn = 0;
    for (const auto& [name, g] : groups) {
      Color c = g.colour;
      c.a = 0.85f;
      // Six floats make a segment, and an incomplete one at the end is not read. The cap counts
      // across all groups in name order, so later names lose their lines first; moving groups come
      // before names that begin with a letter, as '*' sorts lower.
      for (std::size_t i = 0; i + 5 < g.points.size() && drawn < MOST_DRAWN_SEGMENTS; i += 6, ++drawn)
        desk.line(layer, {g.points[i], g.points[i + 1], g.points[i + 2]},
                  {g.points[i + 3], g.points[i + 4], g.points[i + 5]}, c, 1);
    }
  }
  if (on.contains("bounds")) {
    auto draw = [&](const std::vector<Box>& boxes, double reach) {
      for (const Box& b : boxes) {
        // A box farther than the reach plus its own size is not drawn.
        if (b.at.origin.distance_to(eye) > reach + b.size.length()) continue;
        desk.box(layer, {b.at, b.size}, b.colour, 1);
      }
    };
    draw(map_boxes, radius_drawn);
    draw(dm_boxes, radius_drawn);
  }
  if (on.contains("owners")) over_owners(desk, layer);
  if (on.contains("joints")) {
    for (const Segment& s : joint_lines) desk.line(layer, s.a, s.b, s.colour, 1.5f);
    // A label whose point has no place on the desk is skipped; the others sit slightly right of
    // and below their point.
    for (const Label& l : labels)
      if (auto p = desk.at(l.at)) DevType::put(layer, p->x + 6, p->y + 2, l.text, l.colour);
  }
  if (on.contains("names")) over_under(desk, layer);
}

}  // namespace kiv
