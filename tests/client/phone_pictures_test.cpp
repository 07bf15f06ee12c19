// The phone map's picture files: ASTC layers decode in software to what was packed, plain layers
// come through byte for byte, BC7 layers stay blocks, one layer can be made alone, and the
// server's numbers never make the reader read past a layer's share or build an absurd picture.
#include "phone_pictures.h"

// Debian's library exports the functions unmangled while its header declares them for C++.
extern "C" {
#include <astcenc.h>
}
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace kiv {
namespace {

// A level of a test picture: a smooth gradient, different per layer.
std::vector<std::uint8_t> gradient(int side, int layer) {
  std::vector<std::uint8_t> px(std::size_t(side) * side * 4);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      std::uint8_t* p = &px[(std::size_t(y) * side + x) * 4];
      p[0] = std::uint8_t(x * 255 / std::max(side - 1, 1));
      p[1] = std::uint8_t(y * 255 / std::max(side - 1, 1));
      p[2] = std::uint8_t(layer * 120);
      p[3] = 255;
    }
  return px;
}

// The level packed as ASTC 4 × 4 by the reference encoder.
std::vector<std::uint8_t> astc(const std::vector<std::uint8_t>& px, int side) {
  astcenc_config config{};
  EXPECT_EQ(astcenc_config_init(ASTCENC_PRF_LDR, 4, 4, 1, ASTCENC_PRE_FAST, 0, &config), ASTCENC_SUCCESS);
  astcenc_context* ctx = nullptr;
  EXPECT_EQ(astcenc_context_alloc(&config, 1, &ctx), ASTCENC_SUCCESS);
  void* slice = const_cast<std::uint8_t*>(px.data());
  astcenc_image img{unsigned(side), unsigned(side), 1, ASTCENC_TYPE_U8, &slice};
  const astcenc_swizzle swz{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
  std::vector<std::uint8_t> out(PhonePictures::level_bytes(PhonePictures::ASTC_4X4, side));
  EXPECT_EQ(astcenc_compress_image(ctx, &img, &swz, out.data(), out.size(), 0), ASTCENC_SUCCESS);
  astcenc_context_free(ctx);
  return out;
}

double mean_error(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < b.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(b.size());
}

TEST(PhonePictures, AstcLayersDecodeToWhatWasPacked) {
  constexpr int EDGE = 16, COUNT = 2;
  std::vector<std::uint8_t> file;
  for (int layer = 0; layer < COUNT; ++layer)
    for (int side = EDGE; side >= 1; side /= 2) {
      auto packed = astc(gradient(side, layer), side);
      file.insert(file.end(), packed.begin(), packed.end());
    }
  ASSERT_EQ(file.size(), COUNT * PhonePictures::chain_bytes(PhonePictures::ASTC_4X4, EDGE));
  auto layers = PhonePictures::layers(file, COUNT, EDGE, PhonePictures::ASTC_4X4);
  ASSERT_EQ(layers.size(), std::size_t(COUNT));
  for (int layer = 0; layer < COUNT; ++layer) {
    ASSERT_EQ(layers[layer].size(), 5u);  // 16, 8, 4, 2, 1
    int side = EDGE;
    for (const auto& level : layers[layer]) {
      EXPECT_EQ(level.size(), std::size_t(side) * side * 4);
      // ASTC is lossy, most of all on the steep gradients of the smallest levels; a wrong decode
      // is off by a hundred.
      EXPECT_LT(mean_error(level, gradient(side, layer)), 12.0) << "layer " << layer << " side " << side;
      side /= 2;
    }
  }
  // Each layer decodes from its own share: the second layer's blue is its own.
  EXPECT_NEAR(layers[1][0][2], 120, 6);
  EXPECT_NEAR(layers[0][0][2], 0, 6);
  // One layer alone, as the far field makes them a batch at a time, is the same layer.
  EXPECT_EQ(PhonePictures::layer(file, COUNT, EDGE, PhonePictures::ASTC_4X4, 1), layers[1]);
  EXPECT_EQ(PhonePictures::layers(file, COUNT, EDGE, PhonePictures::ASTC_4X4, 1).size(), 1u);
  EXPECT_TRUE(PhonePictures::layer(file, COUNT, EDGE, PhonePictures::ASTC_4X4, COUNT).empty());
  EXPECT_TRUE(PhonePictures::layer(file, COUNT, EDGE, PhonePictures::ASTC_4X4, -1).empty());
}

TEST(PhonePictures, PlainLayersComeThroughAsTheyAre) {
  std::vector<std::uint8_t> file;
  for (int side = 4; side >= 1; side /= 2) {
    auto px = gradient(side, 1);
    file.insert(file.end(), px.begin(), px.end());
  }
  auto layers = PhonePictures::layers(file, 1, 4, PhonePictures::RGBA8);
  ASSERT_EQ(layers.size(), 1u);
  ASSERT_EQ(layers[0].size(), 3u);
  EXPECT_EQ(layers[0][0], gradient(4, 1));
  EXPECT_EQ(layers[0][2], gradient(1, 1));
}

TEST(PhonePictures, Bc7LayersStayBlocksInTheirOwnLevelLayout) {
  // Two layers of 8 × 8: blocks of 4 × 4, so levels of 4, 1, 1 and 1 blocks of 16 bytes.
  const std::size_t chain = PhonePictures::chain_bytes(PhonePictures::BC7, 8);
  ASSERT_EQ(chain, std::size_t((4 + 1 + 1 + 1) * 16));
  std::vector<std::uint8_t> file(chain * 2, 0);
  for (std::size_t k = 0; k < chain; ++k) file[chain + k] = std::uint8_t(k % 251 + 1);  // layer 1
  EXPECT_TRUE(PhonePictures::whole(file.size(), 2, 8, PhonePictures::BC7));
  auto t = PhonePictures::file(file, 2, 8, PhonePictures::BC7);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->format, TextureFormat::bc7);
  EXPECT_EQ(t->depth, 2);
  ASSERT_EQ(t->levels.size(), 4u);
  // Each level holds layer 0's blocks, then layer 1's.
  EXPECT_EQ(t->levels[0].size(), 2u * 64);
  EXPECT_EQ(t->levels[0][64], 1);
  EXPECT_EQ(t->levels[1].size(), 2u * 16);
  EXPECT_EQ(t->levels[1][0], 0);
  EXPECT_EQ(t->levels[1][16], 65);  // layer 1's second level starts after its first 64 bytes
  EXPECT_FALSE(PhonePictures::whole(file.size() - 1, 2, 8, PhonePictures::BC7));
}

TEST(PhonePictures, ShortOrAbsurdFilesNeverReadPastTheirShare) {
  // Too short for its chain: what cannot be filled is transparent black, one array per row kept.
  std::vector<std::uint8_t> short_file(PhonePictures::level_bytes(PhonePictures::ASTC_4X4, 8) / 2, 0xAB);
  auto layers = PhonePictures::layers(short_file, 3, 8, PhonePictures::ASTC_4X4);
  ASSERT_EQ(layers.size(), 3u);
  for (const auto& l : layers)
    for (const auto& level : l)
      for (std::uint8_t b : level) ASSERT_EQ(b, 0);
  EXPECT_EQ(PhonePictures::layers({}, 2, 8, PhonePictures::RGBA8).size(), 2u);  // a file that did not come
  struct Case {
    int count, edge, format;
  };
  for (const Case& c : {Case{0, 8, PhonePictures::RGBA8}, Case{1, 0, PhonePictures::RGBA8}, Case{1, 8, 99},
                        Case{1, PhonePictures::EDGE_MOST * 2, PhonePictures::ASTC_8X8},
                        Case{PhonePictures::COUNT_MOST + 1, 8, PhonePictures::RGBA8}, Case{-3, 8, 5}})
    EXPECT_TRUE(PhonePictures::layers(short_file, c.count, c.edge, c.format).empty())
        << c.count << " " << c.edge << " " << c.format;
  EXPECT_FALSE(PhonePictures::file(short_file, 0, 8, PhonePictures::RGBA8));
}

TEST(PhonePictures, LayersBecomeOneArrayWithEveryLevel) {
  std::vector<std::uint8_t> file;
  for (int layer = 0; layer < 3; ++layer)
    for (int side = 4; side >= 1; side /= 2) {
      auto px = gradient(side, layer);
      file.insert(file.end(), px.begin(), px.end());
    }
  auto layers = PhonePictures::layers(file, 3, 4, PhonePictures::RGBA8);
  TextureData t = PhonePictures::array(layers, 4, PhonePictures::RGBA8);
  EXPECT_EQ(t.type, TextureType::array);
  EXPECT_EQ(t.width, 4);
  EXPECT_EQ(t.depth, 3);
  ASSERT_EQ(t.levels.size(), 3u);
  for (std::size_t level = 0; level < 3; ++level)
    EXPECT_EQ(t.levels[level].size(), texture_level_bytes(TextureFormat::rgba8, 4 >> level, 4 >> level, 3));
  // Level 0 holds the layers back to back.
  auto second = gradient(4, 1);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), t.levels[0].begin() + 64));
  std::vector<PhonePictures::Levels> none;
  EXPECT_TRUE(PhonePictures::array(none, 4, PhonePictures::RGBA8).levels.empty());
}

}  // namespace
}  // namespace kiv
