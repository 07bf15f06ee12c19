#pragma once
// Small meshes and helpers shared by the render tests.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/render_types.h"

namespace kiv::test {

// A box of the given size centred on the origin: 24 vertices with face normals, front faces
// wound clockwise seen from outside.
inline MeshArrays box_mesh(Vec3 size = {1, 1, 1}) {
  MeshArrays m;
  const Vec3 h = size * 0.5f;
  const Vec3 normals[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  for (const Vec3& n : normals) {
    // u × v = n, so p0 p1 p2 p3 run anticlockwise seen from outside.
    Vec3 u = std::abs(n.y) > 0.5f ? Vec3{1, 0, 0} : Vec3{0, 1, 0}.cross(n);
    Vec3 v = n.cross(u);
    Vec3 c{n.x * h.x, n.y * h.y, n.z * h.z};
    Vec3 su{u.x * h.x, u.y * h.y, u.z * h.z}, sv{v.x * h.x, v.y * h.y, v.z * h.z};
    auto base = static_cast<std::uint32_t>(m.positions.size());
    for (Vec3 p : {c - su - sv, c + su - sv, c + su + sv, c - su + sv}) {
      m.positions.push_back(p);
      m.normals.push_back(n);
    }
    m.uvs.insert(m.uvs.end(), {{0, 1}, {1, 1}, {1, 0}, {0, 0}});
    for (std::uint32_t i : {0u, 2u, 1u, 0u, 3u, 2u}) m.indices.push_back(base + i);
  }
  return m;
}

inline float srgb_encode(float c) {
  c = std::fmin(std::fmax(c, 0.0f), 1.0f);
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
}

inline int srgb_byte(float linear) { return static_cast<int>(std::lround(srgb_encode(linear) * 255)); }

// A 16³ colour-grading table that inverts each channel of the encoded colour. Entry k stands for
// the input 0 (k = 0) or (k + ½) / 16, as the renderer samples it. Applied twice it gives the
// colour back, so a picture graded twice shows up at once.
inline TextureData inverting_table() {
  constexpr int N = 16;
  TextureData lut;
  lut.type = TextureType::k3d;
  lut.format = TextureFormat::rgba8;
  lut.srgb = false;
  lut.width = lut.height = lut.depth = N;
  lut.repeat = false;
  std::vector<std::uint8_t> texels(N * N * N * 4);
  auto inv = [](int k) { return static_cast<std::uint8_t>(std::lround((1 - (k == 0 ? 0.0 : (k + 0.5) / N)) * 255)); };
  for (int b = 0; b < N; ++b) {
    for (int g = 0; g < N; ++g) {
      for (int r = 0; r < N; ++r) {
        std::uint8_t* t = texels.data() + ((b * N + g) * N + r) * 4;
        t[0] = inv(r), t[1] = inv(g), t[2] = inv(b), t[3] = 255;
      }
    }
  }
  lut.levels = {texels};
  return lut;
}

}  // namespace kiv::test
