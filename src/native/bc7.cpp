#include "native/bc7.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kiv {
namespace {

constexpr int W2[4] = {0, 21, 43, 64};
constexpr int W4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

inline int mix(int a, int b, int w) { return ((64 - w) * a + w * b + 32) >> 6; }

using Block = int[16][4];

// LSB-first writer of one 128-bit block.
struct Bits {
  std::uint8_t* out;
  int at = 0;
  void put(std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i, ++at)
      if ((v >> i) & 1u) out[at >> 3] = static_cast<std::uint8_t>(out[at >> 3] | (1u << (at & 7)));
  }
};

// A line through colour space: its two ends, in 0…255 per channel (float, before quantising).
struct Line {
  float a[4];
  float b[4];
};

// The line along the principal axis of channels [0, n) of the block, spanning its pixels'
// projections. A flat block gives both ends at its mean.
Line principal(const Block& px, int n) {
  float mean[4] = {0, 0, 0, 0};
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < n; ++c) mean[c] += static_cast<float>(px[i][c]);
  for (int c = 0; c < n; ++c) mean[c] *= 1.0f / 16.0f;
  float cov[4][4] = {};
  float lo[4] = {255, 255, 255, 255}, hi[4] = {0, 0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    float d[4];
    for (int c = 0; c < n; ++c) {
      d[c] = static_cast<float>(px[i][c]) - mean[c];
      lo[c] = std::min(lo[c], static_cast<float>(px[i][c]));
      hi[c] = std::max(hi[c], static_cast<float>(px[i][c]));
    }
    for (int r = 0; r < n; ++r)
      for (int c = r; c < n; ++c) cov[r][c] += d[r] * d[c];
  }
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < r; ++c) cov[r][c] = cov[c][r];
  // Power iteration from the bounding box's diagonal, which is already near the axis for most
  // blocks, so a few steps settle it.
  float v[4] = {0, 0, 0, 0};
  for (int c = 0; c < n; ++c) v[c] = hi[c] - lo[c];
  for (int step = 0; step < 6; ++step) {
    float w[4] = {0, 0, 0, 0};
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) w[r] += cov[r][c] * v[c];
    float len = 0;
    for (int c = 0; c < n; ++c) len += w[c] * w[c];
    if (len < 1e-12f) break;
    len = 1.0f / std::sqrt(len);
    for (int c = 0; c < n; ++c) v[c] = w[c] * len;
  }
  float vl = 0;
  for (int c = 0; c < n; ++c) vl += v[c] * v[c];
  Line line{};
  if (vl < 1e-12f) {
    for (int c = 0; c < n; ++c) line.a[c] = line.b[c] = mean[c];
    return line;
  }
  vl = 1.0f / std::sqrt(vl);
  for (int c = 0; c < n; ++c) v[c] *= vl;
  float tmin = 1e9f, tmax = -1e9f;
  for (int i = 0; i < 16; ++i) {
    float t = 0;
    for (int c = 0; c < n; ++c) t += (static_cast<float>(px[i][c]) - mean[c]) * v[c];
    tmin = std::min(tmin, t);
    tmax = std::max(tmax, t);
  }
  for (int c = 0; c < n; ++c) {
    line.a[c] = std::clamp(mean[c] + v[c] * tmin, 0.0f, 255.0f);
    line.b[c] = std::clamp(mean[c] + v[c] * tmax, 0.0f, 255.0f);
  }
  return line;
}

// Least-squares ends of channels [first, first + n) for the pixels' weights (0…64): the line
// that best fits the pixels with their indices kept. False when the weights do not separate.
bool fit(const Block& px, const int* weight, int first, int n, Line& line) {
  float aa = 0, ab = 0, bb = 0, ax[4] = {0, 0, 0, 0}, bx[4] = {0, 0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    const float w = static_cast<float>(weight[i]) * (1.0f / 64.0f), u = 1.0f - w;
    aa += u * u;
    ab += u * w;
    bb += w * w;
    for (int c = 0; c < n; ++c) {
      ax[c] += u * static_cast<float>(px[i][first + c]);
      bx[c] += w * static_cast<float>(px[i][first + c]);
    }
  }
  const float det = aa * bb - ab * ab;
  if (std::fabs(det) < 1e-6f) return false;
  const float inv = 1.0f / det;
  for (int c = 0; c < n; ++c) {
    line.a[first + c] = std::clamp((bb * ax[c] - ab * bx[c]) * inv, 0.0f, 255.0f);
    line.b[first + c] = std::clamp((aa * bx[c] - ab * ax[c]) * inv, 0.0f, 255.0f);
  }
  return true;
}

// ---- Mode 6: RGBA on one line, 7-bit ends with a p-bit each, 4-bit indices ----

struct Mode6 {
  int q[2][4];  // 7-bit ends
  int p[2];     // p-bits
  int index[16];
  long long error = -1;
};

// Quantises a line's ends. Opaque blocks keep both p-bits at 1 and alpha at 127, so alpha
// decodes to exactly 255; otherwise each end takes the p-bit that fits its channels best.
void quantise6(const Line& line, bool opaque, Mode6& m) {
  const float* ends[2] = {line.a, line.b};
  for (int k = 0; k < 2; ++k) {
    int best_p = 1;
    if (!opaque) {
      float err[2] = {0, 0};
      for (int p = 0; p < 2; ++p)
        for (int c = 0; c < 4; ++c) {
          const int q = std::clamp(static_cast<int>(std::lround((ends[k][c] - p) * 0.5f)), 0, 127);
          const float d = ends[k][c] - static_cast<float>(2 * q + p);
          err[p] += d * d;
        }
      best_p = err[0] <= err[1] ? 0 : 1;
    }
    m.p[k] = best_p;
    for (int c = 0; c < 4; ++c)
      m.q[k][c] = std::clamp(static_cast<int>(std::lround((ends[k][c] - best_p) * 0.5f)), 0, 127);
    if (opaque) m.q[k][3] = 127;
  }
}

// Chooses every pixel's index for the quantised ends and answers the block's squared error.
long long index6(const Block& px, Mode6& m) {
  int e[2][4], pal[16][4];
  for (int k = 0; k < 2; ++k)
    for (int c = 0; c < 4; ++c) e[k][c] = (m.q[k][c] << 1) | m.p[k];
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 4; ++c) pal[i][c] = mix(e[0][c], e[1][c], W4[i]);
  int dir[4], len2 = 0;
  for (int c = 0; c < 4; ++c) {
    dir[c] = e[1][c] - e[0][c];
    len2 += dir[c] * dir[c];
  }
  long long total = 0;
  for (int i = 0; i < 16; ++i) {
    // The projection onto the line finds the neighbourhood; the exact error picks within it,
    // since the weights are not quite evenly spaced and rounding moves the palette.
    int guess = 0;
    if (len2 > 0) {
      int dot = 0;
      for (int c = 0; c < 4; ++c) dot += (px[i][c] - e[0][c]) * dir[c];
      guess = std::clamp(static_cast<int>((static_cast<long long>(dot) * 15 + len2 / 2) / len2), 0, 15);
    }
    int best = guess, best_err = 1 << 30;
    for (int j = std::max(0, guess - 1); j <= std::min(15, guess + 1); ++j) {
      int err = 0;
      for (int c = 0; c < 4; ++c) {
        const int d = px[i][c] - pal[j][c];
        err += d * d;
      }
      if (err < best_err) {
        best_err = err;
        best = j;
      }
    }
    m.index[i] = best;
    total += best_err;
  }
  return total;
}

Mode6 encode6(const Block& px, bool opaque) {
  Line line = principal(px, opaque ? 3 : 4);
  if (opaque) line.a[3] = line.b[3] = 255.0f;
  Mode6 best;
  quantise6(line, opaque, best);
  best.error = index6(px, best);
  for (int round = 0; round < 2 && best.error > 0; ++round) {
    int weight[16];
    for (int i = 0; i < 16; ++i) weight[i] = W4[best.index[i]];
    Line refined = line;
    if (!fit(px, weight, 0, opaque ? 3 : 4, refined)) break;
    if (opaque) refined.a[3] = refined.b[3] = 255.0f;
    Mode6 m;
    quantise6(refined, opaque, m);
    m.error = index6(px, m);
    if (m.error >= best.error) break;
    best = m;
    line = refined;
  }
  return best;
}

void write6(Mode6 m, std::uint8_t* out) {
  // The first pixel's index loses its top bit: swap the ends so that it is clear.
  if (m.index[0] & 8) {
    for (int c = 0; c < 4; ++c) std::swap(m.q[0][c], m.q[1][c]);
    std::swap(m.p[0], m.p[1]);
    for (int& i : m.index) i = 15 - i;
  }
  std::memset(out, 0, 16);
  Bits bits{out};
  bits.put(1u << 6, 7);
  for (int c = 0; c < 4; ++c) {
    bits.put(static_cast<std::uint32_t>(m.q[0][c]), 7);
    bits.put(static_cast<std::uint32_t>(m.q[1][c]), 7);
  }
  bits.put(static_cast<std::uint32_t>(m.p[0]), 1);
  bits.put(static_cast<std::uint32_t>(m.p[1]), 1);
  bits.put(static_cast<std::uint32_t>(m.index[0]), 3);
  for (int i = 1; i < 16; ++i) bits.put(static_cast<std::uint32_t>(m.index[i]), 4);
}

// ---- Mode 5: colour and alpha on separate lines, 7-bit colour and 8-bit alpha ends ----

struct Mode5 {
  int q[2][3];  // 7-bit colour ends
  int a[2];     // 8-bit alpha ends
  int colour[16];
  int alpha[16];
  long long error = -1;
};

inline int expand7(int q) { return (q << 1) | (q >> 6); }

int quantise7(float v) {
  const int g = std::clamp(static_cast<int>(std::lround(v * (127.0f / 255.0f))), 0, 127);
  int best = g;
  float best_d = 1e9f;
  for (int q = std::max(0, g - 1); q <= std::min(127, g + 1); ++q) {
    const float d = std::fabs(v - static_cast<float>(expand7(q)));
    if (d < best_d) {
      best_d = d;
      best = q;
    }
  }
  return best;
}

long long index5(const Block& px, Mode5& m) {
  int pal[4][3], apal[4];
  for (int j = 0; j < 4; ++j) {
    for (int c = 0; c < 3; ++c) pal[j][c] = mix(expand7(m.q[0][c]), expand7(m.q[1][c]), W2[j]);
    apal[j] = mix(m.a[0], m.a[1], W2[j]);
  }
  long long total = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 0, best_err = 1 << 30;
    for (int j = 0; j < 4; ++j) {
      int err = 0;
      for (int c = 0; c < 3; ++c) {
        const int d = px[i][c] - pal[j][c];
        err += d * d;
      }
      if (err < best_err) {
        best_err = err;
        best = j;
      }
    }
    int abest = 0, abest_err = 1 << 30;
    for (int j = 0; j < 4; ++j) {
      const int d = px[i][3] - apal[j];
      if (d * d < abest_err) {
        abest_err = d * d;
        abest = j;
      }
    }
    m.colour[i] = best;
    m.alpha[i] = abest;
    total += best_err + abest_err;
  }
  return total;
}

void quantise5(const Line& line, Mode5& m) {
  for (int c = 0; c < 3; ++c) {
    m.q[0][c] = quantise7(line.a[c]);
    m.q[1][c] = quantise7(line.b[c]);
  }
  m.a[0] = std::clamp(static_cast<int>(std::lround(line.a[3])), 0, 255);
  m.a[1] = std::clamp(static_cast<int>(std::lround(line.b[3])), 0, 255);
}

Mode5 encode5(const Block& px) {
  Line line = principal(px, 3);
  int amin = 255, amax = 0;
  for (int i = 0; i < 16; ++i) {
    amin = std::min(amin, px[i][3]);
    amax = std::max(amax, px[i][3]);
  }
  line.a[3] = static_cast<float>(amin);
  line.b[3] = static_cast<float>(amax);
  Mode5 best;
  quantise5(line, best);
  best.error = index5(px, best);
  for (int round = 0; round < 2 && best.error > 0; ++round) {
    int cw[16], aw[16];
    for (int i = 0; i < 16; ++i) {
      cw[i] = W2[best.colour[i]];
      aw[i] = W2[best.alpha[i]];
    }
    Line refined = line;
    const bool c_ok = fit(px, cw, 0, 3, refined);
    const bool a_ok = fit(px, aw, 3, 1, refined);
    if (!c_ok && !a_ok) break;
    Mode5 m;
    quantise5(refined, m);
    m.error = index5(px, m);
    if (m.error >= best.error) break;
    best = m;
    line = refined;
  }
  return best;
}

void write5(Mode5 m, std::uint8_t* out) {
  if (m.colour[0] & 2) {
    for (int c = 0; c < 3; ++c) std::swap(m.q[0][c], m.q[1][c]);
    for (int& i : m.colour) i = 3 - i;
  }
  if (m.alpha[0] & 2) {
    std::swap(m.a[0], m.a[1]);
    for (int& i : m.alpha) i = 3 - i;
  }
  std::memset(out, 0, 16);
  Bits bits{out};
  bits.put(1u << 5, 6);
  bits.put(0, 2);  // no channel rotation
  for (int c = 0; c < 3; ++c) {
    bits.put(static_cast<std::uint32_t>(m.q[0][c]), 7);
    bits.put(static_cast<std::uint32_t>(m.q[1][c]), 7);
  }
  bits.put(static_cast<std::uint32_t>(m.a[0]), 8);
  bits.put(static_cast<std::uint32_t>(m.a[1]), 8);
  bits.put(static_cast<std::uint32_t>(m.colour[0]), 1);
  for (int i = 1; i < 16; ++i) bits.put(static_cast<std::uint32_t>(m.colour[i]), 2);
  bits.put(static_cast<std::uint32_t>(m.alpha[0]), 1);
  for (int i = 1; i < 16; ++i) bits.put(static_cast<std::uint32_t>(m.alpha[i]), 2);
}

}  // namespace

void Bc7::encode_block(const std::uint8_t* rgba, std::uint8_t* out) {
  Block px;
  bool opaque = true;
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 4; ++c) px[i][c] = rgba[i * 4 + c];
    opaque = opaque && px[i][3] == 255;
  }
  const Mode6 six = encode6(px, opaque);
  if (opaque || six.error == 0) {
    write6(six, out);
    return;
  }
  // Alpha that does not follow the colour (cut-out edges over a texture) fits a line of its own.
  const Mode5 five = encode5(px);
  if (five.error < six.error)
    write5(five, out);
  else
    write6(six, out);
}

void Bc7::encode_image(const std::uint8_t* rgba, int width, int height, std::uint8_t* out) {
  const int bw = (width + 3) / 4, bh = (height + 3) / 4;
  std::uint8_t block[64];
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      for (int y = 0; y < 4; ++y) {
        const int sy = std::min(by * 4 + y, height - 1);
        for (int x = 0; x < 4; ++x) {
          const int sx = std::min(bx * 4 + x, width - 1);
          std::memcpy(block + (y * 4 + x) * 4, rgba + (static_cast<std::size_t>(sy) * width + sx) * 4, 4);
        }
      }
      encode_block(block, out + (static_cast<std::size_t>(by) * bw + bx) * 16);
    }
}

std::vector<std::uint8_t> Bc7::squeeze(std::span<const std::uint8_t> pixels, int width, int height) {
  if (width <= 0 || height <= 0 || width % 4 != 0 || height % 4 != 0) return {};
  std::size_t in = 0, outn = 0;
  for (int w = width, h = height;; w = std::max(1, w / 2), h = std::max(1, h / 2)) {
    in += static_cast<std::size_t>(w) * h * 4;
    outn += static_cast<std::size_t>((w + 3) / 4) * ((h + 3) / 4) * 16;
    if (w == 1 && h == 1) break;
  }
  if (pixels.size() != in) return {};
  std::vector<std::uint8_t> out(outn);
  std::size_t at_in = 0, at_out = 0;
  for (int w = width, h = height;; w = std::max(1, w / 2), h = std::max(1, h / 2)) {
    encode_image(pixels.data() + at_in, w, h, out.data() + at_out);
    at_in += static_cast<std::size_t>(w) * h * 4;
    at_out += static_cast<std::size_t>((w + 3) / 4) * ((h + 3) / 4) * 16;
    if (w == 1 && h == 1) break;
  }
  return out;
}

}  // namespace kiv
