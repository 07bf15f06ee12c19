/*
 * Turns terrain vertices into a picture of the sea floor. `grid` spans the rectangle of sea
 * squares, fills it with DEEP and raises each cell to its highest vertex; `image` then packs the
 * heights through `half`. Nothing is shared between calls, so the work depends on the arguments
 * alone.
 */
#include "world/shore.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>
#include <utility>

#include "bytes.h"
#include "platform/log.h"

namespace kiv {

std::optional<ShoreGrid> Shore::grid(const MapHead& head, std::string_view bin,
                                     const std::vector<LandEntry>& land, const std::vector<LandEntry>& sea) {
  if (sea.empty()) return std::nullopt;
  std::set<std::pair<int, int>> wet;
  int sx0 = sea.front().x, sx1 = sx0, sz0 = sea.front().z, sz1 = sz0;
  for (const LandEntry& e : sea) {
    wet.emplace(e.x, e.z);
    sx0 = std::min(sx0, e.x), sx1 = std::max(sx1, e.x);
    sz0 = std::min(sz0, e.z), sz1 = std::max(sz1, e.z);
  }
  // 256 / 8 gives 32 texels per square, so squares −2 to 5 make 8 × 32 = 256 texels. The sums are
  // 64-bit so that far-apart squares cannot overflow before the size test.
  const std::int64_t per = SQUARE / std::int64_t(CELL);
  const std::int64_t w = (std::int64_t(sx1) - sx0 + 1) * per, h = (std::int64_t(sz1) - sz0 + 1) * per;
  if (w > MOST_SIDE || h > MOST_SIDE) {
    log::error("MAP the sea spans " + std::to_string(w) + " × " + std::to_string(h) +
               " sea-floor cells, more than " + std::to_string(MOST_SIDE) + " on a side; no sea floor");
    return std::nullopt;
  }
  ShoreGrid g;
  g.width = int(w);
  g.height = int(h);
  g.x0 = float(SQUARE) * float(sx0);
  g.z0 = float(SQUARE) * float(sz0);
  g.heights.assign(std::size_t(w * h), DEEP);
  g.place = {g.x0, g.z0, 1.0f / float(SQUARE * (sx1 - sx0 + 1)), 1.0f / float(SQUARE * (sz1 - sz0 + 1))};

  auto lp = head.dir.find("lp");
  if (lp == head.dir.end()) return g;
  const MapSection s = lp->second;
  // `len` counts four-byte floats, not bytes. A missing or overlong section still yields a grid,
  // with DEEP in every cell.
  if (s.off > bin.size() || s.len > (bin.size() - s.off) / 4) return g;
  const auto* base = reinterpret_cast<const std::uint8_t*>(bin.data()) + s.off;
  for (const LandEntry& e : land) {
    if (!wet.count({e.x, e.z})) continue;
    // The first test keeps the subtraction in the second from going below zero. With 30 floats, an
    // entry of 4 vertices may start at vertex (30 − 12) / 3 = 6 at the latest.
    if (e.vertices > s.len / 3 || e.first_vertex > (s.len - e.vertices * 3) / 3) {
      log::warning("MAP a terrain chunk's vertices run past section \"lp\"; the sea floor skips it");
      continue;
    }
    const std::uint8_t* p = base + e.first_vertex * 12;
    for (std::uint64_t v = 0; v < e.vertices; ++v, p += 12) {
      const float x = Bytes::f32(p), y = Bytes::f32(p + 4), z = Bytes::f32(p + 8);
      if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) continue;
      // A vertex on the far edge belongs to the last cell: with `x0` 0 and 32 columns, x = 256
      // gives 32 and is clamped to 31.
      const int col = int(std::clamp<double>(std::trunc((double(x) - g.x0) / CELL), 0, g.width - 1));
      const int row = int(std::clamp<double>(std::trunc((double(z) - g.z0) / CELL), 0, g.height - 1));
      float& cell = g.heights[std::size_t(row) * std::size_t(g.width) + std::size_t(col)];
      cell = std::max(cell, y);
    }
  }
  return g;
}

std::uint16_t Shore::half(float v) {
  const std::uint32_t f = std::bit_cast<std::uint32_t>(v);
  const std::uint32_t sign = (f >> 16) & 0x8000u;
  const std::uint32_t exp = (f >> 23) & 0xFFu;
  std::uint32_t man = f & 0x7FFFFFu;
  if (exp == 0xFF) return std::uint16_t(sign | 0x7C00u | (man ? 0x200u : 0));
  const int e = int(exp) - 127 + 15;
  if (e >= 31) return std::uint16_t(sign | 0x7C00u);
  if (e <= 0) {
    // Below 2^-25 even rounding cannot reach the smallest half, so only the sign is left.
    if (e < -10) return std::uint16_t(sign);
    man |= 0x800000u;
    const int shift = 14 - e;
    std::uint32_t h = man >> shift;
    const std::uint32_t rest = man & ((1u << shift) - 1), halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (h & 1))) ++h;
    return std::uint16_t(sign | h);
  }
  std::uint32_t h = (std::uint32_t(e) << 10) | (man >> 13);
  const std::uint32_t rest = man & 0x1FFFu;
  // A carry may run into the exponent, which is the right result: 65520 gives 0x7BFF with an exact
  // tie, and rounds up to 0x7C00, infinity.
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1))) ++h;
  return std::uint16_t(sign | h);
}

TextureData Shore::image(const ShoreGrid& g) {
  TextureData t;
  t.format = TextureFormat::r16f;
  t.width = g.width;
  t.height = g.height;
  t.srgb = false;
  t.repeat = false;
  std::vector<std::uint8_t> bytes(g.heights.size() * 2);
  for (std::size_t k = 0; k < g.heights.size(); ++k) {
    const std::uint16_t h = half(g.heights[k]);
    // Low byte first: −500 becomes 0xDFD0 and is stored as D0, DF.
    bytes[2 * k] = std::uint8_t(h);
    bytes[2 * k + 1] = std::uint8_t(h >> 8);
  }
  t.levels.push_back(std::move(bytes));
  return t;
}

}  // namespace kiv
