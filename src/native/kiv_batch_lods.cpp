// The batcher's mesh work: levels of detail for terrain chunks and much-drawn meshes, and the
// farthest-first order of parked parts.
#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "native/kiv_batch.h"

namespace kiv {
namespace {

using Levels = std::vector<std::vector<std::uint32_t>>;

bool finite_all(std::span<const float> v) {
  return std::all_of(v.begin(), v.end(), [](float f) { return std::isfinite(f); });
}

// Squared distance to the eye; positions that are not finite count as farthest, so that the
// order stays a strict one whatever the input.
double far_key(const float* p, Vec3 eye) {
  const double dx = double(p[0]) - eye.x, dy = double(p[1]) - eye.y, dz = double(p[2]) - eye.z;
  const double d = dx * dx + dy * dy + dz * dz;
  return std::isfinite(d) ? d : std::numeric_limits<double>::infinity();
}

// The ground layers a vertex blends (material bytes 0 to 2).
std::uint32_t layers_of(std::span<const std::uint8_t> materials, std::uint32_t v) {
  const std::uint8_t* m = materials.data() + 4 * std::size_t(v);
  return std::uint32_t(m[0]) | std::uint32_t(m[1]) << 8 | std::uint32_t(m[2]) << 16;
}

}  // namespace

std::optional<Levels> KivBatch::land_lods(std::span<const float> positions,
                                          std::span<const std::int32_t> corners,
                                          std::span<const std::uint8_t> materials,
                                          std::span<const float> errors) const {
  const std::size_t vertices = positions.size() / 3;
  if (positions.size() % 3 != 0 || corners.size() % 3 != 0 || materials.size() < 4 * vertices ||
      !finite_all(positions) || !finite_all(errors))
    return std::nullopt;
  for (std::int32_t c : corners)
    if (c < 0 || std::size_t(c) >= vertices) return std::nullopt;
  Levels out;
  if (corners.size() < 6) return out;

  // Each triangle belongs to the lowest layer set among its corners. A vertex shared by
  // triangles of different sets is split into one copy per set: the copies make a seam there,
  // which the simplifier keeps in place, so material borders survive every level.
  //
  // The triangles that touch an open edge (the chunk's outer edge, a material seam) then get
  // copies of their own as well, so they stay as they are. Otherwise the simplifier may fold an
  // inner vertex onto the locked edge and leave a near-flat sliver standing along it, which the
  // rasteriser drops where a coarse level meets its finer neighbour: pinholes along the seam.
  std::vector<std::uint32_t> split(corners.begin(), corners.end());
  std::vector<std::uint32_t> original(vertices);  // split vertex -> vertex of the chunk
  for (std::uint32_t v = 0; v < vertices; ++v) original[v] = v;
  std::vector<float> split_positions(positions.begin(), positions.end());
  // Gives every corner the copy of its vertex that its triangle's key names.
  auto resplit = [&](const std::vector<std::uint32_t>& keys) {
    std::vector<std::uint32_t> out(split.size()), from;
    std::vector<float> at_positions;
    from.reserve(original.size());
    at_positions.reserve(split_positions.size());
    std::unordered_map<std::uint64_t, std::uint32_t> made;
    made.reserve(original.size() * 2);
    for (std::size_t t = 0; t < split.size(); t += 3)
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint32_t v = split[t + k];
        auto [at, fresh] = made.try_emplace(std::uint64_t(v) << 32 | keys[t / 3], std::uint32_t(from.size()));
        if (fresh) {
          from.push_back(original[v]);
          at_positions.insert(at_positions.end(), split_positions.begin() + 3 * std::ptrdiff_t(v),
                              split_positions.begin() + 3 * std::ptrdiff_t(v) + 3);
        }
        out[t + k] = at->second;
      }
    split = std::move(out);
    original = std::move(from);
    split_positions = std::move(at_positions);
  };
  std::vector<std::uint32_t> keys(split.size() / 3);
  for (std::size_t t = 0; t < split.size(); t += 3) {
    std::uint32_t set = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t k = 0; k < 3; ++k) set = std::min(set, layers_of(materials, split[t + k]));
    keys[t / 3] = set;
  }
  resplit(keys);
  {
    auto edge = [](std::uint32_t a, std::uint32_t b) { return std::uint64_t(std::min(a, b)) << 32 | std::max(a, b); };
    std::unordered_map<std::uint64_t, int> uses;
    uses.reserve(split.size());
    for (std::size_t t = 0; t < split.size(); t += 3)
      for (std::size_t k = 0; k < 3; ++k) ++uses[edge(split[t + k], split[t + (k + 1) % 3])];
    std::vector<char> open(original.size(), 0);
    for (std::size_t t = 0; t < split.size(); t += 3)
      for (std::size_t k = 0; k < 3; ++k)
        if (uses[edge(split[t + k], split[t + (k + 1) % 3])] == 1) open[split[t + k]] = open[split[t + (k + 1) % 3]] = 1;
    for (std::size_t t = 0; t < split.size(); t += 3)
      keys[t / 3] = open[split[t]] || open[split[t + 1]] || open[split[t + 2]] ? 1 : 0;
  }
  resplit(keys);

  std::vector<std::uint32_t> level(split.size());
  std::size_t last = split.size();
  for (float error : errors) {
    const std::size_t n = meshopt_simplify(
        level.data(), split.data(), split.size(), split_positions.data(), original.size(), 3 * sizeof(float),
        0, std::max(error, 0.0f) / 1000.0f, meshopt_SimplifyLockBorder, nullptr);
    if (n < 3 || n >= last) break;
    last = n;
    std::vector<std::uint32_t> corners_out(n);
    for (std::size_t k = 0; k < n; ++k) corners_out[k] = original[level[k]];
    out.push_back(std::move(corners_out));
  }
  return out;
}

std::optional<Levels> KivBatch::twig_lods(std::span<const float> positions,
                                          std::span<const std::uint32_t> corners,
                                          std::span<const float> ratios) const {
  const std::size_t vertices = positions.size() / 3;
  if (positions.size() % 3 != 0 || corners.size() % 3 != 0 || !finite_all(positions) || !finite_all(ratios))
    return std::nullopt;
  for (std::uint32_t c : corners)
    if (c >= vertices) return std::nullopt;
  Levels out;
  if (corners.size() < 6) return out;

  std::vector<std::uint32_t> level(corners.size());
  std::size_t last = corners.size();
  for (float ratio : ratios) {
    const std::size_t target = std::size_t(std::clamp(ratio, 0.0f, 1.0f) * float(corners.size() / 3)) * 3;
    std::size_t n =
        meshopt_simplify(level.data(), corners.data(), corners.size(), positions.data(), vertices,
                         3 * sizeof(float), target, std::numeric_limits<float>::max(), 0, nullptr);
    // Cards on shared stems stop the careful simplifier well above its target.
    if (n > target + target / 2)
      n = meshopt_simplifySloppy(level.data(), corners.data(), corners.size(), positions.data(), vertices,
                                 3 * sizeof(float), target, std::numeric_limits<float>::max(), nullptr);
    if (n < 3 || n >= last) break;
    last = n;
    out.emplace_back(level.begin(), level.begin() + std::ptrdiff_t(n));
  }
  return out;
}

std::optional<std::vector<std::int32_t>> KivBatch::nearest(std::span<const std::int32_t> ids,
                                                           std::span<const float> positions, Vec3 eye) const {
  if (positions.size() != 3 * ids.size()) return std::nullopt;
  struct Keyed {
    double key;
    std::uint32_t at;
  };
  std::vector<Keyed> keyed(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i)
    keyed[i] = {far_key(positions.data() + 3 * i, eye), std::uint32_t(i)};
  std::sort(keyed.begin(), keyed.end(),
            [](const Keyed& a, const Keyed& b) { return a.key > b.key || (a.key == b.key && a.at < b.at); });
  std::vector<std::int32_t> out(ids.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) out[i] = ids[keyed[i].at];
  return out;
}

}  // namespace kiv
