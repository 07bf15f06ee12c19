// Halving an image (each mipmap level) gives exactly the pixels the area filter gave before it had
// a path of its own for halving: fingerprints of the results, taken from the general filter, on
// images of every layout, with cut-outs, clear regions and opaque ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/image.h"

namespace kiv {
namespace {

std::uint64_t fingerprint(const Image& im) {
  std::uint64_t h = 1469598103934665603ull;
  auto add = [&](std::uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  add(static_cast<std::uint64_t>(im.width));
  add(static_cast<std::uint64_t>(im.height));
  add(static_cast<std::uint64_t>(im.channels));
  for (auto b : im.pixels) add(b);
  return h;
}

// A picture of `channels` with, for alpha layouts, a field that is clear, cut and opaque in turn.
Image picture(int w, int h, int channels, unsigned seed) {
  std::mt19937 rng(seed);
  Image im{w, h, channels, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * channels)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &im.pixels[(static_cast<std::size_t>(y) * w + x) * channels];
      for (int c = 0; c < channels; ++c) p[c] = static_cast<std::uint8_t>(rng());
      if (channels == 2 || channels == 4) {
        const int band = (x / 7 + y / 5) % 3;
        p[channels - 1] = band == 0 ? 0 : band == 1 ? static_cast<std::uint8_t>(rng()) : 255;
      }
    }
  return im;
}

TEST(MipHalving, EveryLevelIsWhatTheAreaFilterGave) {
  struct Case {
    int w, h, channels;
    std::uint64_t want;  // the fingerprint of the whole chain
  };
  for (const Case c : std::vector<Case>{
           {64, 64, 4, 4721763881029989872ull},
           {64, 16, 4, 12663380874477813659ull},
           {2, 2, 4, 17537973120217641745ull},
           {128, 96, 3, 14676264252932607646ull},
           {32, 32, 2, 8475414746839632077ull},
           {30, 18, 1, 9536066375872175532ull},
           {256, 256, 4, 11479908065507400040ull},
       }) {
    Image level = picture(c.w, c.h, c.channels, static_cast<unsigned>(c.w * 131 + c.h * 7 + c.channels));
    std::uint64_t chain = 0;
    while (level.width > 1 || level.height > 1) {
      level = ImageCodec::resize(level, std::max(1, level.width / 2), std::max(1, level.height / 2));
      ASSERT_FALSE(level.pixels.empty());
      chain = chain * 31 + fingerprint(level);
    }
    EXPECT_EQ(chain, c.want) << c.w << " x " << c.h << " x " << c.channels;
  }
}

}  // namespace
}  // namespace kiv
