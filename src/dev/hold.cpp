/*
 * Keeps the static count DevType::typing in step with this control's focus: up by one on gaining
 * it, down by one on losing it or on destruction while focused, and never below zero.
 */
#include "dev/hold.h"

#include <algorithm>

#include "dev/dev_type.h"
#include "platform/canvas_layer.h"

namespace kiv {

Hold::Hold() : Control("Hold") {
  focusable = true;
  internal = true;
  mouse_filter = MouseFilter::ignore;
}

Hold::~Hold() {
  if (has_focus()) DevType::typing = std::max(DevType::typing - 1, 0);
}

void Hold::exit_tree() {
  if (has_focus()) release_focus();
}

void Hold::focus_changed(bool on) {
  DevType::typing = on ? DevType::typing + 1 : std::max(DevType::typing - 1, 0);
}

void Hold::draw(CanvasLayer& layer) const {
  if (!has_focus() || !frame) return;
  const Rect2 r = frame();
  if (r.size().x <= 0 || r.size().y <= 0) return;
  const Vec2 p = r.position(), s = r.size();
  layer.add_rect({p.x, p.y, s.x, 1}, DevType::BLUE);
  // The edges lie inside the rectangle: at y 10 and height 20 this one covers row 29.
  layer.add_rect({p.x, p.y + s.y - 1, s.x, 1}, DevType::BLUE);
  layer.add_rect({p.x, p.y, 1, s.y}, DevType::BLUE);
  layer.add_rect({p.x + s.x - 1, p.y, 1, s.y}, DevType::BLUE);
}

bool Hold::gui_input(const UiEvent& e, Vec2) {
  if (!has_focus()) return false;
  if (e.kind == UiEvent::Kind::key || e.kind == UiEvent::Kind::text) {
    const bool taken = key && key(e);
    // A key press the owner declines is still reported as taken; a release or typed text is not.
    return taken || (e.kind == UiEvent::Kind::key && e.pressed);
  }
  return false;
}

}  // namespace kiv
