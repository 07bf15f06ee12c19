/*
 * Converts between a scroll offset and a grabber rectangle, in both directions. grabber() works
 * the rectangle out anew from the value, the page, the whole and the control's size, and draw and
 * gui_input both call it, so the area that takes a press is the area drawn. Input changes the
 * offset through set_value, which clamps and emits.
 */
#include "platform/scroll_bar.h"

#include <algorithm>
#include <cmath>

namespace kiv {

namespace {
constexpr float kThick = 8;  // the bar's width across
}

ScrollBar::ScrollBar(bool vertical, std::string name) : Control(std::move(name)), vertical_(vertical) {}

void ScrollBar::set_value(float v, bool notify) {
  float top = std::max(max_value - page, 0.0f);
  // A NaN would pass through clamp unchanged; infinities too become 0, not the far end.
  if (!std::isfinite(v)) v = 0;
  v = std::clamp(v, 0.0f, top);
  if (v == value_) return;
  value_ = v;
  if (notify) scrolled.emit(v);
}

Rect2 ScrollBar::grabber() const {
  float len = length();
  float share = max_value > 0 ? std::clamp(page / max_value, 0.0f, 1.0f) : 1.0f;
  // Length 200, page 100 and max_value 400 give 50; the outer min holds the grabber inside a bar
  // shorter than min_grabber.
  float g = std::min(std::max(len * share, min_grabber), len);
  float top = std::max(max_value - page, 0.0f);
  float at = top > 0 ? (len - g) * (value_ / top) : 0;
  return vertical_ ? Rect2{0, at, size().x, g} : Rect2{at, 0, g, size().y};
}

Vec2 ScrollBar::content_min_size() const {
  return vertical_ ? Vec2{kThick, min_grabber} : Vec2{min_grabber, kThick};
}

void ScrollBar::draw(CanvasLayer& layer) const {
  if (auto s = get_style(has_focus() ? "scroll_focus" : "scroll")) layer.add_box({{}, size()}, *s);
  const char* item = dragging_ ? "grabber_pressed" : hovered() ? "grabber_highlight" : "grabber";
  if (auto s = get_style(item)) layer.add_box(grabber(), *s);
}

bool ScrollBar::gui_input(const UiEvent& e, Vec2 local) {
  bool primary = e.device == UiEvent::Device::touch || e.button == 1;
  Rect2 g = grabber();
  float g_at = vertical_ ? g.y : g.x, g_len = vertical_ ? g.h : g.w;
  float top = std::max(max_value - page, 0.0f);
  float room = length() - g_len;
  if (e.kind == UiEvent::Kind::press && primary) {
    float p = along(local);
    if (p >= g_at && p <= g_at + g_len) {
      dragging_ = true;
      // Kept so the grabber does not jump to put its start under the pointer.
      grip_ = p - g_at;
    } else {
      set_value(value_ + (p < g_at ? -page : page));
    }
    return true;
  }
  if ((e.kind == UiEvent::Kind::motion || e.kind == UiEvent::Kind::drag) && dragging_) {
    float at = along(local) - grip_;
    // The inverse of grabber(): room 150 and top 300 turn position 75 into value 150.
    set_value(room > 0 ? at / room * top : 0);
    return true;
  }
  if (e.kind == UiEvent::Kind::release && primary) {
    bool was = dragging_;
    dragging_ = false;
    return was || Rect2{{}, size()}.contains(local);
  }
  return false;
}

}  // namespace kiv
