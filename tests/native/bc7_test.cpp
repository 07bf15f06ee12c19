// The BC7 encoder read back by a plain decoder of its two modes: pictures keep their detail
// (PSNR), opaque stays opaque, cut-out alpha keeps its edges, and the level chain comes out in
// exactly the layout the texture upload expects.
#include "native/bc7.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "bc7_decode.h"
#include "platform/render_types.h"

namespace kiv {
namespace {

using Pixels = std::vector<std::uint8_t>;

// Over the first `channels` of each pixel's four.
double psnr(const Pixels& a, const Pixels& b, int channels = 4) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (static_cast<int>(i % 4) >= channels) continue;
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
    ++n;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

Pixels round_trip(const Pixels& rgba, int w, int h) {
  std::vector<std::uint8_t> blocks(texture_level_bytes(TextureFormat::bc7, w, h, 1));
  Bc7::encode_image(rgba.data(), w, h, blocks.data());
  return test::bc7_decode_image(blocks.data(), w, h);
}

// Smooth colour with a fine grain of brightness and a little colour noise, like the material
// and sky pictures.
Pixels grainy(int w, int h, unsigned seed, bool alpha) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> grain(-8, 8), noise(-2, 2);
  Pixels p(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* q = &p[(static_cast<std::size_t>(y) * w + x) * 4];
      const double v = std::sin(x * 0.09 + seed) * std::cos(y * 0.07) + 0.4 * std::sin((x + y) * 0.21);
      const int g = grain(rng);
      q[0] = static_cast<std::uint8_t>(std::clamp(120 + 70 * v + g + noise(rng), 0.0, 255.0));
      q[1] =
          static_cast<std::uint8_t>(std::clamp(100 + 50 * std::sin(y * 0.05) + g + noise(rng), 0.0, 255.0));
      q[2] = static_cast<std::uint8_t>(std::clamp(70 + 40 * v + g + noise(rng), 0.0, 255.0));
      // Cut-outs: blobs with soft edges over about half the picture.
      q[3] = alpha ? static_cast<std::uint8_t>(
                         std::clamp(128 + 500 * std::sin(x * 0.13) * std::cos(y * 0.11), 0.0, 255.0))
                   : 255;
    }
  return p;
}

TEST(Bc7, PicturesKeepTheirDetailAndOpaqueStaysOpaque) {
  struct Case {
    const char* what;
    bool alpha;
    double least_db;
  };
  for (const Case c : {Case{"opaque", false, 40.0}, Case{"cut-out", true, 36.0}}) {
    for (unsigned seed : {1u, 7u}) {
      const Pixels in = grainy(128, 96, seed, c.alpha);
      const Pixels out = round_trip(in, 128, 96);
      // Opaque pictures are judged on their colour alone: their alpha is exact by construction.
      EXPECT_GE(psnr(in, out, c.alpha ? 4 : 3), c.least_db) << c.what << " seed " << seed;
      if (!c.alpha) {
        bool opaque = true;
        for (std::size_t i = 3; i < out.size(); i += 4) opaque = opaque && out[i] == 255;
        EXPECT_TRUE(opaque) << "an opaque picture decoded with some alpha below 255";
      }
    }
  }
}

TEST(Bc7, BlocksOfEveryKindDecodeCloseToTheirPixels) {
  // A table of single blocks, each with the largest per-channel difference it may decode with.
  struct Case {
    const char* what;
    std::uint8_t px[64];
    int most;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, int most, auto fill) {
    Case c{what, {}, most};
    for (int i = 0; i < 16; ++i) fill(i, c.px + i * 4);
    cases.push_back(c);
  };
  add("flat grey", 1, [](int, std::uint8_t* p) { p[0] = p[1] = p[2] = 128, p[3] = 255; });
  add("flat black", 1, [](int, std::uint8_t* p) { p[0] = p[1] = p[2] = 0, p[3] = 255; });
  add("flat white", 1, [](int, std::uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 255; });
  add("clear", 1, [](int, std::uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 0; });
  add("two colours", 2, [](int i, std::uint8_t* p) {
    const bool on = (i % 4) < 2;
    p[0] = on ? 200 : 20, p[1] = on ? 30 : 180, p[2] = 90, p[3] = 255;
  });
  add("ramp", 4,
      [](int i, std::uint8_t* p) { p[0] = p[1] = p[2] = static_cast<std::uint8_t>(i * 16), p[3] = 255; });
  // Cut-out edge: one colour, alpha on and off, so alpha does not follow colour.
  add("cut-out edge", 3,
      [](int i, std::uint8_t* p) { p[0] = 40, p[1] = 160, p[2] = 60, p[3] = (i % 4) < 2 ? 255 : 0; });
  // Colour ramp across the block and alpha ramp down it: two separate lines.
  add("crossed ramps", 24, [](int i, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>((i % 4) * 80), p[1] = 100, p[2] = 50,
    p[3] = static_cast<std::uint8_t>((i / 4) * 85);
  });
  for (const Case& c : cases) {
    std::uint8_t block[16], out[64];
    Bc7::encode_block(c.px, block);
    test::bc7_decode_block(block, out);
    int worst = 0;
    for (int i = 0; i < 64; ++i) worst = std::max(worst, std::abs(int(out[i]) - int(c.px[i])));
    EXPECT_LE(worst, c.most) << c.what;
  }
}

TEST(Bc7, SqueezeAnswersEveryLevelOrNothing) {
  // A 1000 × 600 chain (as the cook gives it after rounding to multiples of 4), its smaller
  // levels of sides that are no multiple of 4, down to 1 × 1.
  std::vector<std::pair<int, int>> sizes;
  Pixels chain;
  std::size_t blocks = 0;
  for (int w = 1000, h = 600;; w = std::max(1, w / 2), h = std::max(1, h / 2)) {
    sizes.emplace_back(w, h);
    const Pixels level = grainy(w, h, static_cast<unsigned>(w), false);
    chain.insert(chain.end(), level.begin(), level.end());
    blocks += texture_level_bytes(TextureFormat::bc7, w, h, 1);
    if (w == 1 && h == 1) break;
  }
  const auto packed = Bc7::squeeze(chain, 1000, 600);
  ASSERT_EQ(packed.size(), blocks);
  // Every level, the small ones padded inside their block, reads back close to its pixels.
  std::size_t at_in = 0, at_out = 0;
  for (auto [w, h] : sizes) {
    const Pixels in(chain.begin() + static_cast<std::ptrdiff_t>(at_in),
                    chain.begin() + static_cast<std::ptrdiff_t>(at_in + static_cast<std::size_t>(w) * h * 4));
    const Pixels out = test::bc7_decode_image(packed.data() + at_out, w, h);
    EXPECT_GE(psnr(in, out, 3), 34.0) << w << " x " << h;
    at_in += static_cast<std::size_t>(w) * h * 4;
    at_out += texture_level_bytes(TextureFormat::bc7, w, h, 1);
  }

  // Sides that are no multiple of 4, a chain that is one byte short or one level short: nothing.
  EXPECT_TRUE(Bc7::squeeze(chain, 1002, 600).empty());
  EXPECT_TRUE(Bc7::squeeze(std::span(chain).first(chain.size() - 1), 1000, 600).empty());
  EXPECT_TRUE(Bc7::squeeze(std::span(chain).first(chain.size() - 4), 1000, 600).empty());
  EXPECT_TRUE(Bc7::squeeze({}, 0, 0).empty());
}

}  // namespace
}  // namespace kiv
