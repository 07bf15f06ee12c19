#pragma once
// The test server's generated car model file: a painted body, a glass cabin, head, brake and
// reversing lamps and four wheels ("FL", "FR" steer; "RL", "RR" get tyre smoke), each surface a
// box with its lower level of detail, in the car model format (see the client's car_model.h).
// Header only: the client's tests read, damage and compare the same file.
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kiv::testserver {

struct CarFile {
  static constexpr int ID = 1;

  struct Box {
    const char* w;
    const char* look;
    float cx, cy, cz, sx, sy, sz;
    float r, g, b, a;
  };

  static void put_f(std::string& out, float f) {
    char b[4];
    std::memcpy(b, &f, 4);
    out.append(b, 4);  // little-endian hosts only, as the server runs on
  }
  static void put_i(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
  }

  // The plain (not gzip) file.
  static std::string make() {
    const Box boxes[] = {
        {"", "paint", 0, 1.4f, 0, 5.6f, 1.6f, 12.8f, 0.75f, 0.1f, 0.08f, 1},
        {"", "glass", 0, 2.9f, 1, 4.8f, 1.4f, 6, 0.3f, 0.45f, 0.6f, 0.55f},
        {"", "front", 0, 1.6f, -6.45f, 4.8f, 0.5f, 0.1f, 1, 1, 0.9f, 1},
        {"", "back", 0, 1.6f, 6.45f, 4.8f, 0.5f, 0.1f, 0.6f, 0.05f, 0.05f, 1},
        {"", "reverse", 0, 1.0f, 6.45f, 1.2f, 0.3f, 0.1f, 0.9f, 0.9f, 0.9f, 1},
        {"FL", "matt", 0, 0, 0, 0.8f, 2.2f, 2.2f, 0.08f, 0.08f, 0.08f, 1},
        {"FR", "matt", 0, 0, 0, 0.8f, 2.2f, 2.2f, 0.08f, 0.08f, 0.08f, 1},
        {"RL", "matt", 0, 0, 0, 0.8f, 2.2f, 2.2f, 0.08f, 0.08f, 0.08f, 1},
        {"RR", "matt", 0, 0, 0, 0.8f, 2.2f, 2.2f, 0.08f, 0.08f, 0.08f, 1},
    };
    nlohmann::json surfaces = nlohmann::json::array();
    std::string body;
    for (const Box& b : boxes) {
      // 24 vertices: four per face; 36 indices; the lower detail keeps the first four faces.
      std::vector<float> pos, nor, uv, col;
      for (int f = 0; f < 6; ++f) {
        const int a = f / 2;
        const float s = f % 2 == 0 ? 1.0f : -1.0f;
        const int u = (a + 1) % 3, v = (a + 2) % 3;
        const float half[3] = {b.sx / 2, b.sy / 2, b.sz / 2}, mid[3] = {b.cx, b.cy, b.cz};
        const float cu[4] = {-1, 1, 1, -1}, cv[4] = {-1, -1, 1, 1};
        for (int k = 0; k < 4; ++k) {
          float p[3];
          p[a] = mid[a] + s * half[a];
          p[u] = mid[u] + cu[k] * half[u];
          p[v] = mid[v] + cv[k] * half[v];
          pos.insert(pos.end(), {p[0], p[1], p[2]});
          float n[3] = {0, 0, 0};
          n[a] = s;
          nor.insert(nor.end(), {n[0], n[1], n[2]});
          uv.insert(uv.end(), {(cu[k] + 1) / 2, (cv[k] + 1) / 2});
          col.insert(col.end(), {b.r, b.g, b.b, b.a});
        }
      }
      std::vector<std::uint32_t> idx;
      for (std::uint32_t f = 0; f < 6; ++f) {
        const std::uint32_t q = f * 4;
        if (f % 2 == 0)
          idx.insert(idx.end(), {q, q + 1, q + 2, q, q + 2, q + 3});
        else
          idx.insert(idx.end(), {q, q + 2, q + 1, q, q + 3, q + 2});
      }
      const std::size_t at = body.size();
      for (float x : pos) put_f(body, x);
      for (float x : nor) put_f(body, x);
      for (float x : uv) put_f(body, x);
      for (float x : col) put_f(body, x);
      for (auto i : idx) put_i(body, i);
      for (std::size_t i = 0; i < 24; ++i) put_i(body, idx[i]);
      surfaces.push_back(
          {{"at", at}, {"nv", 24}, {"ni", 36}, {"nf", 24}, {"w", b.w}, {"tex", ""}, {"look", b.look}});
    }
    nlohmann::json head = {
        {"surfaces", surfaces},
        {"wheels",
         {{"FL", {-2.6, 0.9, -4.2, 2.2, 0.8}},
          {"FR", {2.6, 0.9, -4.2, 2.2, 0.8}},
          {"RL", {-2.6, 0.9, 4.2, 2.2, 0.8}},
          {"RR", {2.6, 0.9, 4.2, 2.2, 0.8}}}},
        {"sound", nullptr},
        {"lo", {-3, 0, -6.5}},
        {"hi", {3, 3.6, 6.5}},
    };
    const std::string text = head.dump();
    std::string out;
    put_i(out, std::uint32_t(text.size()));
    out += text;
    out += body;
    return out;
  }
};

}  // namespace kiv::testserver
