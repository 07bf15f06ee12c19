#pragma once
// A plain BC7 decoder of the two modes our encoder writes (5 and 6), written from the format's
// bit layout, to read the encoder's blocks back in tests. Any other mode decodes to magenta with
// alpha 0, so a block in a mode the encoder should never write shows as a large error.
#include <cstdint>
#include <vector>

namespace kiv::test {

struct Bc7Reader {
  const std::uint8_t* b;
  int at = 0;
  int get(int n) {
    int v = 0;
    for (int i = 0; i < n; ++i, ++at) v |= ((b[at >> 3] >> (at & 7)) & 1) << i;
    return v;
  }
};

inline int bc7_mix(int a, int c, int w) { return ((64 - w) * a + w * c + 32) >> 6; }

// One block into 16 RGBA8 pixels (rows).
inline void bc7_decode_block(const std::uint8_t* block, std::uint8_t* out) {
  static const int w2[4] = {0, 21, 43, 64};
  static const int w4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
  Bc7Reader r{block};
  int mode = 0;
  while (mode < 8 && r.get(1) == 0) ++mode;
  if (mode == 6) {
    int e[2][4];
    for (int c = 0; c < 4; ++c) {
      e[0][c] = r.get(7);
      e[1][c] = r.get(7);
    }
    const int p0 = r.get(1), p1 = r.get(1);
    for (int c = 0; c < 4; ++c) {
      e[0][c] = (e[0][c] << 1) | p0;
      e[1][c] = (e[1][c] << 1) | p1;
    }
    for (int i = 0; i < 16; ++i) {
      const int idx = r.get(i == 0 ? 3 : 4);
      for (int c = 0; c < 4; ++c)
        out[i * 4 + c] = static_cast<std::uint8_t>(bc7_mix(e[0][c], e[1][c], w4[idx]));
    }
    return;
  }
  if (mode == 5) {
    const int rotation = r.get(2);
    int e[2][4];
    for (int c = 0; c < 3; ++c) {
      e[0][c] = r.get(7);
      e[1][c] = r.get(7);
      e[0][c] = (e[0][c] << 1) | (e[0][c] >> 6);
      e[1][c] = (e[1][c] << 1) | (e[1][c] >> 6);
    }
    e[0][3] = r.get(8);
    e[1][3] = r.get(8);
    int ci[16], ai[16];
    for (int i = 0; i < 16; ++i) ci[i] = r.get(i == 0 ? 1 : 2);
    for (int i = 0; i < 16; ++i) ai[i] = r.get(i == 0 ? 1 : 2);
    for (int i = 0; i < 16; ++i) {
      std::uint8_t px[4];
      for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(bc7_mix(e[0][c], e[1][c], w2[ci[i]]));
      px[3] = static_cast<std::uint8_t>(bc7_mix(e[0][3], e[1][3], w2[ai[i]]));
      if (rotation) std::swap(px[3], px[rotation - 1]);
      for (int c = 0; c < 4; ++c) out[i * 4 + c] = px[c];
    }
    return;
  }
  for (int i = 0; i < 16; ++i) {
    out[i * 4] = 255;
    out[i * 4 + 1] = 0;
    out[i * 4 + 2] = 255;
    out[i * 4 + 3] = 0;
  }
}

// A width × height level's blocks back into RGBA8 pixels.
inline std::vector<std::uint8_t> bc7_decode_image(const std::uint8_t* blocks, int width, int height) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  const int bw = (width + 3) / 4, bh = (height + 3) / 4;
  std::uint8_t px[64];
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      bc7_decode_block(blocks + (static_cast<std::size_t>(by) * bw + bx) * 16, px);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          const int sx = bx * 4 + x, sy = by * 4 + y;
          if (sx >= width || sy >= height) continue;
          for (int c = 0; c < 4; ++c)
            out[(static_cast<std::size_t>(sy) * width + sx) * 4 + c] = px[(y * 4 + x) * 4 + c];
        }
    }
  return out;
}

}  // namespace kiv::test
