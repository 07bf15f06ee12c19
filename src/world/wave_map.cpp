#include "world/wave_map.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/made_early.h"

namespace kiv {
namespace {

std::uint32_t hash(int x, int y, std::uint32_t salt) {
  std::uint32_t h = std::uint32_t(x) * 0x8DA6B343u ^ std::uint32_t(y) * 0xD8163841u ^ salt * 0xCB1AB31Fu;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  return h ^ (h >> 15);
}

// Gradient noise that repeats every `period` lattice cells. The gradients of one octave are few
// (period × period) and each texel reads four of them, so their directions are worked out once
// per lattice point instead of a sine and a cosine per texel and corner.
class Gradients {
 public:
  Gradients(int period, std::uint32_t salt) : period_(period), dirs_(std::size_t(period) * std::size_t(period)) {
    for (int y = 0; y < period; ++y)
      for (int x = 0; x < period; ++x) {
        const float a = float(hash(x, y, salt) & 0xFFFFu) / 65536.0f * 6.2831853f;
        dirs_[std::size_t(y) * std::size_t(period) + std::size_t(x)] = {std::cos(a), std::sin(a)};
      }
  }

  float noise(float x, float y) const {
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const float fx = x - float(x0), fy = y - float(y0);
    auto grad = [&](int gx, int gy, float dx, float dy) {
      const Dir& d = dirs_[std::size_t(wrap(gy)) * std::size_t(period_) + std::size_t(wrap(gx))];
      return d.c * dx + d.s * dy;
    };
    auto fade = [](float t) { return t * t * t * (t * (t * 6 - 15) + 10); };
    const float u = fade(fx), v = fade(fy);
    const float n00 = grad(x0, y0, fx, fy), n10 = grad(x0 + 1, y0, fx - 1, fy);
    const float n01 = grad(x0, y0 + 1, fx, fy - 1), n11 = grad(x0 + 1, y0 + 1, fx - 1, fy - 1);
    const float a = n00 + (n10 - n00) * u, b = n01 + (n11 - n01) * u;
    return a + (b - a) * v;
  }

 private:
  struct Dir {
    float c, s;
  };
  // The corners of a texel lie in [0, period] for the pictures made here: a division only beyond.
  int wrap(int g) const {
    if (g >= 0 && g < period_) return g;
    if (g == period_) return 0;
    return ((g % period_) + period_) % period_;
  }
  int period_;
  std::vector<Dir> dirs_;
};

TextureData draw(int side, float frequency, float bump) {
  side = std::clamp(side, 4, 2048);
  const int period = std::max(1, int(std::lround(float(side) * frequency)));
  std::vector<float> h(std::size_t(side) * std::size_t(side));
  std::vector<Gradients> octaves;
  for (int o = 0; o < 3; ++o) octaves.emplace_back(period << o, std::uint32_t(o + 11));
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      float v = 0, amp = 1;
      for (int o = 0; o < 3; ++o) {
        const int p = period << o;
        const float s = float(p) / float(side);
        v += amp * octaves[std::size_t(o)].noise(float(x) * s, float(y) * s);
        amp *= 0.5f;
      }
      h[std::size_t(y) * std::size_t(side) + std::size_t(x)] = v;
    }
  TextureData t;
  t.format = TextureFormat::rgba8;
  t.srgb = false;
  t.mipmaps = true;
  t.width = t.height = side;
  std::vector<std::uint8_t> px(std::size_t(side) * std::size_t(side) * 4);
  auto at = [&](int x, int y) {
    return h[std::size_t((y + side) % side) * std::size_t(side) + std::size_t((x + side) % side)];
  };
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const float dx = (at(x + 1, y) - at(x - 1, y)) * 0.5f * bump;
      const float dy = (at(x, y + 1) - at(x, y - 1)) * 0.5f * bump;
      const float len = std::sqrt(dx * dx + dy * dy + 1);
      const float n[3] = {-dx / len, -dy / len, 1 / len};
      std::uint8_t* p = px.data() + (std::size_t(y) * std::size_t(side) + std::size_t(x)) * 4;
      for (int k = 0; k < 3; ++k) p[k] = std::uint8_t(std::lround((n[k] * 0.5f + 0.5f) * 255));
      p[3] = 255;
    }
  t.levels.push_back(std::move(px));
  return t;
}

// The terrain's water and the sea material of every build ask for the same picture: it is drawn
// once a process, from start-up on, off the thread that builds the world.
MadeEarly<TextureData>& usual() {
  static MadeEarly<TextureData> made([] { return draw(WaveMap::SIDE, WaveMap::FREQUENCY, WaveMap::BUMP); });
  return made;
}

}  // namespace

void WaveMap::prepare() { usual().start(); }

TextureData WaveMap::make(int side, float frequency, float bump) {
  if (side == SIDE && frequency == FREQUENCY && bump == BUMP) return usual().get();
  return draw(side, frequency, bump);
}

}  // namespace kiv
