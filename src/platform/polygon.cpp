#include "platform/polygon.h"

#include <cmath>

namespace kiv::polygon {

namespace {

bool finite(Vec2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

float cross(Vec2 o, Vec2 a, Vec2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// One edge of the rectangle: which side is inside, and where a segment crosses it.
struct Edge {
  int axis;      // 0 x, 1 y
  float at;      // the line's coordinate
  bool keep_up;  // inside is where the coordinate is at least `at`
  bool inside(Vec2 p) const {
    const float v = axis == 0 ? p.x : p.y;
    return keep_up ? v >= at : v <= at;
  }
  Vec2 cut(Vec2 a, Vec2 b) const {
    const float va = axis == 0 ? a.x : a.y, vb = axis == 0 ? b.x : b.y;
    const float d = vb - va;
    const float t = d == 0 ? 0 : (at - va) / d;
    return a + (b - a) * t;
  }
};

}  // namespace

float area2(const std::vector<Vec2>& p) {
  float a = 0;
  for (std::size_t i = 0, n = p.size(); i < n; ++i)
    a += p[i].x * p[(i + 1) % n].y - p[(i + 1) % n].x * p[i].y;
  return a;
}

std::vector<Vec2> clip(const std::vector<Vec2>& points, const Rect2& r) {
  for (Vec2 p : points)
    if (!finite(p)) return {};
  if (!(r.w > 0 && r.h > 0)) return {};
  const Edge edges[4] = {{0, r.x, true}, {0, r.x + r.w, false}, {1, r.y, true}, {1, r.y + r.h, false}};
  std::vector<Vec2> out = points;
  for (const Edge& e : edges) {
    if (out.empty()) break;
    std::vector<Vec2> in;
    in.swap(out);
    for (std::size_t i = 0; i < in.size(); ++i) {
      const Vec2 a = in[i], b = in[(i + 1) % in.size()];
      const bool ia = e.inside(a), ib = e.inside(b);
      if (ia) out.push_back(a);
      if (ia != ib) out.push_back(e.cut(a, b));
    }
  }
  return out.size() >= 3 ? out : std::vector<Vec2>{};
}

std::vector<std::array<std::size_t, 3>> triangulate(const std::vector<Vec2>& points) {
  const std::size_t n = points.size();
  if (n < 3 || n > MOST) return {};
  for (Vec2 p : points)
    if (!finite(p)) return {};
  const float whole = area2(points);
  if (!(std::abs(whole) > 1e-9f)) return {};
  const float sign = whole > 0 ? 1.0f : -1.0f;
  std::vector<std::size_t> left(n);
  for (std::size_t i = 0; i < n; ++i) left[i] = i;
  std::vector<std::array<std::size_t, 3>> out;
  out.reserve(n - 2);
  // Each pass over the remaining corners cuts at least one ear from a simple polygon; a pass that
  // cuts none means the outline crosses itself.
  while (left.size() > 3) {
    bool cut = false;
    for (std::size_t k = 0; k < left.size(); ++k) {
      const std::size_t m = left.size();
      const std::size_t ia = left[(k + m - 1) % m], ib = left[k], ic = left[(k + 1) % m];
      const Vec2 a = points[ia], b = points[ib], c = points[ic];
      const float turn = cross(a, b, c) * sign;
      if (turn <= 0) continue;  // reflex or flat corner: not an ear
      bool empty = true;
      for (std::size_t j = 0; j < m && empty; ++j) {
        const std::size_t q = left[j];
        if (q == ia || q == ib || q == ic) continue;
        const Vec2 p = points[q];
        if (cross(a, b, p) * sign >= 0 && cross(b, c, p) * sign >= 0 && cross(c, a, p) * sign >= 0)
          empty = false;
      }
      if (!empty) continue;
      out.push_back({ia, ib, ic});
      left.erase(left.begin() + std::ptrdiff_t(k));
      cut = true;
      break;
    }
    if (!cut) {
      // Flat corners left over (collinear runs) cut away without a triangle.
      bool dropped = false;
      for (std::size_t k = 0; k < left.size(); ++k) {
        const std::size_t m = left.size();
        if (cross(points[left[(k + m - 1) % m]], points[left[k]], points[left[(k + 1) % m]]) == 0) {
          left.erase(left.begin() + std::ptrdiff_t(k));
          dropped = true;
          break;
        }
      }
      if (!dropped) return {};
    }
  }
  if (left.size() == 3 && cross(points[left[0]], points[left[1]], points[left[2]]) * sign > 0)
    out.push_back({left[0], left[1], left[2]});
  return out.empty() ? std::vector<std::array<std::size_t, 3>>{} : out;
}

}  // namespace kiv::polygon
