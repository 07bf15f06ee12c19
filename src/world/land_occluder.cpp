/*
 * Builds a coarse occluder mesh from a chunk's triangles in three passes. The triangle pass
 * records, per grid cell, the lowest corner and which way the normals face, and per grid point,
 * the heights of the triangles over it. The second pass marks a cell good when its four points and
 * its own record pass the limits. The last pass emits lowered points around good cells, then two
 * triangles per good cell. The passes must run in this order, since each reads what the one before
 * it filled.
 */
#include "world/land_occluder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kiv {

std::optional<LandShield> LandOccluder::make(std::span<const Vec3> positions,
                                             std::span<const std::uint32_t> corners,
                                             std::span<const std::array<std::int8_t, 4>> normals) {
  if (positions.empty() || corners.size() < 3 || normals.size() < positions.size()) return std::nullopt;
  constexpr float inf = std::numeric_limits<float>::infinity();
  float x0 = inf, x1 = -inf, z0 = inf, z1 = -inf, y0 = inf, y1 = -inf;
  for (const Vec3& p : positions) {
    // One position that is not finite refuses the whole chunk, as it would spoil the bounds that
    // the grid is laid over.
    if (!p.is_finite()) return std::nullopt;
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    z0 = std::min(z0, p.z), z1 = std::max(z1, p.z);
  }
  if (y1 - y0 < LEAST_RANGE) return std::nullopt;
  constexpr int N = GRID, V = GRID + 1;
  // The floor of 1 keeps the cell size above zero for a chunk with no width, because later steps
  // divide by it.
  const float cw = std::max(x1 - x0, 1.0f) / N;
  const float cd = std::max(z1 - z0, 1.0f) / N;

  struct Cell {
    float low = inf;
    bool over = false;
    bool up = false;
  };
  struct Vert {
    float low = inf, high = -inf;
    bool covered = false;
    bool over = false;
  };
  std::vector<Cell> cells(N * N);
  std::vector<Vert> verts(V * V);
  // The far edge itself divides to 16, so the clamp puts it in cell 15. With cells 16 wide, a
  // corner 40 from the origin falls in cell 2.
  auto cell_of = [&](float v, float origin, float width) {
    return int(std::clamp(std::floor((double(v) - origin) / width), 0.0, double(N - 1)));
  };

  for (std::size_t t = 0; t + 2 < corners.size(); t += 3) {
    const std::uint32_t k[3] = {corners[t], corners[t + 1], corners[t + 2]};
    float up[3];
    for (int i = 0; i < 3; ++i) up[i] = float(normals[k[i]][1]) / 127.0f;
    // One downward normal marks an overhang, while one corner at 0.35 or more is enough to face
    // up. As bytes, 45 passes and 44 does not.
    const bool over = up[0] < 0 || up[1] < 0 || up[2] < 0;
    const bool faces = std::max({up[0], up[1], up[2]}) >= FACES_UP;
    const Vec3 a = positions[k[0]], b = positions[k[1]], c = positions[k[2]];
    for (const Vec3& p : {a, b, c}) {
      Cell& cell = cells[std::size_t(cell_of(p.z, z0, cd) * N + cell_of(p.x, x0, cw))];
      cell.low = std::min(cell.low, p.y);
      cell.over = cell.over || over;
      cell.up = cell.up || faces;
    }
    const float det = (b.z - c.z) * (a.x - c.x) + (c.x - b.x) * (a.z - c.z);
    // A triangle seen edge-on from above covers no area to interpolate over. Its corners have
    // already counted towards their cells, so steep walls still lower them.
    if (std::fabs(det) < 1e-6f) continue;
    auto grid_at = [](double v) { return int(std::clamp(v, -1.0, double(N + 1))); };
    const int gx0 = std::max(0, grid_at(std::floor((double(std::min({a.x, b.x, c.x})) - x0) / cw)));
    const int gx1 = std::min(N, grid_at(std::ceil((double(std::max({a.x, b.x, c.x})) - x0) / cw)));
    const int gz0 = std::max(0, grid_at(std::floor((double(std::min({a.z, b.z, c.z})) - z0) / cd)));
    const int gz1 = std::min(N, grid_at(std::ceil((double(std::max({a.z, b.z, c.z})) - z0) / cd)));
    for (int gz = gz0; gz <= gz1; ++gz) {
      for (int gx = gx0; gx <= gx1; ++gx) {
        const float px = x0 + float(gx) * cw, pz = z0 + float(gz) * cd;
        const float l0 = ((b.z - c.z) * (px - c.x) + (c.x - b.x) * (pz - c.z)) / det;
        const float l1 = ((c.z - a.z) * (px - c.x) + (a.x - c.x) * (pz - c.z)) / det;
        const float l2 = 1 - l0 - l1;
        // The tolerance keeps a grid point on a shared edge from being lost to rounding in both
        // triangles.
        constexpr float tol = 1e-4f;
        if (l0 < -tol || l1 < -tol || l2 < -tol) continue;
        const float h = l0 * a.y + l1 * b.y + l2 * c.y;
        Vert& v = verts[std::size_t(gz * V + gx)];
        v.low = std::min(v.low, h);
        v.high = std::max(v.high, h);
        v.covered = true;
        v.over = v.over || over;
      }
    }
  }

  auto vert_good = [&](int gx, int gz) {
    const Vert& v = verts[std::size_t(gz * V + gx)];
    // Surfaces stacked over one point, say at 10 and 15, spread by 5 and rule the point out.
    return v.covered && !v.over && v.high - v.low <= VERTEX_SPREAD;
  };
  std::vector<char> good_cell(N * N, 0);
  for (int cz = 0; cz < N; ++cz) {
    for (int cx = 0; cx < N; ++cx) {
      const Cell& c = cells[std::size_t(cz * N + cx)];
      // A cell that no triangle corner fell into still has `up` false and is left out.
      if (c.over || !c.up) continue;
      if (!vert_good(cx, cz) || !vert_good(cx + 1, cz) || !vert_good(cx + 1, cz + 1) ||
          !vert_good(cx, cz + 1))
        continue;
      const float h[4] = {verts[std::size_t(cz * V + cx)].low, verts[std::size_t(cz * V + cx + 1)].low,
                          verts[std::size_t((cz + 1) * V + cx + 1)].low,
                          verts[std::size_t((cz + 1) * V + cx)].low};
      const float hi = std::max({h[0], h[1], h[2], h[3]});
      // The cell's lowest corner counts too, so a pit between the grid points is seen: a top of 45
      // with a low of 25 spreads 20 and fails.
      const float lo = std::min({h[0], h[1], h[2], h[3], c.low});
      if (hi - lo <= CELL_SPREAD) good_cell[std::size_t(cz * N + cx)] = 1;
    }
  }

  LandShield out;
  std::vector<std::int64_t> index(V * V, -1);
  for (int gz = 0; gz < V; ++gz) {
    for (int gx = 0; gx < V; ++gx) {
      if (!vert_good(gx, gz)) continue;
      float lowest = verts[std::size_t(gz * V + gx)].low;
      bool touches = false;
      for (int dz = -1; dz <= 0; ++dz)
        for (int dx = -1; dx <= 0; ++dx) {
          const int cx = gx + dx, cz = gz + dz;
          if (cx < 0 || cz < 0 || cx >= N || cz >= N || !good_cell[std::size_t(cz * N + cx)]) continue;
          touches = true;
          // The point sinks to the lowest corner of the good cells it touches. Height 40 beside
          // lows of 38 and 35 gives 35, then 32.5 after `UNDER`.
          lowest = std::min(lowest, cells[std::size_t(cz * N + cx)].low);
        }
      if (!touches) continue;
      index[std::size_t(gz * V + gx)] = std::int64_t(out.points.size());
      out.points.push_back({x0 + float(gx) * cw, lowest - UNDER, z0 + float(gz) * cd});
    }
  }
  for (int cz = 0; cz < N; ++cz) {
    for (int cx = 0; cx < N; ++cx) {
      if (!good_cell[std::size_t(cz * N + cx)]) continue;
      const std::int64_t A = index[std::size_t(cz * V + cx)], B = index[std::size_t(cz * V + cx + 1)],
                         C = index[std::size_t((cz + 1) * V + cx + 1)],
                         D = index[std::size_t((cz + 1) * V + cx)];
      if (A < 0 || B < 0 || C < 0 || D < 0) continue;
      // Both triangles share the diagonal from A to C and wind the same way.
      for (std::int64_t k : {A, B, C, A, C, D}) out.corners.push_back(std::uint32_t(k));
    }
  }
  if (out.corners.size() < 3) return std::nullopt;
  return out;
}

}  // namespace kiv
