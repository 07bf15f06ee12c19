#pragma once
// A styled box of the interface: a fill with rounded corners, borders, a soft shadow and the
// margins that keep content off its edges. Plain data; CanvasLayer::add_box draws one.
#include "platform/color.h"
#include "platform/vec2.h"

namespace kiv {

struct StyleBox {
  struct Sides {
    float left = 0, top = 0, right = 0, bottom = 0;
    static constexpr Sides all(float v) { return {v, v, v, v}; }
    bool operator==(const Sides&) const = default;
  };
  struct Corners {
    float top_left = 0, top_right = 0, bottom_right = 0, bottom_left = 0;
    static constexpr Corners all(float v) { return {v, v, v, v}; }
    bool operator==(const Corners&) const = default;
  };

  Color fill{0, 0, 0, 0};
  // Border widths, drawn inside the box's edge.
  Sides border;
  Color border_color{0, 0, 0, 0};
  Corners radius;
  // A shadow of the box's shape, offset, fading out over shadow_size beyond its edge.
  Color shadow_color{0, 0, 0, 0};
  float shadow_size = 0;
  Vec2 shadow_offset;
  // Where content goes inside the box; layout reads these, drawing ignores them.
  Sides margin;
  // How far the box is drawn beyond the rectangle it is given (a focus ring around a control).
  Sides expand;

  bool operator==(const StyleBox&) const = default;
};

}  // namespace kiv
