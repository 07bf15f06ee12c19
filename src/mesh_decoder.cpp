/*
 * Turns the bytes of a mesh into arrays ready to draw, with coarser index lists for distant views.
 * `decode` proves the size before it copies and each index before it is used as a subscript, then
 * repairs vertices and normals, reverses the winding and last builds the levels. That order
 * matters: the normals are computed from the file's winding, and the levels inherit the reversed
 * one. `simplify` supplies the levels unless the batcher's twig lists already gave some.
 */
#include "mesh_decoder.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "native/kiv_batch.h"
#include "platform/log.h"

namespace kiv {

namespace {

static_assert(sizeof(Vec3) == 3 * sizeof(float), "positions are handed to the simplifier packed");

// The target halves at each level, so the eighth asks for 1/256 of the indices.
constexpr int kMostLevels = 8;

// Copies instead of casting the pointer, as the offset may be unaligned. The caller must have
// checked that four bytes remain at `at`.
std::uint32_t u32_at(std::string_view b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

std::optional<MeshArrays> refuse(const std::string& why) {
  log::warning("mesh refused: " + why);
  return std::nullopt;
}

}  // namespace

// Each level is simplified from the full list, not from the level before, so its error is measured
// against the original mesh.
std::vector<MeshDecoder::Level> MeshDecoder::simplify(const std::vector<Vec3>& positions,
                                                      const std::vector<std::uint32_t>& indices) {
  std::vector<Level> out;
  if (indices.size() < 6 || positions.empty()) return out;
  // The simplifier reports its error relative to the mesh's extent; this factor turns it into mesh
  // units.
  const float scale = meshopt_simplifyScale(&positions[0].x, positions.size(), sizeof(Vec3));
  std::size_t last = indices.size();
  std::size_t target = indices.size() / 2;
  for (int level = 0; level < kMostLevels && target >= 3; ++level, target /= 2) {
    Level l;
    l.indices.resize(indices.size());
    float error = 0;
    // The target is rounded down to whole triangles: 6000 indices ask for 3000, 1500, 750, 375,
    // then 186 from 187. With no effective error limit, only the count and the mesh's shape stop
    // it.
    const std::size_t n =
        meshopt_simplify(l.indices.data(), indices.data(), indices.size(), &positions[0].x, positions.size(),
                         sizeof(Vec3), target / 3 * 3, std::numeric_limits<float>::max(), 0, &error);
    if (n < 3 || n >= last) break;  // the simplifier cannot go coarser
    l.indices.resize(n);
    l.size = error * scale;
    last = n;
    out.push_back(std::move(l));
  }
  return out;
}

std::optional<MeshArrays> MeshDecoder::decode(std::string_view bytes, bool forest, double world_tall) {
  if (bytes.size() < 8) return refuse("shorter than its counts (" + std::to_string(bytes.size()) + " bytes)");
  const std::uint64_t v = u32_at(bytes, 0);
  const std::uint64_t i = u32_at(bytes, 4);
  // 64-bit arithmetic: u32 counts cannot overflow it.
  const std::uint64_t need = 8 + 32 * v + 4 * i;
  // Three vertices and three indices need 8 + 96 + 12 = 116 bytes. Checking before the resizes
  // keeps huge counts in a short file from allocating memory.
  if (bytes.size() < need)
    return refuse(std::to_string(bytes.size()) + " bytes where the counts need " + std::to_string(need));
  if (i % 3 != 0) return refuse("index count " + std::to_string(i) + " is not whole triangles");

  MeshArrays m;
  m.positions.resize(v);
  m.normals.resize(v);
  m.uvs.resize(v);
  const char* p = bytes.data() + 8;
  for (std::uint64_t k = 0; k < v; ++k, p += 32) {
    float f[8];
    std::memcpy(f, p, sizeof f);
    m.positions[k] = {f[0], f[1], f[2]};
    m.normals[k] = {f[3], f[4], f[5]};
    m.uvs[k] = {f[6], f[7]};
  }
  m.indices.resize(i);
  for (std::uint64_t k = 0; k < i; ++k, p += 4) {
    std::int32_t x;
    std::memcpy(&x, p, 4);
    // Without vertices every index fails here, so a mesh that has indices also has a vertex to
    // anchor on.
    if (x < 0 || static_cast<std::uint64_t>(x) >= v)
      return refuse("index " + std::to_string(x) + " out of range of " + std::to_string(v) + " vertices");
    m.indices[k] = static_cast<std::uint32_t>(x);
  }

  if (i > 0) {
    // Broken and unused vertices sit on the first index's vertex, so they cannot widen bounds.
    const std::uint32_t first = m.indices[0];
    const Vec3 anchor = finite(m.positions[first]) ? m.positions[first] : Vec3{};
    std::vector<bool> named(v, false);
    for (std::uint32_t x : m.indices) named[x] = true;
    for (std::uint64_t k = 0; k < v; ++k) {
      if (!finite(m.positions[k])) {
        m.positions[k] = anchor;
        m.normals[k] = {0, 1, 0};
        m.uvs[k] = {0, 0};
      } else if (!named[k]) {
        m.positions[k] = anchor;
      }
    }
  }

  std::size_t zero = 0;
  for (const Vec3& n : m.normals)
    if (n.x == 0 && n.y == 0 && n.z == 0) ++zero;
  // Normals are rebuilt only when more than half are zero: 3 of 4 triggers it, 2 of 4 does not.
  if (zero * 2 > m.normals.size()) {
    std::fill(m.normals.begin(), m.normals.end(), Vec3{});
    for (std::size_t k = 0; k + 2 < m.indices.size(); k += 3) {
      const Vec3 a = m.positions[m.indices[k]];
      const Vec3 b = m.positions[m.indices[k + 1]];
      const Vec3 c = m.positions[m.indices[k + 2]];
      // The product is left unnormalised: its length is twice the triangle's area, so larger faces
      // weigh more in a shared vertex's normal.
      const Vec3 face = cross(b - a, c - a);
      for (int j = 0; j < 3; ++j) {
        Vec3& n = m.normals[m.indices[k + j]];
        n = n + face;
      }
    }
    for (Vec3& n : m.normals) {
      const float l = n.length();
      // A zero sum, as at a vertex no triangle uses, stays zero instead of being divided by zero.
      if (l > 0 && std::isfinite(l)) n = {n.x / l, n.y / l, n.z / l};
    }
  }

  for (std::size_t k = 0; k + 2 < m.indices.size(); k += 3) std::swap(m.indices[k + 1], m.indices[k + 2]);

  const std::size_t count = m.indices.size();
  auto usable = [count](const Level& l) { return l.indices.size() >= 3 && l.indices.size() < count; };
  if (forest && count > FOREST_LEAST) {
    float low = std::numeric_limits<float>::max(), high = std::numeric_limits<float>::lowest();
    for (const Vec3& q : m.positions) {
      low = std::min(low, q.y);
      high = std::max(high, q.y);
    }
    // The floor keeps a flat mesh from dividing by zero below.
    const double tall = std::max(0.001, static_cast<double>(high - low));
    double scale = 1.0;
    // A `world_tall` of -2 gives scale 2; 10 on a mesh 4 tall gives 2.5; 0 leaves 1.
    if (world_tall < 0)
      scale = std::clamp(-world_tall, 0.001, 100.0);
    else if (world_tall > 0)
      scale = std::clamp(world_tall / tall, 0.001, 100.0);
    const double r = tall * scale;
    // The batcher's own twig levels first; the simplifier where they give none.
    if (const KivBatch* batch = KivBatch::crunch()) {
      std::vector<float> flat;
      flat.reserve(m.positions.size() * 3);
      for (const Vec3& q : m.positions) flat.insert(flat.end(), {q.x, q.y, q.z});
      static constexpr float kRatios[] = {0.58f, 0.32f, 0.16f};
      // The least values rule for small meshes: a drawn height of 10 gives 0.11, 0.24 and 0.46,
      // while 100 gives 0.26, 0.56 and 1.1.
      static constexpr double kLeast[] = {0.11, 0.24, 0.46}, kPerTall[] = {0.0026, 0.0056, 0.011};
      if (auto lists = batch->twig_lods(flat, m.indices, kRatios))
        for (std::size_t k = 0; k < std::min<std::size_t>(3, lists->size()); ++k) {
          std::vector<std::uint32_t>& list = (*lists)[k];
          // A skipped list does not shift the others; each keeps the threshold of its own
          // position.
          if (list.size() < 3 || list.size() >= count) continue;
          m.lods.push_back({static_cast<float>(std::max(kLeast[k], kPerTall[k] * r)), std::move(list)});
        }
    }
    if (!m.lods.empty()) return m;
    const std::vector<Level> levels = simplify(m.positions, m.indices);
    // When even the first level's error exceeds a tenth of the height, thresholds come from the
    // drawn height instead of the error, and levels with a tenth of the indices or fewer are
    // dropped.
    const bool leaves = !levels.empty() && levels[0].size > tall / 10;
    for (std::size_t k = 0; k < levels.size(); ++k) {
      const Level& l = levels[k];
      if (!usable(l) || (leaves && l.indices.size() * 10 <= count)) continue;
      // With `leaves` and a drawn height of 100 the thresholds run 0.3, 0.75, 1.875. Otherwise the
      // error is scaled from mesh units to drawn size.
      const double threshold =
          leaves ? std::max(0.11, 0.003 * r) * std::pow(2.5, static_cast<double>(k)) : l.size * scale;
      m.lods.push_back({static_cast<float>(threshold), l.indices});
    }
  } else if (count >= DETAILED) {
    // The error stays in mesh units here; `world_tall` plays no part.
    for (const Level& l : simplify(m.positions, m.indices))
      if (usable(l)) m.lods.push_back({l.size, l.indices});
  }
  return m;
}

}  // namespace kiv
