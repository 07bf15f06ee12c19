#pragma once
// An axis-aligned rectangle: position is the top-left corner, size grows right and down.
#include <algorithm>

#include "platform/vec2.h"

namespace kiv {

struct Rect2 {
  float x = 0, y = 0, w = 0, h = 0;

  constexpr Rect2() = default;
  constexpr Rect2(float x_, float y_, float w_, float h_) : x(x_), y(y_), w(w_), h(h_) {}
  constexpr Rect2(Vec2 position, Vec2 size) : x(position.x), y(position.y), w(size.x), h(size.y) {}

  constexpr Vec2 position() const { return {x, y}; }
  constexpr Vec2 size() const { return {w, h}; }
  constexpr Vec2 end() const { return {x + w, y + h}; }
  constexpr bool has_area() const { return w > 0 && h > 0; }
  constexpr bool operator==(const Rect2&) const = default;

  constexpr bool contains(Vec2 p) const { return p.x >= x && p.y >= y && p.x < x + w && p.y < y + h; }
  // The overlap of two rectangles; a rectangle without area (at this one's corner) when they miss.
  constexpr Rect2 intersection(const Rect2& o) const {
    float x0 = std::max(x, o.x), y0 = std::max(y, o.y);
    float x1 = std::min(x + w, o.x + o.w), y1 = std::min(y + h, o.y + o.h);
    if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
    return {x0, y0, x1 - x0, y1 - y0};
  }
  constexpr Rect2 grown(float left, float top, float right, float bottom) const {
    return {x - left, y - top, w + left + right, h + top + bottom};
  }
  constexpr Rect2 grown(float by) const { return grown(by, by, by, by); }
};

}  // namespace kiv
