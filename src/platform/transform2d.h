#pragma once
// A 2D affine transform of the interface's coordinates: x' = a·x + c·y + tx, y' = b·x + d·y + ty.
#include <algorithm>
#include <cmath>

#include "platform/rect2.h"
#include "platform/vec2.h"

namespace kiv {

struct Transform2D {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static constexpr Transform2D translation(Vec2 by) { return {1, 0, 0, 1, by.x, by.y}; }
  // Scaling about a pivot point (which stays where it is).
  static constexpr Transform2D scaling(Vec2 scale, Vec2 pivot = {}) {
    return {scale.x, 0, 0, scale.y, pivot.x - pivot.x * scale.x, pivot.y - pivot.y * scale.y};
  }
  // Rotation by angle radians, clockwise on screen (y points down).
  static Transform2D rotation(float angle) {
    float cs = std::cos(angle), sn = std::sin(angle);
    return {cs, sn, -sn, cs, 0, 0};
  }

  constexpr Vec2 xform(Vec2 p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  // The linear part only (for directions and sizes).
  constexpr Vec2 basis_xform(Vec2 v) const { return {a * v.x + c * v.y, b * v.x + d * v.y}; }
  // (this * o)(p) == this(o(p)).
  constexpr Transform2D operator*(const Transform2D& o) const {
    return {a * o.a + c * o.b, b * o.a + d * o.b,        a * o.c + c * o.d,
            b * o.c + d * o.d, a * o.tx + c * o.ty + tx, b * o.tx + d * o.ty + ty};
  }
  constexpr bool operator==(const Transform2D&) const = default;
  constexpr bool is_translation() const { return a == 1 && b == 0 && c == 0 && d == 1; }

  // The smallest axis-aligned rectangle holding the transformed rectangle.
  constexpr Rect2 xform_bounds(const Rect2& r) const {
    Vec2 p[4] = {xform(r.position()), xform({r.x + r.w, r.y}), xform({r.x, r.y + r.h}), xform(r.end())};
    float x0 = p[0].x, y0 = p[0].y, x1 = p[0].x, y1 = p[0].y;
    for (const Vec2& q : p) {
      x0 = std::min(x0, q.x);
      y0 = std::min(y0, q.y);
      x1 = std::max(x1, q.x);
      y1 = std::max(y1, q.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
  }
};

}  // namespace kiv
