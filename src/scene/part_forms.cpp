/*
 * Builds the unit meshes of the primitive forms as plain triangle lists. Each triangle gets three
 * vertices of its own, so hard edges and UV seams need no special case and the indices simply
 * count up. The cube, ball and cylinder hand their normals to `tri`, while the wedges go through
 * `flat`, which derives one normal per triangle. Both helpers settle the winding themselves, so a
 * builder may list corners in either direction.
 */
#include "scene/part_forms.h"

#include <cmath>
#include <numbers>

namespace kiv {

namespace {

// Appends one triangle with its vertices' normals and UVs, wound so that its front faces away
// from `inside` (front faces wind clockwise seen from the front).
void tri(MeshArrays& m, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 n0, Vec3 n1, Vec3 n2, Float2 t0, Float2 t1, Float2 t2,
         Vec3 outward) {
  // With the operands in this order n points out of the side from which p0, p1, p2 run clockwise.
  // When the corners are swapped, normals and UVs must swap too, or they would end up on the wrong
  // vertices.
  Vec3 n = (p2 - p0).cross(p1 - p0);
  if (n.dot(outward) < 0) {
    std::swap(p1, p2);
    std::swap(n1, n2);
    std::swap(t1, t2);
  }
  auto base = static_cast<std::uint32_t>(m.positions.size());
  m.positions.insert(m.positions.end(), {p0, p1, p2});
  m.normals.insert(m.normals.end(), {n0, n1, n2});
  m.uvs.insert(m.uvs.end(), {t0, t1, t2});
  m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
}

// `reference` must lie strictly inside the solid: the normal is turned to point from it towards
// the triangle.
void flat(MeshArrays& m, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 reference) {
  Vec3 n = (p2 - p0).cross(p1 - p0).normalized();
  Vec3 centroid = (p0 + p1 + p2) / 3.0f;
  if (n.dot(centroid - reference) < 0) {
    std::swap(p1, p2);
    n = -n;
  }
  auto uv = [&](Vec3 p) {
    // Planar UVs on the face's two widest axes.
    Vec3 a{std::abs(n.x), std::abs(n.y), std::abs(n.z)};
    if (a.x >= a.y && a.x >= a.z) return Float2{p.z + 0.5f, 0.5f - p.y};
    // Ties go to the earlier axis: the wedge's slope has a normal with equal y and z sizes, so it
    // is mapped by x and z.
    if (a.y >= a.z) return Float2{p.x + 0.5f, p.z + 0.5f};
    return Float2{p.x + 0.5f, 0.5f - p.y};
  };
  auto base = static_cast<std::uint32_t>(m.positions.size());
  m.positions.insert(m.positions.end(), {p0, p1, p2});
  m.normals.insert(m.normals.end(), {n, n, n});
  m.uvs.insert(m.uvs.end(), {uv(p0), uv(p1), uv(p2)});
  m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
}

}  // namespace

MeshArrays cube_mesh() {
  MeshArrays m;
  const Vec3 normals[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  for (const Vec3& n : normals) {
    // Up × n would be zero on the top and bottom faces, so those take the x axis instead.
    Vec3 u = std::abs(n.y) > 0.5f ? Vec3{1, 0, 0} : Vec3{0, 1, 0}.cross(n);
    Vec3 v = n.cross(u);
    Vec3 c = n * 0.5f, su = u * 0.5f, sv = v * 0.5f;
    Vec3 p[4] = {c - su - sv, c + su - sv, c + su + sv, c - su + sv};
    Float2 t[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    tri(m, p[0], p[1], p[2], n, n, n, t[0], t[1], t[2], n);
    tri(m, p[0], p[2], p[3], n, n, n, t[0], t[2], t[3], n);
  }
  return m;
}

MeshArrays ball_mesh(int segments, int rings) {
  MeshArrays m;
  const float pi = std::numbers::pi_v<float>;
  auto at = [&](int s, int r) {
    float th = pi * static_cast<float>(r) / static_cast<float>(rings);
    float ph = 2 * pi * static_cast<float>(s) / static_cast<float>(segments);
    return Vec3{std::sin(th) * std::cos(ph), std::cos(th), std::sin(th) * std::sin(ph)};
  };
  auto uv = [&](int s, int r) {
    // The last column ends at u = 1 instead of wrapping to 0, which would squeeze the whole
    // picture backwards into it.
    return Float2{static_cast<float>(s) / static_cast<float>(segments),
                  static_cast<float>(r) / static_cast<float>(rings)};
  };
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      Vec3 a = at(s, r), b = at(s + 1, r), c = at(s + 1, r + 1), d = at(s, r + 1);
      Vec3 mid = (a + b + c + d).normalized();
      // At the poles two corners of the quad coincide, so one of its triangles has no area and is
      // left out. The default 24 × 12 ball has 24 × 22 = 528 triangles.
      if (r > 0) tri(m, a * 0.5f, b * 0.5f, c * 0.5f, a, b, c, uv(s, r), uv(s + 1, r), uv(s + 1, r + 1), mid);
      if (r < rings - 1)
        tri(m, a * 0.5f, c * 0.5f, d * 0.5f, a, c, d, uv(s, r), uv(s + 1, r + 1), uv(s, r + 1), mid);
    }
  }
  return m;
}

MeshArrays cylinder_mesh(int segments) {
  MeshArrays m;
  const float pi = std::numbers::pi_v<float>;
  auto ring = [&](int s) {
    float ph = 2 * pi * static_cast<float>(s) / static_cast<float>(segments);
    return Vec3{std::cos(ph), 0, std::sin(ph)};
  };
  const Vec3 up{0, 1, 0}, down{0, -1, 0};
  for (int s = 0; s < segments; ++s) {
    Vec3 a = ring(s), b = ring(s + 1);
    Vec3 a0 = a * 0.5f + down * 0.5f, b0 = b * 0.5f + down * 0.5f;
    Vec3 a1 = a * 0.5f + up * 0.5f, b1 = b * 0.5f + up * 0.5f;
    float u0 = static_cast<float>(s) / static_cast<float>(segments),
          u1 = static_cast<float>(s + 1) / static_cast<float>(segments);
    Vec3 mid = (a + b).normalized();
    tri(m, a0, b0, b1, a, b, b, {u0, 1}, {u1, 1}, {u1, 0}, mid);
    tri(m, a0, b1, a1, a, b, a, {u0, 1}, {u1, 0}, {u0, 0}, mid);
    auto cap = [](Vec3 p) { return Float2{p.x + 0.5f, p.z + 0.5f}; };
    tri(m, up * 0.5f, a1, b1, up, up, up, {0.5f, 0.5f}, cap(a1), cap(b1), up);
    tri(m, down * 0.5f, a0, b0, down, down, down, {0.5f, 0.5f}, cap(a0), cap(b0), down);
  }
  return m;
}

MeshArrays corner_mesh(bool wedge) {
  const Vec3 a{-0.5f, -0.5f, -0.5f}, b{0.5f, -0.5f, -0.5f}, c{0.5f, -0.5f, 0.5f}, d{-0.5f, -0.5f, 0.5f},
      e{-0.5f, 0.5f, 0.5f}, f{0.5f, 0.5f, 0.5f}, g{0.5f, 0.5f, -0.5f};
  MeshArrays m;
  // The cube's centre lies on the wedge's slope and on the corner wedge's surface, so it could not
  // tell inside from outside; these points are inside.
  Vec3 ref = wedge ? Vec3{0.1f, -0.2f, 0.1f} : Vec3{0.2f, -0.3f, -0.05f};
  std::vector<std::vector<Vec3>> faces =
      wedge ? std::vector<std::vector<Vec3>>{{a, b, c, d}, {a, e, f, b}, {d, c, f, e}, {a, d, e}, {b, f, c}}
            : std::vector<std::vector<Vec3>>{{a, b, c, d}, {a, g, b}, {b, g, c}, {d, c, g}, {a, d, g}};
  // Fans each face from its first corner, which needs convex faces: a quad gives (0, 1, 2) and (0,
  // 2, 3).
  for (const auto& face : faces)
    for (std::size_t i = 1; i + 1 < face.size(); ++i) flat(m, face[0], face[i], face[i + 1], ref);
  return m;
}

MeshArrays form_mesh(Form f) {
  switch (f) {
    case Form::Ball:
      return ball_mesh();
    case Form::Cylinder:
    case Form::Upright:
      return cylinder_mesh();
    case Form::Wedge:
      return corner_mesh(true);
    case Form::Corner:
      return corner_mesh(false);
    case Form::Block:
      break;
  }
  return cube_mesh();
}

}  // namespace kiv
