/*
 * Builds the picture files in memory, with no input but the name tables below. Each material's
 * file name is hashed into a seed, the seed picks the waves and tint of its pixels, and the pixels
 * are encoded as PNG and paired with a store name. Nothing is random or kept between calls, so the
 * bytes depend on the names alone, and renaming a file also changes its picture.
 */
#include "looks_files.h"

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
// Names here are served only under their "old_" form: "Brick" gives "material/old_Brick_c" and no
// "material/Brick_c". An entry has effect only if `kReal` lists it too, since `pictures` walks
// `kReal`.
constexpr std::string_view kOld[] = {"Brick",  "Cobblestone", "Concrete", "CorrodedMetal", "DiamondPlate", "Fabric",
                                     "Foil",   "Granite",     "Grass",    "Ice",           "Marble",       "Metal",
                                     "Pebble", "Sand",        "Slate",    "Wood",          "WoodPlanks"};
constexpr int kSide = 64;

// 32-bit FNV-1a; the unsigned product wraps by design. The cast to `uint8_t` keeps bytes above 127
// from being sign-extended where `char` is signed.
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
    // Whole numbers from 1 to 5: moving x or y by `kSide` then adds full turns to the angle, which
    // is what makes the edges meet. A fractional frequency would show a seam.
    const int fx = 1 + int((seed >> (4 * k)) % 5), fy = 1 + int((seed >> (4 * k + 2)) % 5);
    v += std::sin(t * float(fx * x + fy * y) + float(k)) / float(k + 1);
  }
  // The amplitudes add up to 1 + 1/2 + 1/3 = 1.833, so the result stays just inside the range.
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
      // One factor, 0.92 to 1.08, scales all three channels, so the grain changes brightness and
      // leaves the hue alone.
      const float k = 1 + 0.08f * grain(x, y, h);
      std::uint8_t* p = &image.pixels[(std::size_t(y) * kSide + x) * 4];
      p[0] = std::uint8_t(std::clamp(r * k, 0.0f, 1.0f) * 255);
      p[1] = std::uint8_t(std::clamp(g * k, 0.0f, 1.0f) * 255);
      p[2] = std::uint8_t(std::clamp(b * k, 0.0f, 1.0f) * 255);
      p[3] = 255;
    }
  return png(image);
}

std::string normal_picture(std::string_view file) {
  // Scrambles the seed so that the bumps don't follow the colour picture's waves.
  const std::uint32_t h = hash(file) * 2654435761u;
  Image image{kSide, kSide, 4, std::vector<std::uint8_t>(std::size_t(kSide) * kSide * 4)};
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const float dx = 0.12f * grain(x, y, h), dy = 0.12f * grain(y, x, h >> 3);
      // Completes a unit vector. Each component is then mapped from -1..1 to 0..255, so a flat
      // spot is stored as 127, 127, 255.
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
      // Side faces run from 1 in the top row to -1 in the bottom one; "up" and "dn" are one flat
      // colour.
      float up = face == "up" ? 1.0f : face == "dn" ? -1.0f : 1 - 2 * float(y) / float(kSide - 1);
      const float t = std::clamp(up, -1.0f, 1.0f);
      float r = 0.72f - 0.4f * std::max(t, 0.0f), g = 0.8f - 0.25f * std::max(t, 0.0f), b = 0.9f;
      // Below the horizon the blue gives way to grey, from about 0.55 down to 0.35 (byte 89).
      if (t < 0) r = g = b = 0.55f + 0.2f * t;
      std::uint8_t* p = &image.pixels[(std::size_t(y) * kSide + x) * 4];
      p[0] = std::uint8_t(r * 255);
      p[1] = std::uint8_t(g * 255);
      p[2] = std::uint8_t(b * 255);
      p[3] = 255;
    }
  return png(image);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> LooksFiles::pictures() {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view name : kReal) {
    const bool old = std::find(std::begin(kOld), std::end(kOld), name) != std::end(kOld);
    // The prefix is part of the hashed name, so it feeds the seed as well.
    const std::string file = (old ? "old_" : "") + std::string(name);
    out.emplace_back("material/" + file + "_c", colour_picture(file));
    out.emplace_back("material/" + file + "_n", normal_picture(file));
  }
  for (std::string_view face : {"ft", "bk", "lf", "rt", "up", "dn"})
    out.emplace_back("asset/rbx/platform/sky/sky512_" + std::string(face) + ".tex", sky_picture(face));
  return out;
}

}  // namespace kiv::testserver
