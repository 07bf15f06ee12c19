/*
 * Turns ground triangles into beds and beds into blade transforms, without any state of its own.
 * `field` sorts the grassy triangles by square, `plant` scatters blades over one square's
 * triangles, `share` says how many of them to draw at a distance, and `blades` builds the tuft
 * mesh that each row places. Random numbers come from a generator seeded by the caller or by a
 * constant, so equal input gives equal grass. The order of the rows matters: any leading part of
 * them must cover the whole bed, because distant beds draw only that part.
 */
#include "world/grass_beds.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kiv {
namespace {

// splitmix64, with uniforms in [0, 1).
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Keeps the top 24 bits, which a float holds exactly. The largest result is (2^24 − 1) / 2^24,
  // so rounding can't produce 1.
  float uniform() { return float(next() >> 40) / float(1u << 24); }
  float between(float a, float b) { return a + (b - a) * uniform(); }
};

// Not normalised: its length is twice the triangle's area, which `plant` uses, and its sign
// follows the winding.
Vec3 face_normal(const GrassTri& t) { return (t.b - t.a).cross(t.c - t.a); }

}  // namespace

BedKey GrassBeds::key_of(float x, float z) {
  // Far-off (or damaged) coordinates stay in range rather than overflowing the key.
  auto square = [](float v) {
    // Floor, not truncation, keeps squares the same size across zero: −1 falls in square −1, while
    // truncation would put it in 0 with +1.
    return int(std::clamp(std::floor(double(v) / SIDE), -1073741824.0, 1073741824.0));
  };
  return {square(x), square(z)};
}

GrassField GrassBeds::field(std::span<const Vec3> positions, std::span<const std::uint32_t> corners,
                            std::span<const std::array<std::uint8_t, 4>> materials, int layer) {
  GrassField out;
  if (layer < 0 || materials.size() < positions.size()) return out;
  for (std::size_t t = 0; t + 2 < corners.size(); t += 3) {
    // The first corner's entry describes the whole triangle: its bytes 0 to 2 are compared with
    // the layer, one for each corner, and give that corner a weight of 1 or 0. The fourth byte is
    // not read.
    const auto& m = materials[corners[t]];
    const Vec3 w{m[0] == layer ? 1.0f : 0.0f, m[1] == layer ? 1.0f : 0.0f, m[2] == layer ? 1.0f : 0.0f};
    if (w.x + w.y + w.z == 0) continue;
    GrassTri tri{positions[corners[t]], positions[corners[t + 1]], positions[corners[t + 2]], w};
    const Vec3 n = face_normal(tri);
    const float len = n.length();
    // The negated test also rejects a NaN length. |n.y| / len is the cosine of the slope, and the
    // absolute value accepts either winding.
    if (!(len > 0) || std::fabs(n.y) < STEEP * len) continue;
    const Vec3 mid = (tri.a + tri.b + tri.c) * (1.0f / 3.0f);
    if (!mid.is_finite()) continue;
    // The whole triangle goes to the square of its centroid, so a large one can carry blades
    // beyond its bed's edge.
    out[key_of(mid.x, mid.z)].push_back(tri);
  }
  return out;
}

std::uint64_t GrassBeds::seed(BedKey key) {
  // The casts through 32 bits stop a negative z from sign-extending into the half that holds x.
  Rng r{(std::uint64_t(std::uint32_t(key.x)) << 32) ^ std::uint64_t(std::uint32_t(key.z)) ^ 0x67726173ULL};
  return r.next();
}

std::vector<float> GrassBeds::plant(std::span<const GrassTri> tris, float density, float length,
                                    std::uint64_t seed) {
  std::vector<float> rows;
  if (tris.empty() || !(density > 0) || !std::isfinite(length)) return rows;
  Rng rng{seed};
  const float blade = 0.95f + length * 2.65f;
  std::vector<float> areas(tris.size());
  double total = 0;
  for (std::size_t k = 0; k < tris.size(); ++k) {
    const float a = face_normal(tris[k]).length() * 0.5f;
    areas[k] = std::isfinite(a) ? a : 0;
    total += areas[k];
  }
  // Thinner, evenly, when the bed asks for more than it may hold.
  if (total * density > double(MOST_BLADES)) density = float(double(MOST_BLADES) / total);
  std::size_t count = 0;
  const Vec3 vertical{0, 1, 0};
  // Eight passes over the bed, each with an eighth of the density, spread early rows over all its
  // triangles. A single pass would fill the triangles in turn, and drawing only the first rows
  // would leave part of the bed bare.
  for (int pass = 0; pass < 8 && count < MOST_BLADES; ++pass) {
    float owed = 0;
    for (std::size_t k = 0; k < tris.size() && count < MOST_BLADES; ++k) {
      const GrassTri& t = tris[k];
      owed += areas[k] * density / 8;
      // The fraction carries over to the next triangle. At 0.3 owed a blade comes up 30% of the
      // time and leaves −0.7, which later triangles work off, so many small triangles still get
      // the right total.
      while (owed > rng.uniform() && count < MOST_BLADES) {
        owed -= 1;
        float u = rng.uniform(), w = rng.uniform();
        // Folds points outside the triangle back in: 0.8 and 0.6 become 0.2 and 0.4.
        if (u + w > 1) u = 1 - u, w = 1 - w;
        const Vec3 at = t.a + (t.b - t.a) * u + (t.c - t.a) * w;
        const float g = t.w.x * (1 - u - w) + t.w.y * u + t.w.z * w;
        // The random threshold makes a ragged border where grass meets another layer: a weight of
        // 0.6 passes about 55% of the time. Rejected blades are not made up for, so the border is
        // thinner too.
        if (g < rng.between(0.48f, 0.7f)) continue;
        // Blades near the border are shorter: a weight of 0.65 gives half height, 0.5 the minimum
        // of 0.28.
        const float edge = std::clamp((g - 0.44f) / 0.42f, 0.28f, 1.0f);
        const float height = blade * rng.between(0.65f, 1.25f) * edge;
        const float heading = rng.uniform() * 2 * std::numbers::pi_v<float>;
        Vec3 n = face_normal(t).normalized();
        if (n.y < 0) n = n * -1.0f;
        // Grows halfway between the ground's normal and the vertical. With the normal turned
        // upwards first, the sum can't cancel to zero.
        const Vec3 up = (n + vertical).normalized() * height;
        const Vec3 d{std::cos(heading), 0, std::sin(heading)};
        Vec3 x = d - n * d.dot(n);
        if (x.length() < 1e-6f) x = Vec3{1, 0, 0};
        x = x.normalized();
        const Vec3 side = x.cross(n);
        const Vec3 p = at - Vec3{0, 0.05f, 0};
        const float row[FLOATS] = {x.x, up.x, side.x, p.x, x.y, up.y, side.y, p.y,
                                   x.z, up.z, side.z, p.z, 0,   0,    0,      0};
        rows.insert(rows.end(), row, row + FLOATS);
        ++count;
      }
    }
  }
  // A blade's rank in the draw order, from 0 to just below 1: four blades get 0, 0.25, 0.5 and
  // 0.75.
  for (std::size_t k = 0; k < count; ++k) rows[k * FLOATS + 12] = float(k) / float(count);
  return rows;
}

float GrassBeds::share(float d, int tier) {
  const float far = FAR[std::size_t(std::clamp(tier, 0, 9))];
  // A negative distance, as for a bed around the eye, clamps to the full share; at and beyond
  // `far` 0.14 remains.
  const float q = 1 - std::clamp(d / far, 0.0f, 1.0f);
  return 0.14f + 0.86f * q * q;
}

MeshArrays GrassBeds::blades(bool bent) {
  MeshArrays m;
  // The random draws do not depend on `bent`, so both meshes have the same five blades and a bed
  // can switch between them without its tufts changing place or size.
  Rng rng{7};
  const Vec3 upv{0, 1, 0};
  for (int k = 0; k < 5; ++k) {
    // Each blade strays by at most 0.7 of its 72° sector, which leaves at least 21.6° between
    // neighbours.
    const float a = 2 * std::numbers::pi_v<float> * (float(k) + 0.7f * rng.uniform()) / 5;
    const Vec3 o{std::cos(a), 0, std::sin(a)};
    const float turn = rng.between(-0.6f, 0.6f);
    // A quarter turn about the vertical, then the random angle.
    const float b = a + std::numbers::pi_v<float> / 2 + turn;
    const Vec3 side{std::cos(b), 0, std::sin(b)};
    const Vec3 foot = o * rng.between(0.03f, 0.36f);
    const float h = rng.between(0.55f, 1.05f);
    const float l = rng.between(0.18f, 0.68f);
    const Vec3 normal = (o * 0.45f + upv).normalized();
    const auto first = std::uint32_t(m.positions.size());
    auto vertex = [&](float y, float s) {
      // The lean grows with the square of y, so half way up it is a quarter of the tip's, while
      // the width narrows evenly.
      m.positions.push_back(foot + o * (l * y * y) + upv * (h * y) + side * (s * 0.056f * (1 - 0.55f * y)));
      m.normals.push_back(normal);
      m.uvs.push_back({s, y * h});
    };
    vertex(0, -1);
    vertex(0, 1);
    if (bent) {
      vertex(0.5f, -1);
      vertex(0.5f, 1);
    }
    m.positions.push_back(foot + o * l + upv * h);
    m.normals.push_back(normal);
    m.uvs.push_back({0, h});
    if (bent) {
      // Two triangles for the lower half and one for the tip, five vertices in all; the plain
      // blade is a single triangle of three.
      for (std::uint32_t i : {0u, 1u, 2u, 2u, 1u, 3u, 2u, 3u, 4u}) m.indices.push_back(first + i);
    } else {
      for (std::uint32_t i : {0u, 1u, 2u}) m.indices.push_back(first + i);
    }
  }
  return m;
}

}  // namespace kiv
