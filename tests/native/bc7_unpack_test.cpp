// Our BC7 decoder: the encoder's blocks read back exactly as the plain decoder of its two modes
// reads them, hand-built blocks of the partitioned modes show their subsets and anchor texels,
// and whole textures (arrays, every level) come out as plain pixels of the same shape.
#include "native/bc7_unpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bc7_decode.h"
#include "native/bc7.h"

namespace kiv {
namespace {

// LSB-first writer of one block.
struct BlockBits {
  std::uint8_t b[16] = {};
  int at = 0;
  void put(int v, int n) {
    for (int i = 0; i < n; ++i, ++at)
      if ((v >> i) & 1) b[at >> 3] = std::uint8_t(b[at >> 3] | (1 << (at & 7)));
  }
};

int lerp(int a, int b, int w) { return ((64 - w) * a + w * b + 32) >> 6; }

std::vector<std::uint8_t> decode(const BlockBits& bits) {
  std::vector<std::uint8_t> px(64);
  Bc7Unpack::block(bits.b, px.data());
  return px;
}

TEST(Bc7Unpack, TheEncodersBlocksReadBackAsThePlainDecoderReadsThem) {
  // Smooth colour, noise and cut-out alpha, on sides that are not multiples of four.
  constexpr int kW = 22, kH = 10;
  std::vector<std::uint8_t> px(kW * kH * 4);
  std::mt19937 rng(11);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      std::uint8_t* p = &px[(y * kW + x) * 4];
      p[0] = std::uint8_t(10 * x);
      p[1] = std::uint8_t(x > 11 ? rng() & 0xff : 20 * y);
      p[2] = std::uint8_t(200 - 7 * x);
      p[3] = x < 8 ? 255 : (x + y) % 3 ? std::uint8_t(rng() & 0xff) : 0;
    }
  std::vector<std::uint8_t> blocks(texture_level_bytes(TextureFormat::bc7, kW, kH, 1));
  Bc7::encode_image(px.data(), kW, kH, blocks.data());
  EXPECT_EQ(Bc7Unpack::image(blocks, kW, kH), test::bc7_decode_image(blocks.data(), kW, kH));
  // The blocks must be exactly the image's.
  blocks.pop_back();
  EXPECT_TRUE(Bc7Unpack::image(blocks, kW, kH).empty());
  EXPECT_TRUE(Bc7Unpack::image({}, 0, 4).empty());
}

TEST(Bc7Unpack, PartitionedBlocksShowTheirSubsetsAndAnchorTexels) {
  // Mode 1 (two subsets, shared p-bits, 3-bit indices): subset 0 black, subset 1 white, every
  // index 0, so each texel shows its subset.
  {
    BlockBits m;
    m.put(2, 2);   // mode 1
    m.put(13, 6);  // partition 13: the top two rows subset 0, the bottom two subset 1
    for (int c = 0; c < 3; ++c)
      for (int e : {0, 0, 63, 63}) m.put(e, 6);
    m.put(0, 1);
    m.put(1, 1);  // p-bits: 0 for subset 0, 1 for subset 1
    const auto px = decode(m);
    for (int t = 0; t < 16; ++t) {
      EXPECT_EQ(px[4 * t], t < 8 ? 0 : 255) << t;
      EXPECT_EQ(px[4 * t + 3], 255) << t;
    }
  }
  // Every index bit set: each texel takes its largest index, which an anchor texel (one bit
  // short) cannot reach, so the anchors stand out.
  struct Case {
    int mode, partition;
    std::vector<int> anchors;
  };
  for (const Case& c :
       {Case{1, 0, {0, 15}}, Case{1, 17, {0, 2}}, Case{1, 18, {0, 8}}, Case{1, 34, {0, 6}},
        Case{1, 35, {0, 8}}, Case{2, 0, {0, 3, 15}}, Case{2, 19, {0, 3, 15}}, Case{2, 63, {0, 3, 8}}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " partition " << c.partition);
    BlockBits m;
    int lo = 0, hi = 255, bits = 3;
    if (c.mode == 1) {
      m.put(2, 2);
      m.put(c.partition, 6);
      for (int ch = 0; ch < 3; ++ch)
        for (int s = 0; s < 2; ++s) {
          m.put(0, 6);
          m.put(63, 6);
        }
      m.put(3, 2);  // both p-bits 1: the ends are 2 and 255
      lo = 2;
    } else {
      m.put(4, 3);  // mode 2: three subsets, 5-bit ends, no p-bits, 2-bit indices
      m.put(c.partition, 6);
      for (int ch = 0; ch < 3; ++ch)
        for (int s = 0; s < 3; ++s) {
          m.put(0, 5);
          m.put(31, 5);
        }
      bits = 2;
    }
    while (m.at < 128) m.put(1, 1);
    // The largest index weighs 64; an anchor's largest (3 of 3 bits, 1 of 2) weighs 27 or 21.
    const int top = 64, short_top = bits == 3 ? 27 : 21;
    const auto px = decode(m);
    for (int t = 0; t < 16; ++t) {
      const bool anchor = std::find(c.anchors.begin(), c.anchors.end(), t) != c.anchors.end();
      EXPECT_EQ(px[4 * t + 1], lerp(lo, hi, anchor ? short_top : top)) << "texel " << t;
    }
  }
}

TEST(Bc7Unpack, TheReservedModeIsTransparentBlack) {
  BlockBits m;
  m.b[1] = 0xff;
  m.b[9] = 0x5a;
  EXPECT_EQ(decode(m), std::vector<std::uint8_t>(64, 0));
}

TEST(Bc7Unpack, ATexturesLevelsAndLayersBecomePlainPixelsOfTheSameShape) {
  // Two layers of 8 × 8 with their chains: layer 0 red, layer 1 blue.
  TextureData t;
  t.type = TextureType::array;
  t.format = TextureFormat::bc7;
  t.width = t.height = 8;
  t.depth = 2;
  t.mipmaps = true;
  for (int e = 8; e >= 1; e /= 2) {
    std::vector<std::uint8_t> level;
    for (int layer = 0; layer < 2; ++layer) {
      std::vector<std::uint8_t> px(std::size_t(e * e * 4));
      for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = layer == 0 ? 250 : 0;
        px[i + 2] = layer == 0 ? 0 : 250;
        px[i + 3] = 255;
      }
      std::vector<std::uint8_t> blocks(texture_level_bytes(TextureFormat::bc7, e, e, 1));
      Bc7::encode_image(px.data(), e, e, blocks.data());
      level.insert(level.end(), blocks.begin(), blocks.end());
    }
    t.levels.push_back(std::move(level));
  }
  auto plain = Bc7Unpack::plain(t);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->format, TextureFormat::rgba8);
  EXPECT_EQ(plain->depth, 2);
  EXPECT_TRUE(plain->mipmaps);
  ASSERT_EQ(plain->levels.size(), 4u);
  for (std::size_t l = 0, e = 8; l < 4; ++l, e /= 2) {
    const auto& level = plain->levels[l];
    ASSERT_EQ(level.size(), e * e * 4 * 2) << l;
    for (std::size_t i = 0; i < level.size(); i += 4) {
      const bool second = i >= level.size() / 2;
      EXPECT_NEAR(level[i], second ? 0 : 250, 4) << l << " " << i;
      EXPECT_NEAR(level[i + 2], second ? 250 : 0, 4) << l << " " << i;
      EXPECT_EQ(level[i + 3], 255);
    }
  }
  // A level of the wrong size is refused; a texture of plain pixels comes back as it is.
  TextureData cut = t;
  cut.levels[2].resize(16);
  EXPECT_FALSE(Bc7Unpack::plain(cut));
  TextureData rgba;
  rgba.width = rgba.height = 1;
  rgba.levels = {{1, 2, 3, 4}};
  auto same = Bc7Unpack::plain(rgba);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->levels, rgba.levels);
}

}  // namespace
}  // namespace kiv
