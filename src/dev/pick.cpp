#include "dev/pick.h"

#include <algorithm>
#include <cmath>

namespace kiv {

std::optional<Pick::Result> Pick::pick(Scene& scene, Vec3 from, Vec3 direction, bool unseen) {
  std::optional<Result> best;
  Vec3 start = from;
  const Vec3 end = from + direction * REACH;
  for (int ray = 0; ray < RAYS; ++ray) {
    auto h = scene.cast(start, end);
    if (!h) break;
    const float gone = from.distance_to(h->point);
    if (h->id != 0 && (unseen || scene.visible(h->id))) {
      float d = scene.touches(h->id, from, direction, gone);
      if (d >= 0 && (!best || d < best->d)) best = Result{h->id, d, {}};
    }
    if (best && gone >= best->d - SAME) break;
    start = from + direction * (gone + STEP);
  }
  for (const auto& [id, box] : scene.boxed()) {
    float d = hit(box, from, direction);
    if (d >= 0 && (!best || d < best->d)) best = Result{id, d, {}};
  }
  if (best) best->at = from + direction * best->d;
  return best;
}

float Pick::hit(const Box& box, Vec3 from, Vec3 direction) {
  // Into the box's own frame: its rotation is rigid, so the transpose undoes it.
  const Basis back = box.at.basis.transposed();
  const Vec3 o = back.xform(from - box.at.origin);
  const Vec3 v = back.xform(direction);
  double lo = 0, hi = 1e9;
  const float start[3] = {o.x, o.y, o.z}, way[3] = {v.x, v.y, v.z};
  const float half[3] = {box.size.x / 2, box.size.y / 2, box.size.z / 2};
  for (int a = 0; a < 3; ++a) {
    if (std::fabs(way[a]) < 1e-9f) {
      if (std::fabs(start[a]) > half[a]) return -1;
      continue;
    }
    double t0 = (-half[a] - start[a]) / way[a], t1 = (half[a] - start[a]) / way[a];
    lo = std::max(lo, std::min(t0, t1));
    hi = std::min(hi, std::max(t0, t1));
  }
  return lo <= hi ? float(lo) : -1.0f;
}

float Pick::through(const Transform3D& place, std::span<const Vec3> corners, Vec3 from, Vec3 direction) {
  // The corners go into the world rather than the ray into the mesh: a stretched placement then
  // needs no inverse, and the parameter found is a world distance along the unit direction.
  const float len = direction.length();
  if (!(len > 0) || !std::isfinite(len)) return -1;
  const Vec3 v = direction / len;
  double best = -1;
  for (std::size_t k = 0; k + 2 < corners.size(); k += 3) {
    const Vec3 p = place.xform(corners[k]), q = place.xform(corners[k + 1]), r = place.xform(corners[k + 2]);
    // Möller and Trumbore, in doubles so that a ray grazing an edge shared by two triangles
    // does not slip between them.
    const double e1[3] = {double(q.x) - p.x, double(q.y) - p.y, double(q.z) - p.z};
    const double e2[3] = {double(r.x) - p.x, double(r.y) - p.y, double(r.z) - p.z};
    const double w[3] = {v.x, v.y, v.z};
    const double s[3] = {double(from.x) - p.x, double(from.y) - p.y, double(from.z) - p.z};
    auto cross = [](const double* a, const double* b, double* out) {
      out[0] = a[1] * b[2] - a[2] * b[1];
      out[1] = a[2] * b[0] - a[0] * b[2];
      out[2] = a[0] * b[1] - a[1] * b[0];
    };
    auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    double h[3], qv[3];
    cross(w, e2, h);
    const double det = dot(e1, h);
    if (std::fabs(det) < 1e-12) continue;  // parallel to the triangle, or a triangle of no area
    const double u = dot(s, h) / det;
    if (u < 0 || u > 1) continue;
    cross(s, e1, qv);
    const double b = dot(w, qv) / det;
    if (b < 0 || u + b > 1) continue;
    const double t = dot(e2, qv) / det;
    if (t >= 0 && (best < 0 || t < best)) best = t;
  }
  return float(best);
}

}  // namespace kiv
