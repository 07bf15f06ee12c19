/*
 * Renders one frame's 3D world into an offscreen viewport on demand. `stale` queues countdowns,
 * `process` runs them down and, when one is due and the shared budget allows, calls `aim` to copy
 * camera and lighting from the tree and then `render_once`. That switches the viewport on for a
 * single draw; a hook after the draw switches it off, reads the picture back and tells the GUI. A
 * view left undrawn gives up its size, and a later `resize` starts it again.
 */
#include "world/view.h"

#include <algorithm>
#include <cmath>

#include "core/settings.h"
#include "phone.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "platform/world_node.h"
#include "scene/tree_.h"

namespace kiv {

View::Budget View::budget;

namespace {

Vec3 rgb(Color c) { return {c.r, c.g, c.b}; }

}  // namespace

View::View(Tree_* tree, Id frame, RenderServer* server) : Node3D("View"), dm(tree), id(frame), rs(server) {
  cam.near = 0.05f;
  cam.far = 2000;
  cam.fov = 70;
  cam.transform.origin = {0, 0, 0};
  if (rs) {
    world = rs->world_create();
    viewport = rs->viewport_create(2, 2, world);
    rs->viewport_set_active(viewport, false);
    // The frame's own background (with its BackgroundTransparency) is drawn by the GUI beneath
    // the picture, so the view leaves everything its parts do not cover see-through.
    rs->viewport_set_transparent(viewport, true);
    rs->viewport_set_camera(viewport, cam);
  }
  // The child list owns this node; `inside` only points to it. The world has to exist before this
  // line.
  inside = static_cast<Node3D*>(add_child(std::make_unique<WorldNode>(world, "Inside")));
  // The running level: under "auto" it is the level found for this machine, not the stored text.
  apply_quality(Settings::level, Phone::here());
}

View::~View() {
  *alive_ = false;
  if (!rs) return;
  if (viewport != ViewportId::none) rs->viewport_free(viewport);
  // The world goes with its light and whatever instances are still in it.
  if (world != WorldId::none) rs->world_free(world);
}

void View::apply_quality(int level, bool phone) {
  samples = level <= 3 || phone ? 0 : 2;
  if (!rs || viewport == ViewportId::none) return;
  ViewQuality q = rs->viewport_quality(viewport);
  q.msaa = samples ? Msaa::x2 : Msaa::off;
  rs->viewport_set_quality(viewport, q);
}

void View::stale() {
  // The 0.0 entry falls due at the next `process` of an active view, even with a zero `dt`.
  // Replacing the list restarts the later two countdowns.
  late = {0.0, 0.4, 2.0};
  unseen = 0;
}

void View::set_active(bool on) {
  active = on;
  if (on) unseen = 0;
}

void View::resize(int width, int height) {
  width = std::clamp(width, 2, 4096);
  height = std::clamp(height, 2, 4096);
  if (width == w_ && height == h_) return;
  w_ = width;
  h_ = height;
  if (rs) rs->viewport_set_size(viewport, w_, h_);
  shown = false;
  stale();
}

// An inactive view keeps running only until it has shrunk; an active one stops once its countdowns
// are used up.
bool View::running() const { return active ? !late.empty() : w_ > 2; }

void View::process(double dt) {
  if (!running()) return;
  // A NaN would stick in the countdowns, and they would never compare as due again.
  if (!std::isfinite(dt) || dt < 0) dt = 0;
  if (!active) {
    unseen += dt;
    if (unseen > SHRINK) {
      w_ = h_ = 2;
      if (rs) {
        rs->viewport_set_size(viewport, 2, 2);
        rs->viewport_set_active(viewport, false);
      }
      shown = false;
      // Being drawn again does not bring these renders back; the `resize` from 2 × 2 to a real
      // size does, through `stale`.
      late.clear();
    }
    return;
  }
  if (w_ <= 2) return;
  bool due = false;
  for (double& t : late) {
    t -= dt;
    due = due || t <= 0;
  }
  if (!due) return;
  std::uint64_t now = frame_no ? frame_no() : tree() ? std::uint64_t(tree()->frames()) : 0;
  // The first due view of a new frame refills the budget for all views. With five shown views due
  // together, two render now, two in the next frame and one in the third.
  if (budget.frame != now) budget = Budget{now, MAX_PER_FRAME, FIRST_PER_FRAME};
  int& left = shown ? budget.again : budget.first;
  if (left <= 0) return;  // the due render waits for a later frame
  --left;
  // Removes every lapsed countdown at once: after a 0.5 s frame the 0.0 and 0.4 entries share one
  // render. A view turned away above keeps its entries and so stays due.
  std::erase_if(late, [](double t) { return t <= 0; });
  aim();
  render_once();
}

void View::aim() {
  const Tree_::N* n = dm ? dm->get(id) : nullptr;
  if (!n) return;
  const Tree_::N* c = nullptr;
  if (auto ref = Tree_::ref_of(Tree_::prop(*n, "CurrentCamera"))) c = dm->get(*ref);
  if (!c) {
    // No break here, so the last Camera child wins. With no camera at all, `cam` keeps its
    // previous placement.
    for (Id k : n->kids.list())
      if (const Tree_::N* r = dm->get(k); r && r->cls == "Camera") c = r;
  }
  if (c) {
    cam.transform = Tree_::cf(Tree_::prop(*c, "CFrame"));
    const auto& fov = Tree_::prop(*c, "FieldOfView");
    double f = fov.is_number() ? fov.get<double>() : 70;
    cam.fov = float(std::clamp(std::isfinite(f) ? f : 70.0, 1.0, 120.0));
  }
  if (!rs) return;
  rs->viewport_set_camera(viewport, cam);
  Environment env;
  env.background = Background::clear_colour;
  // The viewport clears see-through, so this colour is not drawn; it stays the frame's own.
  env.background_colour = rgb(Tree_::col(Tree_::prop(*n, "BackgroundColor3"), Color(0.639f, 0.635f, 0.647f)));
  env.ambient_source = AmbientSource::colour;
  env.ambient_colour = rgb(Tree_::col(Tree_::prop(*n, "Ambient"), Color(200 / 255.0f, 200 / 255.0f, 200 / 255.0f)));
  env.tonemap = ToneMap::linear;
  rs->world_set_environment(world, env);
  Light l;
  l.type = LightType::directional;
  l.colour = rgb(Tree_::col(Tree_::prop(*n, "LightColor"), Color(140 / 255.0f, 140 / 255.0f, 140 / 255.0f)));
  Vec3 dir = Tree_::v3(Tree_::prop(*n, "LightDirection"), {-1, -1, -1});
  if (dir.length() > 0.001f) {
    dir = dir.normalized();
    // A nearly vertical light would be parallel to the y axis, leaving `looking_at` no usable up
    // direction, so x takes over.
    Vec3 up = std::fabs(dir.y) > 0.99f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    l.transform = Transform3D::looking_at({0, 0, 0}, dir, up);
  } else if (const Light* old = rs->light(sun)) {
    // A direction of almost zero length cannot be normalised, so the light keeps the way it
    // pointed before.
    l.transform = old->transform;
  }
  if (sun == LightId::none)
    sun = rs->light_create(world, l);
  else
    rs->light_set(sun, l);
}

void View::render_once() {
  ++renders;
  if (!rs) {
    shown = w_ > 2;
    return;
  }
  rs->viewport_set_active(viewport, true);
  // One waiting hook is enough: it reads back whatever was drawn last.
  if (hooked_) return;
  hooked_ = true;
  rs->after_draw([this, alive = alive_] {
    if (!*alive) return;
    hooked_ = false;
    rs->viewport_set_active(viewport, false);
    int w = 0, h = 0;
    auto px = rs->viewport_read(viewport, w, h);
    // The size may have changed since the render was asked for; a picture of the old size is not
    // kept.
    if (w == w_ && h == h_ && !px.empty()) picture = std::make_shared<const Image>(Image{w, h, 4, std::move(px)});
    if (!inside_tree() || w_ <= 2) return;
    shown = true;
    Id frame = id;
    tree()->call_group("gui", [frame](Node* n) {
      if (auto* g = dynamic_cast<GuiMarks*>(n)) g->touch_id(frame);
    });
  });
}

}  // namespace kiv
