#include "looks_files.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "platform/image.h"

namespace kiv::testserver {
namespace {

constexpr std::string_view kReal[] = {
    "Asphalt",  "Basalt",      "Brick",      "Cardboard",  "Carpet",    "CeramicTiles", "ClayRoofTiles",
    "Cobblestone", "Concrete", "CorrodedMetal", "CrackedLava", "DiamondPlate", "Fabric", "Foil",
    "Glacier",  "Granite",     "Grass",      "Ground",     "Ice",       "LeafyGrass",   "Leather",
    "Limestone", "Marble",     "Metal",      "Mud",        "Pavement",  "Pebble",       "Plaster",
    "Rock",     "RoofShingles", "Rubber",    "Salt",       "Sand",      "Sandstone",    "Slate",
    "Snow",     "Wood",        "WoodPlanks"};
constexpr std::string_view kOld[] = {"Brick",  "Cobblestone", "Concrete", "CorrodedMetal", "DiamondPlate", "Fabric",
                                     "Foil",   "Granite",     "Grass",    "Ice",           "Marble",       "Metal",
                                     "Pebble", "Sand",        "Slate",    "Wood",          "WoodPlanks"};
constexpr int kSide = 64;

std::uint32_t hash(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ std::uint8_t(c)) * 16777619u;
  return h;
}

// A small seamless grain: sums of whole-period waves, so the picture tiles without a seam.
float grain(int x, int y, std::uint32_t seed) {
  const float t = 6.2831853f / kSide;
  float v = 0;
  for (int k = 0; k < 3; ++k) {
    const int fx = 1 + int((seed >> (4 * k)) % 5), fy = 1 + int((seed >> (4 * k + 2)) % 5);
    v += std::sin(t * float(fx * x + fy * y) + float(k)) / float(k + 1);
  }
  return v / 1.84f;  // about -1 .. 1
}

std::string png(const Image& image) {
  const auto bytes = ImageCodec::encode_png(image);
  return {bytes.begin(), bytes.end()};
}

std::string colour_picture(std::string_view file) {
  const std::uint32_t h = hash(file);
  // A light grey with a faint hue of its own: the part's colour tints it.
  const float r = 0.78f + float(h & 0xff) / 255 * 0.1f - 0.05f, g = 0.78f + float((h >> 8) & 0xff) / 255 * 0.1f - 0.05f,
              b = 0.78f + float((h >> 16) & 0xff) / 255 * 0.1f - 0.05f;
  Image image{kSide, kSide, 4, std::vector<std::uint8_t>(std::size_t(kSide) * kSide * 4)};
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const float k = 1 + 0.18f * grain(x, y, h);
      std::uint8_t* p = &image.pixels[(std::size_t(y) * kSide + x) * 4];
      p[0] = std::uint8_t(std::clamp(r * k, 0.0f, 1.0f) * 255);
      p[1] = std::uint8_t(std::clamp(g * k, 0.0f, 1.0f) * 255);
      p[2] = std::uint8_t(std::clamp(b * k, 0.0f, 1.0f) * 255);
      p[3] = 255;
    }
  return png(image);
}

std::string normal_picture(std::string_view file) {
  const std::uint32_t h = hash(file) * 2654435761u;
  Image image{kSide, kSide, 4, std::vector<std::uint8_t>(std::size_t(kSide) * kSide * 4)};
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const float dx = 0.25f * grain(x, y, h), dy = 0.25f * grain(y, x, h >> 3);
      const float dz = std::sqrt(std::max(0.0f, 1 - dx * dx - dy * dy));
      std::uint8_t* p = &image.pixels[(std::size_t(y) * kSide + x) * 4];
      p[0] = std::uint8_t((dx * 0.5f + 0.5f) * 255);
      p[1] = std::uint8_t((dy * 0.5f + 0.5f) * 255);
      p[2] = std::uint8_t((dz * 0.5f + 0.5f) * 255);
      p[3] = 255;
    }
  return png(image);
}

// A sky face: blue overhead fading to a pale horizon on the side faces, darker below.
std::string sky_picture(std::string_view face) {
  Image image{kSide, kSide, 4, std::vector<std::uint8_t>(std::size_t(kSide) * kSide * 4)};
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      float up = face == "up" ? 1.0f : face == "dn" ? -1.0f : 1 - 2 * float(y) / float(kSide - 1);
      const float t = std::clamp(up, -1.0f, 1.0f);
      float r = 0.72f - 0.4f * std::max(t, 0.0f), g = 0.8f - 0.25f * std::max(t, 0.0f), b = 0.9f;
      if (t < 0) r = g = b = 0.55f + 0.2f * t;
      std::uint8_t* p = &image.pixels[(std::size_t(y) * kSide + x) * 4];
      p[0] = std::uint8_t(r * 255);
      p[1] = std::uint8_t(g * 255);
      p[2] = std::uint8_t(b * 255);
      p[3] = 255;
    }
  return png(image);
}

std::string base64(const std::string& bytes) {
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
std::string deflated(const std::string& data) {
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

}  // namespace

std::vector<std::pair<std::string, std::string>> LooksFiles::pictures() {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view name : kReal) {
    const bool old = std::find(std::begin(kOld), std::end(kOld), name) != std::end(kOld);
    const std::string file = (old ? "old_" : "") + std::string(name);
    out.emplace_back("material/" + file + "_c", colour_picture(file));
    out.emplace_back("material/" + file + "_n", normal_picture(file));
  }
  for (std::string_view face : {"ft", "bk", "lf", "rt", "up", "dn"})
    out.emplace_back("asset/rbx/platform/sky/sky512_" + std::string(face) + ".tex", sky_picture(face));
  return out;
}

nlohmann::json LooksFiles::seen(const std::vector<std::array<float, 6>>& solids) {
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
  return {{"z", base64(deflated(bytes))}, {"bytes", bytes.size()}, {"at", std::move(where)}};
}

}  // namespace kiv::testserver
