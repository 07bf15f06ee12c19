/*
 * Turns a plan of squares and height, layer and normal functions into a map header and its binary
 * block. Land and sea are first gathered into separate byte lists, with running counters giving
 * each square its range of vertices and indices. The lists are then appended to the block one by
 * one while a directory notes where each starts, and the header is put together last from that
 * directory and the square records.
 */
#pragma once
// Small maps with baked terrain for tests: chunks over a height function on a grid, every
// triangle with vertices of its own (material bytes: the triangle's three layers; normal byte 3:
// the corner number), and sea squares of two triangles each.
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bytes.h"

namespace kiv::testing {

struct LandMap {
  nlohmann::json head;
  std::string bin;
};

struct LandPlan {
  std::vector<std::array<int, 2>> chunks;  // squares
  std::vector<std::array<int, 2>> sea;     // sea squares
  // Should divide 256 evenly, since the number of steps is cut to a whole number: 32 gives 8 by 8
  // cells and 384 vertices, while 100 would cover only 200 of the 256.
  float cell = 32;                         // grid step inside a chunk
  std::function<float(float, float)> height = [](float, float) { return 0.0f; };
  std::function<int(float, float)> layer = [](float, float) { return 0; };
  // The vertical normal byte of a corner; by default from the height function.
  std::function<int(float, float)> up;
  nlohmann::json ground = {{"Grass", 90, 140, 60}, {"Sand", 220, 200, 150}};
  bool with_ln = true;
  nlohmann::json spawn = {"s", 0, 0, 0};
};

inline LandMap land_map(const LandPlan& s) {
  std::vector<std::uint8_t> lp, li, lc, ln, wp, wi;
  nlohmann::json land = nlohmann::json::array(), sea = nlohmann::json::array();
  // Count on across chunks and stay equal, because no vertex is shared.
  std::uint32_t v = 0, c = 0;
  const int per = int(256 / s.cell);
  for (auto [cx, cz] : s.chunks) {
    const std::uint32_t fv = v, fi = c;
    for (int j = 0; j < per; ++j)
      for (int k = 0; k < per; ++k) {
        const float x0 = float(cx * 256) + float(k) * s.cell, z0 = float(cz * 256) + float(j) * s.cell;
        const float x1 = x0 + s.cell, z1 = z0 + s.cell;
        const float pts[6][2] = {{x0, z0}, {x1, z1}, {x1, z0}, {x0, z0}, {x0, z1}, {x1, z1}};
        for (int t = 0; t < 2; ++t) {
          int layers[3];
          // All three layers are looked up before any corner is written, since each corner stores
          // the whole triple: layers 0, 1, 1 put 0, 1, 1, 0 on all three vertices.
          for (int n = 0; n < 3; ++n) layers[n] = s.layer(pts[t * 3 + n][0], pts[t * 3 + n][1]);
          for (int n = 0; n < 3; ++n) {
            const float x = pts[t * 3 + n][0], z = pts[t * 3 + n][1];
            for (float f : {x, s.height(x, z), z}) Bytes::put_f32(lp, f);
            // Counts from the start of the whole vertex list, not from the chunk's first vertex.
            Bytes::put_i32(li, std::int32_t(v));
            for (int l : layers) lc.push_back(std::uint8_t(l));
            lc.push_back(0);
            const int up = s.up ? s.up(x, z) : 127;
            ln.push_back(0);
            // Passing through a signed byte keeps the two's complement pattern, so -127 is stored
            // as 129. Without a function each corner gets 127, the largest signed value.
            ln.push_back(std::uint8_t(std::int8_t(up)));
            ln.push_back(0);
            ln.push_back(std::uint8_t(n));
            ++v, ++c;
          }
        }
      }
    // First vertex, vertex count, first index, index count: with the default cell the second chunk
    // starts at 384 in both lists.
    land.push_back({0, cx, cz, fv, v - fv, fi, c - fi});
  }
  std::uint32_t sv = 0, si = 0;
  for (auto [cx, cz] : s.sea) {
    const float x0 = float(cx * 256), z0 = float(cz * 256);
    for (auto [x, z] :
         std::vector<std::array<float, 2>>{{x0, z0}, {x0 + 256, z0}, {x0 + 256, z0 + 256}, {x0, z0 + 256}})
      for (float f : {x, 0.0f, z}) Bytes::put_f32(wp, f);
    // Sea corners are shared, so the second square's indices are 4, 6, 5, 4, 7, 6. The winding
    // faces up, as on land.
    for (int k : {0, 2, 1, 0, 3, 2}) Bytes::put_i32(wi, std::int32_t(sv + std::uint32_t(k)));
    sea.push_back({0, cx, cz, sv, 4, si, 6});
    sv += 4, si += 6;
  }
  LandMap m;
  nlohmann::json dir = nlohmann::json::object();
  auto section = [&](const char* name, const std::vector<std::uint8_t>& b, std::size_t width) {
    // The offset is in bytes and must be taken before appending; the length is in elements, so 384
    // vertices give 4608 bytes but a length of 1152.
    dir[name] = {{"off", m.bin.size()}, {"len", b.size() / width}};
    m.bin.append(b.begin(), b.end());
  };
  dir["F"] = {{"off", 0}, {"len", 0}};
  dir["I"] = {{"off", 0}, {"len", 0}};
  section("lp", lp, 4);
  section("li", li, 4);
  section("lc", lc, 1);
  // When left out, the section has neither a directory entry nor bytes, and those after it move
  // forward.
  if (s.with_ln) section("ln", ln, 1);
  section("wp", wp, 4);
  section("wi", wi, 4);
  m.head = {{"count", 0},
            {"dir", dir},
            {"spawns", {s.spawn}},
            {"land", land},
            {"sea", sea},
            {"ground", s.ground},
            {"water", nlohmann::json::array()}};
  return m;
}

}  // namespace kiv::testing
