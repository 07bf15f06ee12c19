/*
 * Turns a flat run of coordinates into build indices: `of` tries the native batcher and checks its
 * answer entry by entry, and otherwise falls through to the stable sort in `plain`.
 */
#include "scene/park_order.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "native/kiv_batch.h"

namespace kiv {

std::vector<std::int32_t> ParkOrder::plain(std::span<const float> positions, Vec3 eye) {
  const std::size_t n = positions.size() / 3;
  // Doubles keep the squares of large float coordinates from overflowing. NaN becomes infinity
  // because a NaN key would break the strict ordering the sort needs.
  auto key = [&](std::int32_t i) {
    const float* p = positions.data() + 3 * std::size_t(i);
    const double dx = double(p[0]) - eye.x, dy = double(p[1]) - eye.y, dz = double(p[2]) - eye.z;
    const double d = dx * dx + dy * dy + dz * dz;
    return std::isfinite(d) ? d : std::numeric_limits<double>::infinity();
  };
  std::vector<std::int32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::int32_t a, std::int32_t b) { return key(a) > key(b); });
  return order;
}

std::vector<std::int32_t> ParkOrder::of(std::span<const float> positions, Vec3 eye, const KivBatch* native) {
  const std::size_t n = positions.size() / 3;
  if (native && n > NATIVE_FROM) {
    std::vector<std::int32_t> ids(n);
    std::iota(ids.begin(), ids.end(), 0);
    if (auto got = native->nearest(ids, positions.first(3 * n), eye); got && got->size() == n) {
      // The right length, indices in range and no repeats together prove a permutation: 17
      // distinct values within 0 … 16 leave none out.
      std::vector<bool> seen(n, false);
      bool whole = true;
      for (std::int32_t i : *got) {
        if (i < 0 || std::size_t(i) >= n || seen[std::size_t(i)]) {
          whole = false;
          break;
        }
        seen[std::size_t(i)] = true;
      }
      if (whole) return std::move(*got);
    }
  }
  return plain(positions, eye);
}

}  // namespace kiv
