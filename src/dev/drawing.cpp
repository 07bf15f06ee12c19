/*
 * Holds one picture mode and a set of overlays for the developer view and offers both in one
 * table. Key and row choices meet in toggle, which stores a debug picture or an overlay only after
 * the render server or the overlay code accepts it. While an overlay is on, work hands the current
 * sources to overlays each frame, hooks over into the desk and lets the overlays compute. sync
 * then copies their counts and problem, and refresh turns these into the note; in the other order
 * the note would show old numbers.
 */
#include "dev/drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/settings.h"
#include "dev/bar.h"
#include "dev/binds.h"
#include "dev/dev_desk.h"
#include "dev/dev_host.h"
#include "dev/table.h"
#include "platform/render_server.h"

namespace kiv {

// The order matters: "normal" must stay at index 0, which toggle falls back to, "next" walks the
// entries in turn, and the table's first 18 rows are these.
const std::array<Drawing::Mode, 18> Drawing::PICTURE = {{
    {"normal", "As usual", 0, ""},
    {"wireframe", "Wireframe", 4, "the first time, every mesh is sent to the card again"},
    {"unshaded", "Unshaded", 1, "colours without light"},
    {"lighting", "Light only", 2, "white surfaces"},
    {"overdraw", "Overdraw", 3, "bright: drawn many times"},
    {"normals", "Normals", 5, ""},
    {"ssao", "Ambient occlusion (SSAO)", 12, "empty below quality medium"},
    {"cascades", "Shadow cascades", 14, "red, green, blue, yellow: near to far"},
    {"sunmap", "Sun's shadow map", 10, ""},
    {"lampmap", "Lamps' shadow map", 9, "only with lamps that cast shadows"},
    {"luminance", "Brightness of the scene", 11, "only with automatic exposure"},
    {"nolod", "Full detail everywhere", 19, "no simpler meshes in the distance"},
    {"omnis", "Lamps per place", 20, "clusters of the renderer"},
    {"spots", "Spot lamps per place", 21, "clusters of the renderer"},
    {"gi", "Light probes (SDFGI)", 17, "this world has none, the picture stays as it is"},
    {"occluders", "Occluders", 24, ""},
    {"motion", "Motion vectors", 25, ""},
    {"buffer", "Before scaling up", 26, ""},
}};

const std::array<Drawing::Over, 6> Drawing::OVER = {{
    {"shapes", "Collision shapes", "out of the running physics, around the camera"},
    {"owners", "Who simulates it", "a colour for every player"},
    {"bounds", "Bounding boxes", "white, beige without collision, violet invisible"},
    {"joints", "Attachments, constraints", ""},
    {"names", "Under the cursor", "name, size, material, mesh, texture"},
    {"shadows", "Shadows off", ""},
}};

namespace {

const Drawing::Mode* mode_of(std::string_view id) {
  for (const auto& m : Drawing::PICTURE)
    if (m.id == id) return &m;
  return nullptr;
}

const Drawing::Over* over_of(std::string_view id) {
  for (const auto& o : Drawing::OVER)
    if (o.id == id) return &o;
  return nullptr;
}

}  // namespace

bool Drawing::is_picture(std::string_view id) { return mode_of(id) != nullptr; }
bool Drawing::is_overlay(std::string_view id) { return over_of(id) != nullptr; }

Drawing::Drawing() : Panel_() {
  set_name("Drawing");
  dock = "left";
  wide_ = WIDE;
}

RenderServer* Drawing::server() { return server_for_tests ? server_for_tests : Settings::view_server(); }

bool Drawing::draws(std::string_view overlay) { return DrawOverlays::draws(overlay); }

Color Drawing::owner_color(long long player) {
  if (player == 0) return {0.6f, 0.62f, 0.66f, 1};
  // Each id moves the hue by 0.381966 of the circle, which keeps neighbours far apart: player 1
  // gets 0.962, player 2 gets 1.344 - 1 = 0.344.
  double h = std::fmod(0.58 + double(player) * 0.381966, 1.0);
  // fmod keeps the sign, so a negative id needs the shift: -2 gives -0.184 and then 0.816.
  if (h < 0) h += 1;
  return DevType::hsv(h, 0.75, 1);
}

Color Drawing::group_color(std::string_view g) {
  // Group names may carry a leading star; it does not change the colour, and refresh drops it from
  // the note too.
  if (!g.empty() && g.front() == '*') g.remove_prefix(1);
  static const std::pair<std::string_view, Color> kGroups[] = {
      {"world", {0.3f, 1, 0.45f, 1}},    {"clear", {0.4f, 0.9f, 1, 1}},  {"carOnly", {1, 0.65f, 0.15f, 1}},
      {"charOnly", {1, 0.95f, 0.3f, 1}}, {"car", {1, 0.3f, 0.85f, 1}},   {"char", {1, 0.3f, 0.3f, 1}},
      {"loose", {0.65f, 0.5f, 1, 1}},    {"off", {0.5f, 0.5f, 0.5f, 1}},
  };
  for (const auto& [name, c] : kGroups)
    if (name == g) return c;
  return {1, 1, 1, 1};
}

Color Drawing::joint_color(std::string_view cls) {
  if (cls == "Attachment") return {0.3f, 1, 0.6f, 1};
  if (cls == "Weld" || cls == "ManualWeld" || cls == "WeldConstraint") return {0.7f, 0.7f, 0.75f, 1};
  if (cls == "Motor6D" || cls == "Motor") return {1, 0.8f, 0.2f, 1};
  return {1, 0.45f, 0.9f, 1};
}

bool Drawing::toggle(std::string_view id) {
  if (id == "next") {
    auto it = std::find_if(PICTURE.begin(), PICTURE.end(), [&](const Mode& m) { return m.id == picture; });
    // The modes this renderer cannot draw are passed over.
    for (std::size_t step = 1; step <= PICTURE.size(); ++step) {
      // Wraps round: from index 17, step 1 gives 18 % 18 = 0. The last step comes back to the
      // current mode.
      const Mode& m = PICTURE[(std::size_t(it - PICTURE.begin()) + step) % PICTURE.size()];
      RenderServer* rs = server();
      // set_picture both tests and switches, so a refused mode just moves the loop on. "normal" is
      // accepted even without a server and skips that call, which is why the next line sets code 0
      // separately.
      if (m.id == "normal" || (rs && rs->set_picture(m.code))) {
        if (m.id == "normal" && rs) rs->set_picture(0);
        picture = std::string(m.id);
        if (dev) dev->say("Picture: " + std::string(m.label));
        refresh();
        return true;
      }
    }
    return false;
  }
  if (const Mode* m = mode_of(id)) {
    // Asking for the mode that is already shown switches back to normal.
    const Mode& want = picture == m->id ? PICTURE[0] : *m;
    RenderServer* rs = server();
    if (!rs || !rs->set_picture(want.code)) {
      if (dev) dev->say(std::string(want.label) + ": this renderer does not draw it");
      return false;
    }
    picture = std::string(want.id);
    if (dev) dev->say("Picture: " + std::string(want.label));
    refresh();
    return true;
  }
  if (const Over* o = over_of(id)) {
    if (!draws(o->id)) {
      if (dev) dev->say(std::string(o->label) + ": not drawn by this build");
      return false;
    }
    // erase returns 1 when the overlay was on and 0 when it was off, so it picks the branch as it
    // removes the id.
    if (on.erase(std::string(o->id))) {
      overlays.stop(o->id);
    } else {
      on.emplace(o->id);
      overlays.start(o->id);
    }
    sync();
    refresh();
    return true;
  }
  return false;
}

void Drawing::reset() {
  if (picture != "normal")
    if (RenderServer* rs = server()) rs->set_picture(0);
  picture = "normal";
  // The overlays are stopped before the set is cleared, as the loop reads its ids from it.
  for (const std::string& id : on) overlays.stop(id);
  on.clear();
  sync();
  refresh();
}

void Drawing::widen(std::string_view how) {
  // From 100, four presses of "-" give 66.7, 44.4, 29.6 and 19.75, which the clamp lifts to 20;
  // "+" then leads to 30, not back to 29.6.
  if (how == "-") radius /= 1.5;
  if (how == "+") radius *= 1.5;
  radius = std::clamp(radius, NEAREST, FARTHEST);
  overlays.again();
  refresh();
}

std::string Drawing::key_of(std::string_view id) const {
  for (const Bind& b : Binds::BINDS)
    if (b.id == id) return Binds::label(b.keys);
  return "";
}

void Drawing::start() {
  title = "Drawing";
  bar_ = box->add<Bar>();
  bar_->pressed.connect([this](const std::string& how) { widen(how); });
  list_ = box->add<Table>(
      std::vector<Table::Col>{{"", 1}, {"Mode", 26}, {"Key", 0}}, [this](int i) -> std::vector<Table::Cell> {
        auto row = [&](bool active, std::string_view label, std::string_view id) {
          return std::vector<Table::Cell>{Table::Cell(active ? "*" : ""),
                                          Table::Cell(std::string(label), active ? Color{1, 1, 1, 1} : TEXT),
                                          Table::Cell(key_of(id), DIM)};
        };
        if (i < int(PICTURE.size())) {
          const Mode& m = PICTURE[std::size_t(i)];
          return row(picture == m.id, m.label, m.id);
        }
        // Row 18 is blank, row 19 the heading and rows 20 to 25 the overlays; the picked handler
        // and tick subtract the same 2.
        i -= int(PICTURE.size());
        if (i == 0) return {};
        if (i == 1) return {Table::Cell(), Table::Cell("Over the picture", BLUE), Table::Cell()};
        const Over& o = OVER[std::size_t(i - 2)];
        return row(on.contains(o.id), o.label, o.id);
      });
  list_->set_count(ROWS);
  list_->picked.connect([this](int i, float, UiEvent) {
    if (i < int(PICTURE.size())) {
      toggle(PICTURE[std::size_t(i)].id);
    } else if (i >= int(PICTURE.size()) + 2 && i < ROWS) {
      const Over& o = OVER[std::size_t(i - int(PICTURE.size()) - 2)];
      // Overlays other than "shadows" answer a click only while dev->allowed is "yes"; picture
      // modes have no such condition.
      if (o.id == "shadows" || (dev && dev->allowed == "yes")) toggle(o.id);
    }
  });
  hint_ = box->add<Bar>();
  refresh();
}

void Drawing::tick(double) {
  if (!list_ || !hint_) return;
  std::string_view hint = "-";
  if (dev && list_->hovered()) {
    const int i = list_->at(list_->to_local(dev->mouse).y);
    if (i >= 0 && i < int(PICTURE.size()) && !PICTURE[std::size_t(i)].hint.empty())
      hint = PICTURE[std::size_t(i)].hint;
    // The blank row and the heading give -2 and -1, so neither shows a hint.
    const int j = i - int(PICTURE.size()) - 2;
    if (j >= 0 && j < int(OVER.size()) && !OVER[std::size_t(j)].hint.empty())
      hint = OVER[std::size_t(j)].hint;
  }
  hint_->fill({{"", std::string(hint), false, DIM}});
}

void Drawing::work(double) {
  // A picture mode alone needs no frame work here.
  if (on.empty()) return;
  if (dev && dev->main) {
    overlays.src = DrawOverlays::from(*dev->main);
    if (DevDesk* d = dev->desk()) {
      // The desk draws over the game camera's view.
      if (RenderServer* rs = server()) d->camera = rs->viewport_camera(rs->main_viewport());
      d->viewport = {d->size().x * d->unit(), d->size().y * d->unit()};
      d->overlays = [this](const DevDesk& desk, CanvasLayer& layer) { over(desk, layer); };
    }
  }
  overlays.work(on, radius, this);
  if (sync()) refresh();
}

void Drawing::over(const DevDesk& desk, CanvasLayer& layer) const { overlays.over(desk, layer, on); }

bool Drawing::sync() {
  // takes is left out of the comparison: it is copied, but a new value alone does not make work
  // refresh the panel.
  const bool changed = counts != overlays.counts || problem != overlays.problem;
  counts = overlays.counts;
  problem = overlays.problem;
  takes = overlays.takes;
  return changed;
}

void Drawing::refresh() {
  if (bar_) {
    char text[64];
    std::snprintf(text, sizeof text, "shapes and boxes within %d studs", int(std::lround(radius)));
    bar_->fill({{"-", "-"}, {"+", "+"}, {"=", text}});
  }
  // A problem takes the place of the counts. Without one, counts of 3 for "*car" and 12 for
  // "world" read "car 3, world 12".
  std::string note = problem;
  if (note.empty() && on.contains("shapes"))
    for (const auto& [name, n] : counts) {
      if (!note.empty()) note += ", ";
      note += (name.starts_with('*') ? name.substr(1) : name) + " " + std::to_string(n);
    }
  set_note(note);
  if (dev) dev->wake();
}

}  // namespace kiv
