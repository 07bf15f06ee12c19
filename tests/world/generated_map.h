/*
 * Rolls parts one by one into two binary tables and a set of sparse JSON lists, then joins them
 * into one head and one bin. All values come from a single generator, so adding, removing or
 * reordering a draw changes what follows for the same seed. Several picks are indices into lists
 * written out in the head at the end, so their ranges and those lists must change together.
 */
#pragma once
// A generated static map that uses every kind, material, look and picture table, for comparing
// sorters and for benchmarks. Deterministic for a given seed.
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"

namespace kiv::testing {

struct GeneratedMap {
  nlohmann::json head;
  std::string bin;
};

inline GeneratedMap generate_map(int count, unsigned seed = 7) {
  std::mt19937 rng(seed);
  auto uni = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  std::vector<std::uint8_t> f, i;
  nlohmann::json rows = nlohmann::json::array(), special = nlohmann::json::object(),
                 mat = nlohmann::json::array(), gloss = nlohmann::json::array(),
                 tint = nlohmann::json::array(), on = nlohmann::json::array(), onm = nlohmann::json::array(),
                 detail = nlohmann::json::array();
  // One bit per part, rounded up to whole bytes: 9 parts take 2 bytes.
  std::string bare((std::size_t(count) + 7) / 8, '\0');
  const char* specials[] = {"FileMesh", "Wedge", "Cylinder", "Sphere", "Block"};
  for (int p = 0; p < count; ++p) {
    float sx = uni(0.2f, 80), sy = uni(0.2f, 12), sz = uni(0.2f, 20);
    float qx = uni(-1, 1), qy = uni(-1, 1), qz = uni(-1, 1), qw = uni(-1, 1);
    // Each part adds 13 floats here and 6 ints below; a braced list evaluates left to right, which
    // keeps the draws in order.
    for (float v :
         {uni(-3000, 3000), uni(-50, 400), uni(-3000, 3000), qx, qy, qz, qw, sx, sy, sz, 0.f, 0.f, 0.f})
      Bytes::put_f32(f, v);
    int kind = pick(14);
    int alpha = pick(4) == 0 ? pick(256) : 0;
    int flags = pick(10) == 0 ? 1 : 9;
    // The second draw happens only for kind 6, so the number of draws varies from part to part.
    int mesh = kind == 6 && pick(2) ? pick(4) : -1;
    // The fifth int packs two values: pick 2 with alpha 128 gives 2 × 256 + 128 = 640.
    for (int v : {kind, 0, mesh, int(rng() & 0xFFFFFF), (pick(9) << 8) | alpha, flags}) Bytes::put_i32(i, v);
    bool looked = kind == 6 && mesh < 0 && pick(2);
    // The lists are flat, with the part index leading each group: four entries per part here, nine
    // in `on`, ten in `onm`.
    if (looked) rows.insert(rows.end(), {p, pick(3), pick(3) - 1, pick(128)});
    if (looked && pick(3) == 0)
      special[std::to_string(p)] = {"FileMesh", uni(0.5f, 3), uni(0.5f, 3), uni(0.5f, 3), 0, uni(-1, 1), 0};
    else if (pick(20) == 0)
      special[std::to_string(p)] = {
          specials[pick(5)], uni(0.5f, 3), uni(0.5f, 3), uni(0.5f, 3), uni(-1, 1), 0, uni(-1, 1)};
    if (pick(15) == 0) mat.insert(mat.end(), {p, pick(3)});
    if (pick(10) == 0) gloss.insert(gloss.end(), {p, pick(101)});
    if (pick(10) == 0) tint.insert(tint.end(), {p, int(rng() & 0xFFFFFF)});
    if (pick(25) == 0) detail.push_back(p);
    // Lowest bit first: part 10 sets bit 2 of byte 1.
    if (pick(8) == 0) bare[std::size_t(p >> 3)] = char(bare[std::size_t(p >> 3)] | (1 << (p & 7)));
    if (pick(12) == 0)
      on.insert(on.end(),
                {p, pick(6), pick(3), pick(256), int(rng() & 0xFFFFFF), pick(3), pick(3), 0.5, 0.25});
    if (pick(30) == 0) onm.insert(onm.end(), {p, pick(6), pick(3), 255, 0xFFFFFF, 0, 1, 0, 0, pick(3)});
  }
  static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bare64;
  for (std::size_t k = 0; k < bare.size(); k += 3) {
    // The unsigned cast stops a byte of 128 or more from sign-extending over its neighbours.
    std::uint32_t n = std::uint32_t(std::uint8_t(bare[k])) << 16;
    if (k + 1 < bare.size()) n |= std::uint32_t(std::uint8_t(bare[k + 1])) << 8;
    if (k + 2 < bare.size()) n |= std::uint8_t(bare[k + 2]);
    bare64 += b64[(n >> 18) & 63];
    bare64 += b64[(n >> 12) & 63];
    // Missing bytes become padding: a lone byte 1 encodes as "AQ==".
    bare64 += k + 1 < bare.size() ? b64[(n >> 6) & 63] : '=';
    bare64 += k + 2 < bare.size() ? b64[n & 63] : '=';
  }
  GeneratedMap out;
  // Offsets count bytes but lengths count four-byte values. The explicit arrays in "surface" stop
  // the JSON library from reading a string and a value as an object entry.
  out.head = {
      {"count", count},
      {"dir",
       {{"F", {{"off", 0}, {"len", f.size() / 4}}}, {"I", {{"off", f.size()}, {"len", i.size() / 4}}}}},
      {"spawns", {{"s", 0, 10, 0}}},
      {"mats",
       {"Plastic", "SmoothPlastic", "Glass", "Neon", "ForceField", "Metal", "Wood", "Brick", "Slate"}},
      {"meshIds", {101, 102, "rbx://103", 104}},
      {"textures", {{"101", 900}, {"104", "tx4"}}},
      {"looks",
       {{"rows", rows},
        {"mesh", {201, 202, 203}},
        {"tex", {"t1", "t2", 303}},
        {"special", special},
        {"mat", mat},
        {"mats", {{"brick", 4, "Brick", "Old", true}, {"wood", 8, "Wood", "Dark", false}, {"loose", 2}}},
        {"gloss", gloss},
        {"tint", tint},
        {"surface", nlohmann::json::array({nlohmann::json::array({"Sand", detail})})},
        {"bare", bare64},
        {"on", on},
        {"onm", onm}}}};
  out.bin.assign(f.begin(), f.end());
  // The ints must follow the floats without a gap, since their offset is `f.size()`.
  out.bin.append(i.begin(), i.end());
  return out;
}

}  // namespace kiv::testing
