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

}  // namespace kiv
