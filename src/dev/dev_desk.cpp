/*
 * Holds the developer panels on a control with its own scale and draws over the 3D view behind
 * them. `put` ties a panel's `changed` signal to `arrange` and `keep`, so a change is placed at
 * once while the write to disk waits until `tick` finds it due. `fit` sets the desk unit on which
 * the top line, the projected points and the panel room depend, and then arranges again. World
 * points go through the camera to viewport units, then to desk units, and are cut at the desk's
 * edges. Child order matters: docked panels lie lowest, loose ones above them, and the status
 * overlay on top.
 */
#include "dev/dev_desk.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/insets.h"
#include "platform/canvas_layer.h"
#include "platform/clock.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/window.h"

namespace kiv {

namespace {

std::uint64_t now_us() { return Clock::ticks_usec(); }

// Lines are kept while they come within this much of the desk, so that thick ones end off it.
constexpr float MARGIN = 8;

// A segment `width` wide as a quad.
void stroke(CanvasLayer& layer, Vec2 a, Vec2 b, Color colour, float width) {
  // `side` is the perpendicular, half the width long: a line from (0, 0) to (10, 0) of width 2 has
  // side (0, 1) and fills y from −1 to 1.
  const Vec2 d = b - a;
  const float n = std::hypot(d.x, d.y);
  // A segment without length has no direction, and the division below would be by zero.
  if (n <= 0) return;
  const Vec2 side{-d.y / n * width / 2, d.x / n * width / 2};
  layer.add_polygon({a + side, b + side, b - side, a - side}, colour);
}

// The desk's top child: what must show over every panel.
class Over : public Control {
 public:
  // It covers the whole desk, so it must ignore the mouse or it would take the clicks meant for
  // the panels under it.
  explicit Over(const DevDesk* desk) : Control("Over"), desk_(desk) {
    mouse_filter = MouseFilter::ignore;
    cover();
  }
  void draw(CanvasLayer& layer) const override { desk_->draw_status(layer); }

 private:
  const DevDesk* desk_;
};

}  // namespace

DevDesk::DevDesk(std::filesystem::path file) : Control("Desk"), file_(std::move(file)) {
  mouse_filter = MouseFilter::ignore;
  over_ = add<Over>(this);
  if (file_.empty()) file_ = Files::user_dir() / std::string(Desk::FILE);
  // A missing or unreadable file gives no values: every panel keeps its built-in placement.
  if (Files::exists(file_) && !cfg_.load(file_)) cfg_ = ConfigFile();
}

// A change still waiting out its rest period would otherwise be lost with the desk.
DevDesk::~DevDesk() {
  if (saving()) save();
}

DevDesk* DevDesk::lay(Node* parent, std::filesystem::path file) {
  auto* layer = parent->add<Layer>(ORDER, "DevLayer");
  layer->visible = false;
  auto* desk = layer->add<DevDesk>(std::move(file));
  // Gives the desk its unit and size before the first panel is put on it; the listener below
  // repeats this when the insets change.
  desk->fit();
  // Follows the viewport's size for as long as the desk lives.
  Insets::hear([desk] { desk->fit(); }, desk->lifetime());
  return desk;
}

Panel_* DevDesk::put(std::unique_ptr<Panel_> panel) {
  // The desk's child list owns the panel from here; `panels_` and the returned pointer only refer
  // to it.
  auto* p = static_cast<Panel_*>(add_child(std::move(panel)));
  p->set_visible(false);
  panels_.push_back(p);
  // The new panel was added behind the overlay in the child list, so the overlay is moved to the
  // end again.
  move_child(over_, child_count() - 1);
  recall(*p);
  p->changed.connect(
      [this] {
        // Arranging comes first, so that what is kept are the limited and rounded values it leaves
        // in the placements.
        arrange();
        keep();
      },
      lifetime());
  return p;
}

void DevDesk::recall(Panel_& panel) { Desk::recall(cfg_, panel.id, panel); }

void DevDesk::keep() {
  // All panels are written, since one panel's change can alter the size of others in its dock.
  for (Panel_* p : panels_) Desk::keep(cfg_, p->id, *p);
  // Each call moves the due time on, so a drag reporting every 10 ms leads to one write, 400 ms
  // after its last motion. The result is at least 1 because 0 means nothing is due.
  due_ = std::max<std::uint64_t>(now_us() + static_cast<std::uint64_t>(SAVE_AFTER_MS * 1000), 1);
}

void DevDesk::tick() {
  if (due_ > 0 && now_us() >= due_) save();
}

bool DevDesk::save() {
  // Cleared before the attempt, so a failed write is not tried again each frame; the next `keep`
  // makes a new one due.
  due_ = 0;
  // The file's folder may be gone (a user folder removed while running): passed over.
  Files::make_dirs(file_.parent_path());
  if (cfg_.save(file_)) return true;
  log::warning("dev: the desk file " + file_.string() + " could not be written");
  return false;
}

void DevDesk::arrange() {
  std::vector<Placement*> shown;
  for (Panel_* p : panels_)
    if (p->visible()) shown.push_back(p);
  Desk::arrange(shown, size(), top());
  std::vector<Panel_*> loose;
  for (Panel_* p : panels_) {
    if (!p->visible()) continue;
    place(*p);
    if (p->dock == "loose") loose.push_back(p);
  }
  // Loose panels lie above the docked ones, each in turn raised; in the order they are stacked
  // now, so that the one the user last pressed stays on top.
  std::stable_sort(loose.begin(), loose.end(), [](Panel_* a, Panel_* b) { return a->index() < b->index(); });
  // Raising them one after another from lowest to highest keeps their order among themselves.
  for (Panel_* p : loose) move_child(p, child_count() - 1);
  move_child(over_, child_count() - 1);
}

// Takes the rectangle that `Desk::arrange` stored in the panel's Placement part and gives it to
// the control.
void DevDesk::place(Panel_& p) {
  p.set_position(p.Placement::rect.position());
  p.set_size(p.Placement::rect.size());
}

// Applies the rectangles already worked out and computes no new ones; only the overlay is
// stretched to the desk's current size.
void DevDesk::layout() {
  for (Panel_* p : panels_)
    if (p->visible()) place(*p);
  over_->set_rect({{}, size()});
}

// With 2400 pixels, a screen factor of 2 and a view 800 wide, `k` is 3 pixels per interface unit,
// `unit_` is 2/3 and the room is 1200 desk units, which the scale brings back to 800.
void DevDesk::fit(Vec2 pixels, float screen, float view_width) {
  // Rounded to a whole factor of at least 1: 1.25 gives 1 and 1.5 gives 2. A factor that is not
  // finite counts as 1.
  const float density = std::max(std::round(std::isfinite(screen) ? screen : 1), 1.0f);
  const float k = pixels.x / std::max(view_width, 1.0f);
  DevType::setup(density);
  // A window without width gives `k` 0, and the unit falls back to 1 instead of dividing by zero.
  unit_ = k > 0 && std::isfinite(k) ? density / k : 1;
  DevType::over = unit_;
  scale = {unit_, unit_};
  pivot = {};
  anchors = {};
  const Vec2 room{pixels.x / density, pixels.y / density};
  offsets = {0, 0, room.x, room.y};
  set_position({});
  set_size(room);
  arrange();
}

void DevDesk::fit() {
  safe_top = Insets::notch[1];
  float screen = 1;
  Vec2 pixels = Insets::size * Insets::density;
  if (const Window* w = Engine::window()) {
    screen = Insets::measure(*w).scale_factor;
    const Float2 px = w->pixel_size();
    // A window that reports no size leaves the size measured from the insets in use.
    if (px.x > 0 && px.y > 0) pixels = {px.x, px.y};
  }
  fit(pixels, screen, Insets::size.x);
}

// Both terms are interface units, hence the division: with no safe-area inset and a unit of 2/3,
// 58 becomes 87 desk units.
float DevDesk::top() const { return std::round((safe_top + TOPBAR) / unit_); }

std::optional<Vec2> DevDesk::at(Vec3 point) const {
  if (!camera) return std::nullopt;
  auto p = camera->project(point, viewport);
  if (!p) return std::nullopt;
  return Vec2{p->x / unit_, p->y / unit_};
}

// Narrows the range `lo` to `hi` along the segment, one axis at a time. On a desk 100 wide, x from
// −108 to 292 crosses the band −8 to 108 between 0.25 and 0.54, so the piece kept runs from −8 to
// 108.
std::optional<std::pair<Vec2, Vec2>> DevDesk::cut(Vec2 a, Vec2 b) const {
  const Vec2 s = size();
  float lo = 0, hi = 1;
  const float from[2] = {a.x, a.y}, span[2] = {b.x - a.x, b.y - a.y};
  const float band_lo[2] = {-MARGIN, -MARGIN}, band_hi[2] = {s.x + MARGIN, s.y + MARGIN};
  for (int i = 0; i < 2; ++i) {
    // The segment runs along this band, so there is no crossing to divide for: it is wholly inside
    // it or wholly outside.
    if (std::fabs(span[i]) < 0.000001f) {
      if (from[i] < band_lo[i] || from[i] > band_hi[i]) return std::nullopt;
      continue;
    }
    float t0 = (band_lo[i] - from[i]) / span[i], t1 = (band_hi[i] - from[i]) / span[i];
    // A segment running towards smaller coordinates meets the far edge first.
    if (t0 > t1) std::swap(t0, t1);
    lo = std::max(lo, t0);
    hi = std::min(hi, t1);
  }
  if (!(lo < hi)) return std::nullopt;
  const Vec2 d = b - a;
  return std::pair{a + d * lo, a + d * hi};
}

void DevDesk::line(CanvasLayer& layer, Vec3 a, Vec3 b, Color colour, float width) const {
  if (!camera) return;
  // The cut against the near plane is done in the camera's own space, where depth is simply z.
  const Transform3D to_eye = camera->transform.affine_inverse();
  Vec3 ea = to_eye.xform(a), eb = to_eye.xform(b);
  // The camera looks along −z: a point nearer than the cut plane is on the camera's side.
  const float plane = -(camera->near + 0.01f);
  const bool a_near = ea.z > plane, b_near = eb.z > plane;
  if (a_near && b_near) return;
  if (a_near || b_near) {
    Vec3& moved = a_near ? ea : eb;
    const Vec3 other = a_near ? eb : ea;
    // The ends lie on different sides of the plane, so the divisor is not zero. With the plane at
    // −1, the far end at −11 and the near one at 9, `t` is 0.5 and the moved end lands on −1.
    const float t = (plane - other.z) / (moved.z - other.z);
    moved = other + (moved - other) * t;
  }
  // `project` takes world points, so the ends go back out of camera space first.
  auto pa = camera->project(camera->transform.xform(ea), viewport);
  auto pb = camera->project(camera->transform.xform(eb), viewport);
  if (!pa || !pb) return;
  if (auto seg = cut({pa->x / unit_, pa->y / unit_}, {pb->x / unit_, pb->y / unit_}))
    stroke(layer, seg->first, seg->second, colour, width);
}

void DevDesk::box(CanvasLayer& layer, const DeskBox& b, Color colour, float width) const {
  const float size[3] = {b.size.x, b.size.y, b.size.z};
  // Four edges for each axis: `k / 4` is the axis the edge runs along, and the two low bits choose
  // its corner on the other axes. Edge 6 runs along y with z at −0.5 and x at +0.5.
  for (int k = 0; k < 12; ++k) {
    const int a = k / 4;
    float lo[3], hi[3];
    lo[a] = -0.5f, hi[a] = 0.5f;
    lo[(a + 1) % 3] = hi[(a + 1) % 3] = (k & 1) ? 0.5f : -0.5f;
    lo[(a + 2) % 3] = hi[(a + 2) % 3] = (k & 2) ? 0.5f : -0.5f;
    const Vec3 p{lo[0] * size[0], lo[1] * size[1], lo[2] * size[2]};
    const Vec3 q{hi[0] * size[0], hi[1] * size[1], hi[2] * size[2]};
    line(layer, b.placement.xform(p), b.placement.xform(q), colour, width);
  }
}

void DevDesk::tag(CanvasLayer& layer, Vec2 point, const std::vector<std::string>& lines, Color colour) const {
  std::size_t longest = 0;
  for (const std::string& l : lines) longest = std::max(longest, DevType::length(l));
  const float w = float(longest) * DevType::cw;
  const float h = float(lines.size()) * DevType::ROW + 4;
  const Vec2 s = size();
  // Moved in from the right and lower edges, but not past the left or top one, so a box larger
  // than the desk still shows its beginning.
  const Vec2 p{std::max(std::min(point.x, s.x - (w + 8)), 0.0f), std::max(std::min(point.y, s.y - h), 0.0f)};
  const Rect2 r{p, {w + 8, h}};
  layer.add_rect(r, DevType::BG);
  StyleBox outline;
  outline.border = StyleBox::Sides::all(1);
  outline.border_color = DevType::LINE;
  layer.add_box(r, outline);
  for (std::size_t k = 0; k < lines.size(); ++k)
    DevType::put(layer, p.x + 4, p.y + 2 + float(k) * DevType::ROW, lines[k],
                 k == 0 ? Color{1, 1, 1, 1} : colour);
}

std::string DevDesk::flying(double speed, Vec3 at, double pitch, double yaw, double fov, bool looking) {
  auto tenth = [](double v) { return DevType::num(std::round(v * 10) / 10); };
  char out[256];
  // The casts drop the fraction towards zero: a pitch of −12.7 reads −12.
  std::snprintf(out, sizeof out, "Free camera  %s studs/s  at %s, %s, %s  turned %d, %d  fov %d   %s",
                tenth(speed).c_str(), tenth(at.x).c_str(), tenth(at.y).c_str(), tenth(at.z).c_str(),
                static_cast<int>(pitch), static_cast<int>(yaw), static_cast<int>(fov),
                looking ? "Shift+P back" : "right mouse or Ctrl: look   Shift+P back");
  return out;
}

void DevDesk::draw(CanvasLayer& layer) const {
  if (picked)
    if (auto b = picked()) {
      // The wider dark stroke goes first and leaves a rim around the coloured one, which keeps it
      // visible on a bright picture.
      box(layer, *b, {0, 0, 0, 0.6f}, 4);
      box(layer, *b, PICKED, 2);
    }
  if (overlays) overlays(*this, layer);
}

void DevDesk::draw_status(CanvasLayer& layer) const {
  if (!status.empty()) {
    std::size_t longest = 0;
    for (const std::string& l : status) longest = std::max(longest, DevType::length(l));
    // Must be the width `tag` gives its box, text plus 8, or the box would sit off centre.
    const float w = float(longest) * DevType::cw + 8;
    tag(layer, {std::round((size().x - w) / 2), top() + 4}, status);
  }
}

}  // namespace kiv
