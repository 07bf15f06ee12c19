#pragma once
// Plain 2D polygon arithmetic for the interface: cutting a polygon to a rectangle and cutting a
// simple polygon into triangles. Points are in any 2D units; a polygon is its corners in order,
// either winding, not repeating the first at the end. Pure functions, no state.
#include <array>
#include <cstddef>
#include <vector>

#include "platform/rect2.h"
#include "platform/vec2.h"

namespace kiv::polygon {

// The largest polygon `triangulate` takes: ear cutting is quadratic, and the interface's shapes
// stay far below this.
inline constexpr std::size_t MOST = 4096;

// Twice the signed area (positive for counter-clockwise in y-up axes).
float area2(const std::vector<Vec2>& points);

// The part of a polygon inside a rectangle (Sutherland–Hodgman): exact for convex polygons;
// a concave one may come back with edges along the rectangle's border joining its pieces.
// Empty when nothing is inside or a point is not finite.
std::vector<Vec2> clip(const std::vector<Vec2>& points, const Rect2& rect);

// A simple polygon as triangles (indices into `points`, three per triangle), by ear cutting.
// Empty when it has fewer than 3 points, more than MOST, no area, a point that is not finite, or
// does not cut (a self-crossing outline).
std::vector<std::array<std::size_t, 3>> triangulate(const std::vector<Vec2>& points);

}  // namespace kiv::polygon
