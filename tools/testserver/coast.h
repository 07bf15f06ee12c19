#pragma once
// The sample coast: a second generated place that kiv-testserver serves with --terrain. Rolling
// grass hills with rock on their steep sides run east down a sandy beach into the sea; a spawn pad
// stands on the hills near the origin and a small pond sits in a hollow to the west. Written in
// the map head and map binary formats with baked terrain ("lp", "li", "lc", "ln") and sea ("wp",
// "wi").
//
// Terrain chunks are 256 × 256 on a grid of CELL units, every cell cut into two triangles along
// the same diagonal, all wound the same way. Where a triangle's three corners lie on one ground
// layer it shares its vertices with its neighbours of that layer, as a baker's would, so the
// batcher can coarsen those stretches into levels of detail: such a grid vertex's corner number
// (normal byte 3) is (column + row) modulo 3, different at the three corners of every triangle.
// A triangle across a layer border keeps vertices of its own, each carrying the triangle's three
// layers in material bytes 0 to 2 and its place in the triangle as its corner number. Like the
// town it takes no input and makes the same bytes every run.
// Header only: the tests and benchmarks read the same coast.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kiv::testserver {

class Coast {
 public:
  static constexpr int CHUNK = 256;
  static constexpr float CELL = 8;
  static constexpr int LAND_FROM = -2, LAND_TO = 1;         // chunk squares on both axes, inclusive
  static constexpr int SEA_FROM = 1, SEA_TO = 2;            // sea squares on x; on z as the land
  static constexpr std::array<float, 3> SPAWN = {0, 0, 0};  // y is set from the ground
  static constexpr float SEA_LEVEL = 0;
  enum Layer { kGrass = 0, kSand = 1, kRock = 2, kMud = 3 };

  nlohmann::json head;
  std::string bin;
  int chunks = 0;

  // The ground's height at a point of the ground plan.
  static float height(float x, float z) {
    const float hills = 10 + 9 * std::sin(x / 61.0f) * std::cos(z / 47.0f) +
                        26 * std::exp(-((x + 140) * (x + 140) + (z - 170) * (z - 170)) / (2 * 70.0f * 70.0f));
    const float pond = -9 * std::exp(-((x + 300) * (x + 300) + (z + 260) * (z + 260)) / (2 * 30.0f * 30.0f));
    // East of x = 120 the land falls away under the sea.
    const float t = std::clamp((x - 120) / 300.0f, 0.0f, 1.0f);
    const float fall = t * t * (3 - 2 * t);
    return (hills + pond) * (1 - fall) + (-28) * fall;
  }
  static float spawn_height() { return height(SPAWN[0], SPAWN[2]) + 3; }
  // The pond: [centre x, y, z, size x, y, z].
  static std::array<float, 6> pond() {
    const float top = height(-300, -260) + 6;
    return {-300, top - 2, -260, 40, 4, 40};
  }

  static Coast make() {
    Coast c;
    std::vector<char> lp, li, lc, ln, wp, wi, f, i;
    nlohmann::json land = nlohmann::json::array(), sea = nlohmann::json::array();
    std::uint32_t vertices = 0, corners = 0;
    auto normal_at = [](float x, float z) {
      const float e = 1;
      const float dx = (height(x + e, z) - height(x - e, z)) / (2 * e);
      const float dz = (height(x, z + e) - height(x, z - e)) / (2 * e);
      const float len = std::sqrt(dx * dx + 1 + dz * dz);
      return std::array<float, 3>{-dx / len, 1 / len, -dz / len};
    };
    auto layer_at = [&](float x, float z) {
      const float y = height(x, z);
      if (y < SEA_LEVEL + 2.5f) return kSand;
      if (normal_at(x, z)[1] < 0.82f) return kRock;
      return kGrass;
    };
    const int per = int(CHUNK / CELL);
    for (int cz = LAND_FROM; cz <= LAND_TO; ++cz)
      for (int cx = LAND_FROM; cx <= LAND_TO; ++cx) {
        const std::uint32_t first_v = vertices, first_i = corners;
        auto add_vertex = [&](int gx, int gz, int number, const std::array<int, 3>& layers) {
          const float x = float(gx) * CELL, z = float(gz) * CELL;
          put_f(lp, x), put_f(lp, height(x, z)), put_f(lp, z);
          for (int l : layers) lc.push_back(char(l));
          lc.push_back(0);
          const auto nv = normal_at(x, z);
          for (float v : nv) ln.push_back(char(std::int8_t(std::lround(v * 127))));
          ln.push_back(char(number));
          return vertices++;
        };
        // The chunk's shared vertices by grid column, row and layer.
        std::map<std::array<int, 3>, std::uint32_t> shared;
        for (int j = 0; j < per; ++j)
          for (int k = 0; k < per; ++k) {
            const int gx = cx * per + k, gz = cz * per + j;
            const std::array<std::array<std::array<int, 2>, 3>, 2> cell = {
                {{{{gx, gz}, {gx + 1, gz}, {gx + 1, gz + 1}}}, {{{gx, gz}, {gx + 1, gz + 1}, {gx, gz + 1}}}}};
            for (const auto& tri : cell) {
              std::array<int, 3> layers{};
              for (std::size_t n = 0; n < 3; ++n)
                layers[n] = layer_at(float(tri[n][0]) * CELL, float(tri[n][1]) * CELL);
              const bool one = layers[0] == layers[1] && layers[1] == layers[2];
              for (std::size_t n = 0; n < 3; ++n) {
                const int x = tri[n][0], z = tri[n][1];
                std::uint32_t v = 0;
                if (one) {
                  auto [at, fresh] = shared.try_emplace({x, z, layers[0]}, 0);
                  if (fresh) at->second = add_vertex(x, z, number_of(x, z), layers);
                  v = at->second;
                } else {
                  v = add_vertex(x, z, int(n), layers);
                }
                put_i(li, std::int32_t(v));
              }
              corners += 3;
            }
          }
        land.push_back({0, cx, cz, first_v, vertices - first_v, first_i, corners - first_i});
        ++c.chunks;
      }
    std::uint32_t sea_v = 0, sea_i = 0;
    for (int cz = LAND_FROM; cz <= LAND_TO; ++cz)
      for (int cx = SEA_FROM; cx <= SEA_TO; ++cx) {
        const float x0 = float(cx * CHUNK), z0 = float(cz * CHUNK), x1 = x0 + CHUNK, z1 = z0 + CHUNK;
        for (auto [x, z] : std::array<std::array<float, 2>, 4>{{{x0, z0}, {x1, z0}, {x1, z1}, {x0, z1}}})
          put_f(wp, x), put_f(wp, SEA_LEVEL), put_f(wp, z);
        for (int k : {0, 1, 2, 0, 2, 3}) put_i(wi, std::int32_t(sea_v + std::uint32_t(k)));
        sea.push_back({0, cx, cz, sea_v, 4, sea_i, 6});
        sea_v += 4, sea_i += 6;
      }
    // One row: the spawn pad.
    const float sy = spawn_height() - 2.5f;
    for (float v : {SPAWN[0], sy, SPAWN[2], 0.f, 0.f, 0.f, 1.f, 12.f, 1.f, 12.f, 0.f, 0.f, 0.f}) put_f(f, v);
    for (std::int32_t v : {11, 0, -1, 0x6E7B8B, 0, 15}) put_i(i, v);

    nlohmann::json dir = nlohmann::json::object();
    std::string out;
    auto section = [&](const char* name, const std::vector<char>& bytes, std::size_t width) {
      dir[name] = {{"off", out.size()}, {"len", bytes.size() / width}};
      out.append(bytes.begin(), bytes.end());
    };
    section("F", f, 4);
    section("I", i, 4);
    section("lp", lp, 4);
    section("li", li, 4);
    section("lc", lc, 1);
    section("ln", ln, 1);
    section("wp", wp, 4);
    section("wi", wi, 4);
    const auto p = pond();
    c.head = {
        {"count", 1},
        {"dir", dir},
        {"spawns", {{"Spawn", SPAWN[0], spawn_height(), SPAWN[2]}}},
        {"mats", {"Plastic"}},
        {"meshIds", nlohmann::json::array()},
        {"textures", nlohmann::json::object()},
        {"names", {"Spawn"}},
        {"water", {{p[0], p[1], p[2], p[3], p[4], p[5]}}},
        {"land", land},
        {"sea", sea},
        {"ground",
         {{"Grass", 96, 148, 62}, {"Sand", 222, 204, 152}, {"Rock", 128, 122, 116}, {"Mud", 110, 86, 60}}},
        // Every layer brings its pictures from the material library; grass and sand take the
        // library's older set, the one the server keeps under those names.
        {"soil", {"Grass", "Sand", "Rock", "Mud"}},
        {"pool", nlohmann::json::array()},
        {"looks",
         {{"grass", 0.35},
          {"sea", {0.05, 0.33, 0.36, 0.3, 1}},
          {"land", {{"Grass", 0}, {"Sand", 1}}},
          {"mats", {{"old_Grass", 16}, {"old_Sand", 5.5}}}}}};
    c.bin = std::move(out);
    return c;
  }

 private:
  // A grid point's corner number: (column + row) modulo 3 differs at the three corners of every
  // triangle of a grid whose cells are all cut along the same diagonal.
  static int number_of(int gx, int gz) { return ((gx + gz) % 3 + 3) % 3; }
  static void put_f(std::vector<char>& out, float v) {
    const auto u = std::bit_cast<std::uint32_t>(v);
    for (int k = 0; k < 4; ++k) out.push_back(char(u >> (8 * k)));
  }
  static void put_i(std::vector<char>& out, std::int32_t v) {
    const auto u = std::uint32_t(v);
    for (int k = 0; k < 4; ++k) out.push_back(char(u >> (8 * k)));
  }
};

}  // namespace kiv::testserver
