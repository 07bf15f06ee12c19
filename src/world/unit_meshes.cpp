/*
 * Generates the arrays of six primitive shapes and keeps the uploaded mesh of each for one
 * renderer at a time. The solids go through `Builder`, which compares each triangle with a point
 * inside the solid and turns it outward, so faces may list their corners in either direction; the
 * quad is written out directly. `of` finds nothing until `fill` has run. The table and `meshes_in`
 * change together, because an id means something only to the renderer that made it.
 */
#include "world/unit_meshes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/render_server.h"

namespace kiv {

std::map<std::string, MeshId> UnitMeshes::meshes;
namespace {
// Only compared with the renderer passed in, never called through, so it may outlast the renderer
// it points to.
RenderServer* meshes_in = nullptr;
}
namespace {

// Builds triangle lists that wind clockwise from outside: a triangle whose normal
// (p2 − p0) × (p1 − p0) points toward the inner reference point is turned around.
class Builder {
 public:
  explicit Builder(Vec3 inner) : inner_(inner) {}

  // A flat-shaded polygon, split into a fan from its first corner.
  void flat(std::initializer_list<Vec3> corners) {
    std::vector<Vec3> c(corners);
    // Four corners give k = 1 and 2, so triangles (0, 1, 2) and (0, 2, 3). The polygon has to be
    // convex; fewer than three corners add nothing.
    for (std::size_t k = 1; k + 1 < c.size(); ++k) {
      Vec3 p0 = c[0], p1 = c[k], p2 = c[k + 1];
      Vec3 n = (p2 - p0).cross(p1 - p0).normalized();
      const Vec3 centroid = (p0 + p1 + p2) / 3.0f;
      if (n.dot(centroid - inner_) < 0) {
        std::swap(p1, p2);
        n = -n;
      }
      for (Vec3 p : {p0, p1, p2}) put(p, n, plane_uv(p, n));
    }
  }

  // A smooth triangle with a normal per corner.
  void smooth(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 n0, Vec3 n1, Vec3 n2, Float2 t0, Float2 t1, Float2 t2) {
    // Only the sign of the dot product matters, so this normal is left unnormalised. Normals and
    // texture coordinates must be swapped along with the positions, or they would end up on the
    // wrong corners.
    const Vec3 face = (p2 - p0).cross(p1 - p0);
    const Vec3 centroid = (p0 + p1 + p2) / 3.0f;
    if (face.dot(centroid - inner_) < 0) {
      std::swap(p1, p2);
      std::swap(n1, n2);
      std::swap(t1, t2);
    }
    put(p0, n0, t0);
    put(p1, n1, t1);
    put(p2, n2, t2);
  }

  MeshArrays take() { return std::move(out_); }

 private:
  void put(Vec3 p, Vec3 n, Float2 uv) {
    // The index is the vertex count before the push, so this line has to come first. No vertex is
    // shared between corners, which lets neighbouring flat faces keep different normals.
    out_.indices.push_back(static_cast<std::uint32_t>(out_.positions.size()));
    out_.positions.push_back(p);
    out_.normals.push_back(n);
    out_.uvs.push_back(uv);
  }
  // Texture coordinates of a flat face: the two axes across its normal's strongest axis.
  static Float2 plane_uv(Vec3 p, Vec3 n) {
    // Ties go to x, then y. The wedge's incline has equal y and z parts, so it maps by x and z:
    // corner F gets (1, 1).
    const float ax = std::abs(n.x), ay = std::abs(n.y), az = std::abs(n.z);
    if (ax >= ay && ax >= az) return {p.z + 0.5f, 0.5f - p.y};
    if (ay >= az) return {p.x + 0.5f, p.z + 0.5f};
    return {p.x + 0.5f, 0.5f - p.y};
  }

  Vec3 inner_;
  MeshArrays out_;
};

// A to D are the bottom of the unit cube and E to H the top: H lies above A, G above B, F above C
// and E above D.
constexpr Vec3 A{-0.5f, -0.5f, -0.5f}, B{0.5f, -0.5f, -0.5f}, C{0.5f, -0.5f, 0.5f}, D{-0.5f, -0.5f, 0.5f},
    E{-0.5f, 0.5f, 0.5f}, F{0.5f, 0.5f, 0.5f}, G{0.5f, 0.5f, -0.5f}, H{-0.5f, 0.5f, -0.5f};

MeshArrays quad() {
  MeshArrays m;
  m.positions = {{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}};
  m.normals.assign(4, Vec3{0, 0, 1});
  m.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Clockwise seen from +z.
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

MeshArrays box() {
  Builder b({0, 0, 0});
  b.flat({A, B, C, D});  // bottom
  b.flat({H, E, F, G});  // top
  b.flat({D, C, F, E});  // +z
  b.flat({A, H, G, B});  // −z
  b.flat({B, G, F, C});  // +x
  b.flat({A, D, E, H});  // −x
  return b.take();
}

MeshArrays ball() {
  constexpr int rings = 12, segments = 24;
  constexpr float pi = std::numbers::pi_v<float>;
  Builder b({0, 0, 0});
  auto at = [&](int ring, int seg) {
    // Segment 24 lands where segment 0 does but has u = 1 instead of 0, so the texture does not
    // run backwards across the seam.
    const float theta = pi * float(ring) / rings, phi = 2 * pi * float(seg) / segments;
    return Vec3{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
  };
  auto uv = [&](int ring, int seg) { return Float2{float(seg) / segments, float(ring) / rings}; };
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const Vec3 n00 = at(r, s), n01 = at(r, s + 1), n10 = at(r + 1, s), n11 = at(r + 1, s + 1);
      // At the top pole n00 and n01 coincide, so this triangle would have no area; the other one
      // collapses the same way at the bottom pole. That leaves 24 × 22 = 528 triangles.
      if (r > 0)
        b.smooth(n00 * 0.5f, n01 * 0.5f, n11 * 0.5f, n00, n01, n11, uv(r, s), uv(r, s + 1), uv(r + 1, s + 1));
      if (r < rings - 1)
        b.smooth(n00 * 0.5f, n11 * 0.5f, n10 * 0.5f, n00, n11, n10, uv(r, s), uv(r + 1, s + 1), uv(r + 1, s));
    }
  return b.take();
}

MeshArrays cylinder() {
  constexpr int segments = 24;
  constexpr float pi = std::numbers::pi_v<float>;
  Builder b({0, 0, 0});
  auto rim = [&](int s) {
    const float phi = 2 * pi * float(s) / segments;
    return Vec3{std::cos(phi), 0, std::sin(phi)};
  };
  const Vec3 up{0, 1, 0};
  for (int s = 0; s < segments; ++s) {
    const Vec3 n0 = rim(s), n1 = rim(s + 1);
    const Vec3 b0 = n0 * 0.5f - up * 0.5f, b1 = n1 * 0.5f - up * 0.5f;
    const Vec3 t0 = n0 * 0.5f + up * 0.5f, t1 = n1 * 0.5f + up * 0.5f;
    const float u0 = float(s) / segments, u1 = float(s + 1) / segments;
    b.smooth(b0, b1, t1, n0, n1, n1, {u0, 1}, {u1, 1}, {u1, 0});
    b.smooth(b0, t1, t0, n0, n1, n0, {u0, 1}, {u1, 0}, {u0, 0});
    b.flat({up * 0.5f, t0, t1});
    b.flat({-up * 0.5f, b0, b1});
  }
  return b.take();
}

MeshArrays wedge() {
  // The cube's centre would not do as the inner point: it lies on the incline (y = z), where the
  // dot product is 0 and nothing gets turned.
  Builder b({0.1f, -0.2f, 0.1f});
  b.flat({A, B, C, D});  // bottom
  b.flat({A, E, F, B});  // the incline, rising toward +z
  b.flat({D, C, F, E});  // the back at z = 0.5
  b.flat({A, D, E});
  b.flat({B, F, C});
  return b.take();
}

MeshArrays corner() {
  // Both sloping faces pass through the cube's centre, so the inner point is moved below them.
  Builder b({0.2f, -0.3f, -0.05f});
  b.flat({A, B, C, D});
  b.flat({A, G, B});
  b.flat({B, G, C});
  b.flat({D, C, G});
  b.flat({A, D, G});
  return b.take();
}

}  // namespace

MeshArrays UnitMeshes::make(std::string_view shape) {
  if (shape == "quad") return quad();
  if (shape == "box") return box();
  if (shape == "ball") return ball();
  if (shape == "cyl") return cylinder();
  if (shape == "wedge") return wedge();
  if (shape == "corner") return corner();
  return {};
}

void UnitMeshes::fill(RenderServer* render) {
  // An empty table is filled again even for the same renderer. For a different one the old ids are
  // dropped without being freed, since their renderer may be gone.
  if (meshes_in == render && !meshes.empty()) return;
  meshes.clear();
  meshes_in = render;
  if (!render) return;
  for (std::string_view name : NAMES) {
    MeshId id = render->mesh_create(make(name));
    if (id != MeshId::none) meshes[std::string(name)] = id;
  }
}

void UnitMeshes::clear(RenderServer* render) {
  if (!render || render != meshes_in) return;
  for (auto& [name, id] : meshes) render->mesh_free(id);
  meshes.clear();
  meshes_in = nullptr;
}

MeshId UnitMeshes::of(const std::string& shape) {
  auto it = meshes.find(shape);
  return it == meshes.end() ? MeshId::none : it->second;
}

bool UnitMeshes::is_primitive(std::string_view shape) {
  return std::find(std::begin(NAMES), std::end(NAMES), shape) != std::end(NAMES);
}

}  // namespace kiv
