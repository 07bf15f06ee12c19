/*
 * Turns pointer input on a panel into changes of its placement. A press stores in `how` what was
 * grabbed, `drag` applies each movement while `how` is set, and the release clears it, docking a
 * moved title that ends near the desk's edge. Sizes, share, dock and spot are only recorded here
 * and announced through `changed`; the control's own rectangle is not set by this code. `edge` is
 * the one source for both the grab and the pointer shape, so the two agree.
 */
#include "dev/panel_.h"

#include <algorithm>
#include <cmath>

#include "platform/canvas_layer.h"

namespace kiv {

namespace {

// The title-bar keys, right to left from 15 units off the right edge, in the order of the key
// index the press works out.
constexpr const char* KEYS[] = {"<", "_", ">", "o", "x"};
// Must keep the order of the first four keys, because a press uses the same index for both. The
// fifth key closes and has no entry.
constexpr const char* DOCKS[] = {"left", "below", "right", "loose"};
constexpr float KEYS_FROM = 79, KEY_STEP = 15;

}  // namespace

Panel_::Panel_() : Control("DevPanel") {
  body = add<ScrollContainer>("Body");
  body->follow_focus = true;
  box = body->add<BoxContainer>(true, "Box");
  box->constant_overrides["separation"] = 2;
  box->expand_h = true;
  box->expand_v = true;
}

void Panel_::layout() {
  body->set_position({GRIP, ROW + 4});
  // A panel smaller than its bar and grips gets an empty body instead of a negative size.
  body->set_size({std::max(size().x - 2 * GRIP, 0.0f), std::max(size().y - (ROW + 4 + GRIP), 0.0f)});
}

void Panel_::draw(CanvasLayer& layer) const {
  const Vec2 s = size();
  layer.add_rect({{}, s}, BG);
  layer.add_rect({0, 0, s.x, BAR}, HEAD);
  StyleBox outline;
  outline.border = StyleBox::Sides::all(1);
  outline.border_color = LINE;
  layer.add_box({{}, s}, outline);
  // The title and the note are cut to widths that end before the keys, which begin 79 units from
  // the right edge.
  const std::string shown = cut(title, s.x - 88);
  put(layer, 6, 1, shown, {1, 1, 1, 1});
  if (!note_.empty()) put(layer, 6 + wide(shown) + 12, 1, cut(note_, s.x - wide(shown) - 110), DIM);
  const char* current = dock == "left" ? "<" : dock == "below" ? "_" : dock == "loose" ? "o" : ">";
  for (int k = 0; k < 5; ++k) {
    const float x = s.x - KEYS_FROM + 4 + float(k) * KEY_STEP;
    put(layer, x, 1, KEYS[k], std::string_view(KEYS[k]) == current ? BLUE : TEXT);
  }
}

std::string Panel_::edge(Vec2 p) const {
  const Vec2 s = size();
  const bool right = p.x >= s.x - GRIP, bottom = p.y >= s.y - GRIP;
  if (dock == "loose") {
    // The corner is tested first and is twice as deep as an edge. In a loose panel of 300 by 200
    // the point (292, 193) gives "br", though it lies on neither 5-unit edge.
    if (p.x >= s.x - 2 * GRIP && p.y >= s.y - 2 * GRIP) return "br";
    if (right) return "r";
    if (bottom) return "b";
    return {};
  }
  // A docked panel is resized only at the side facing into the desk. The edge towards a neighbour
  // in the same dock changes its share instead.
  if (dock == "right" && p.x < GRIP) return "l";
  if (dock == "left" && right) return "r";
  if (dock == "below") {
    if (p.y < GRIP) return "t";
    if (right) return "share";
    return {};
  }
  if (bottom) return "share";
  return {};
}

std::string Panel_::shape_at(Vec2 p) const {
  const std::string e = edge(p);
  if (e == "l" || e == "r") return "hsize";
  if (e == "t" || e == "b") return "vsize";
  if (e == "br") return "fdiag";
  if (e == "share") return dock == "below" ? "hsize" : "vsize";
  return "arrow";
}

Vec2 Panel_::desk_size() const {
  const Control* desk = parent_control();
  return desk ? desk->size() : size();
}

void Panel_::raise() {
  // Above every other panel, below whatever the desk keeps over them all.
  Node* up = parent();
  if (!up) return;
  std::size_t highest = 0;
  // This panel is among the children too, so the index found is at least its own.
  for (std::size_t i = 0; i < up->child_count(); ++i)
    if (dynamic_cast<Panel_*>(up->child(i))) highest = i;
  up->move_child(this, highest);
}

bool Panel_::gui_input(const UiEvent& e, Vec2 local) {
  // Drags are measured in the desk's units because the panel itself may move under the pointer,
  // which would shift local coordinates.
  const Vec2 at = position() + local;  // in the desk's units
  if (e.kind == UiEvent::Kind::motion) {
    if (how.empty()) {
      const bool inside = Rect2{{}, size()}.contains(local);
      shape_ = inside ? shape_at(local) : "arrow";
      return inside;
    }
    drag(at);
    return true;
  }
  // Presses of other buttons are swallowed so that they do not reach what lies behind; their
  // releases are passed on.
  if (e.button != 1) return e.kind == UiEvent::Kind::press;
  if (e.kind == UiEvent::Kind::press) {
    raise();
    // Edges come before the title bar, since the top edge of a panel docked below overlaps it.
    how = edge(local);
    from = at;
    if (!how.empty() || local.y > BAR) return true;
    const float w = size().x;
    // With w = 300 the keys start at 221, so a press at 252 gives floor(31 / 15) = 2, the ">" key.
    // The strip right of the fifth key gives 5 and moves the panel like the title does.
    const float k = std::floor((local.x - w + KEYS_FROM) / KEY_STEP);
    if (local.x < w - KEYS_FROM || k >= 5) {
      how = "move";
    } else if (k == 4) {
      closed.emit();
    } else if (k >= 0) {
      dock = DOCKS[int(k)];
      // Keeps the present position, so the "o" key loosens the panel where it stands.
      spot = position();
      changed.emit();
    }
    return true;
  }
  if (e.kind == UiEvent::Kind::release) {
    if (how.empty()) return true;
    if (how == "move") {
      const Vec2 desk = desk_size();
      // The pointer's position decides, not the panel's. In a bottom corner the side wins, as it
      // is tested first.
      if (at.x < EDGE)
        dock = "left";
      else if (at.x > desk.x - EDGE)
        dock = "right";
      else if (at.y > desk.y - EDGE)
        dock = "below";
    }
    how.clear();
    changed.emit();
    return true;
  }
  return false;
}

void Panel_::drag(Vec2 at) {
  const Vec2 d = at - from;
  const Vec2 s = size();
  if (how == "move") {
    if (dock != "loose") {
      // Returning here leaves `from` at the press point, so the distance adds up over several
      // small movements until the panel comes loose.
      if (std::hypot(d.x, d.y) <= LOOSEN) return;
      dock = "loose";
      spot = position();
    }
    spot = spot + d;
    moved = true;
  } else if (how == "share") {
    // The share grows by twice the relative movement: 10 units on a 200-wide panel give a factor
    // of 1.1. The lower bound of 1 avoids dividing by zero.
    const float grow =
        dock == "below" ? 1 + 2 * d.x / std::max(s.x, 1.0f) : 1 + 2 * d.y / std::max(s.y, 1.0f);
    share = std::clamp(share * grow, Desk::LEAST_SHARE, Desk::MOST_SHARE);
  } else {
    // Dragging the left or top edge outwards is a negative movement, hence the minus. The corner
    // passes both the "r" and the "b" test.
    if (how == "l") wide_ = std::max(wide_ - d.x, Desk::LEAST_WIDE);
    if (how == "r" || how == "br") wide_ = std::max(wide_ + d.x, Desk::LEAST_WIDE);
    if (how == "t") tall = std::max(tall - d.y, Desk::LEAST_TALL);
    if (how == "b" || how == "br") tall = std::max(tall + d.y, Desk::LEAST_TALL);
  }
  // Each step is measured from the last one; without this the whole distance would be applied
  // again at every movement.
  from = at;
  changed.emit();
}

}  // namespace kiv
