#pragma once
// The sky-openness record of a map whose solid boxes are [x0, y0, z0, x1, y1, z1], as the sample
// town's head carries it: chunks of 64 units over x and z from -512 to 512 and y from 0 to 128,
// open sky (255) above every box, 0 inside one and a dim 40 under one, deflated (raw, without a
// zlib wrapper) and in base64. Header only, like the town; the same boxes give the same bytes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <zlib.h>
// zlib may define FAR, a name the client's content layer uses.
#ifdef FAR
#undef FAR
#endif

namespace kiv::testserver {

inline std::string sky_base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                            std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 | std::uint8_t(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Raw deflate (no zlib wrapper), as the client inflates either.
inline std::string sky_deflated(const std::string& data) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&zs, uLong(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = uInt(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string();
}

inline nlohmann::json sky_record(const std::vector<std::array<float, 6>>& solids) {
  constexpr int kChunks = 8;  // -8 .. 7 along x and z
  constexpr int kLayers = 2;  // y from 0 to 128
  constexpr int kVoxels = 16, kChunkBytes = 4096;
  constexpr int kSpan = 2 * kChunks * kVoxels, kTall = kLayers * kVoxels;  // voxels
  // Openness by voxel over the whole area: solid 0, under a solid 40, else open.
  std::vector<std::uint8_t> grid(std::size_t(kSpan) * kSpan * kTall, 255);
  auto at = [&](int x, int y, int z) -> std::uint8_t& {
    return grid[(std::size_t(y) * kSpan + z) * kSpan + x];
  };
  const float from = -float(kChunks * 64);
  for (const auto& b : solids) {
    const int x0 = std::max(0, int(std::floor((b[0] - from) / 4))), x1 = std::min(kSpan - 1, int(std::floor((b[3] - from) / 4)));
    const int z0 = std::max(0, int(std::floor((b[2] - from) / 4))), z1 = std::min(kSpan - 1, int(std::floor((b[5] - from) / 4)));
    const int y0 = std::max(0, int(std::floor(b[1] / 4))), y1 = std::min(kTall - 1, int(std::floor(b[4] / 4)));
    for (int x = x0; x <= x1; ++x)
      for (int z = z0; z <= z1; ++z) {
        for (int y = 0; y < y0; ++y) at(x, y, z) = std::min<std::uint8_t>(at(x, y, z), 40);
        for (int y = y0; y <= y1; ++y) at(x, y, z) = 0;
      }
  }
  std::string bytes;
  nlohmann::json where = nlohmann::json::array();
  for (int cy = 0; cy < kLayers; ++cy)
    for (int cz = -kChunks; cz < kChunks; ++cz)
      for (int cx = -kChunks; cx < kChunks; ++cx) {
        std::string chunk(kChunkBytes, '\0');
        for (int y = 0; y < 16; ++y)
          for (int z = 0; z < 16; ++z)
            for (int x = 0; x < 16; ++x)
              chunk[std::size_t((y * 16 + z) * 16 + x)] =
                  char(at((cx + kChunks) * 16 + x, cy * 16 + y, (cz + kChunks) * 16 + z));
        bytes += chunk;
        for (int v : {cx, cy, cz}) where.push_back(v);
      }
  return {{"z", sky_base64(sky_deflated(bytes))}, {"bytes", bytes.size()}, {"at", std::move(where)}};
}

}  // namespace kiv::testserver
