/*
 * Keeps one float within a range and maps it to and from a horizontal position, so that drawing
 * and pointer input agree on where the grabber sits. Pointer positions, arrow keys and outside
 * callers all go through set_value, which alone writes the stored value and emits the change
 * signal. Drawing runs the other way, from value to ratio to x.
 */
#include "platform/slider.h"

#include <algorithm>
#include <cmath>

namespace kiv {

namespace {
constexpr int kRight = (1 << 30) | 79, kLeft = (1 << 30) | 80;
constexpr float kTrack = 6;  // the track's height
}  // namespace

Slider::Slider(std::string name) : Control(std::move(name)) { focusable = true; }

void Slider::set_value(float v, bool notify) {
  // Bounds given in reverse order still work, as std::clamp needs lo no greater than hi.
  float lo = std::min(min_value, max_value), hi = std::max(min_value, max_value);
  if (!std::isfinite(v)) v = lo;
  // The grid starts at min_value, not at zero: with min 1 and step 5, 8 becomes 6. The clamp comes
  // after because rounding can pass the end.
  if (step > 0) v = min_value + std::round((v - min_value) / step) * step;
  v = std::clamp(v, lo, hi);
  if (v == value_) return;
  value_ = v;
  if (notify) value_changed.emit(v);
}

float Slider::ratio() const {
  float span = max_value - min_value;
  return span > 0 ? std::clamp((value_ - min_value) / span, 0.0f, 1.0f) : 0.0f;
}

float Slider::travel_from() const { return get_icon("grabber").size.x / 2; }
// In a control narrower than the grabber both ends coincide, so the span is never negative.
float Slider::travel_to() const { return std::max(size().x - get_icon("grabber").size.x / 2, travel_from()); }

Vec2 Slider::content_min_size() const {
  Vec2 g = get_icon("grabber").size;
  return {g.x, std::max(g.y, kTrack)};
}

void Slider::draw(CanvasLayer& layer) const {
  float mid = size().y / 2;
  Rect2 track{0, mid - kTrack / 2, size().x, kTrack};
  if (auto s = get_style("slider")) layer.add_box(track, *s);
  float x = travel_from() + (travel_to() - travel_from()) * ratio();
  if (auto s = get_style(hovered() ? "grabber_area_highlight" : "grabber_area"); s && x > 0)
    layer.add_box({0, track.y, x, kTrack}, *s);
  Texture g = get_icon(disabled                 ? "grabber_disabled"
                       : hovered() || dragging_ ? "grabber_highlight"
                                                : "grabber");
  if (g) layer.add_texture({x - g.size.x / 2, mid - g.size.y / 2, g.size.x, g.size.y}, g.image);
  if (has_focus()) {
    if (auto s = get_style("focus")) layer.add_box({{}, size()}, *s);
  }
}

void Slider::set_from_x(float x) {
  float span = travel_to() - travel_from();
  // With a control 120 wide and a grabber 20 wide, x = 35 gives (35 - 10) / 100, a quarter of the
  // range.
  float r = span > 0 ? (x - travel_from()) / span : 0;
  set_value(min_value + std::clamp(r, 0.0f, 1.0f) * (max_value - min_value));
}

bool Slider::gui_input(const UiEvent& e, Vec2 local) {
  if (disabled) return false;
  bool primary = e.device == UiEvent::Device::touch || e.button == 1;
  if (e.kind == UiEvent::Kind::press && primary) {
    dragging_ = true;
    if (e.device == UiEvent::Device::mouse) grab_focus();
    set_from_x(local.x);
    return true;
  }
  if ((e.kind == UiEvent::Kind::motion || e.kind == UiEvent::Kind::drag) && dragging_) {
    set_from_x(local.x);
    return true;
  }
  if (e.kind == UiEvent::Kind::release && primary && dragging_) {
    dragging_ = false;
    return true;
  }
  if (e.kind == UiEvent::Kind::key && e.pressed && has_focus() && (e.key == kLeft || e.key == kRight)) {
    // Without a step, a key press moves a twentieth of the range.
    float by = step > 0 ? step : (max_value - min_value) / 20;
    set_value(value_ + (e.key == kRight ? by : -by));
    return true;
  }
  return false;
}

}  // namespace kiv
