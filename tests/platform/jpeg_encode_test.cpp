#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/image.h"

namespace kiv {
namespace {

// Encoded pictures decode back to the same size and nearly the same colours; inconsistent
// images and other layouts give nothing.
TEST(JpegEncode, RoundTripsAndRefusesInconsistentImages) {
  Image img{64, 32, 4, {}};
  img.pixels.resize(64 * 32 * 4);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = &img.pixels[std::size_t(y * 64 + x) * 4];
      p[0] = uint8_t(x < 32 ? 200 : 20), p[1] = 90, p[2] = uint8_t(y * 8), p[3] = 255;
    }
  const auto bytes = ImageCodec::encode_jpeg(img, 0.75f);
  ASSERT_GT(bytes.size(), 3u);
  EXPECT_EQ(bytes[0], 0xff);
  EXPECT_EQ(bytes[1], 0xd8);
  auto back = ImageCodec::decode(bytes, 4);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 64);
  EXPECT_EQ(back->height, 32);
  const uint8_t* p = &back->pixels[std::size_t(16 * 64 + 8) * 4];
  EXPECT_NEAR(p[0], 200, 12);
  EXPECT_NEAR(p[1], 90, 12);

  Image broken{64, 32, 4, std::vector<uint8_t>(10)};
  EXPECT_TRUE(ImageCodec::encode_jpeg(broken, 0.75f).empty());
  Image grey{4, 4, 1, std::vector<uint8_t>(16)};
  EXPECT_TRUE(ImageCodec::encode_jpeg(grey, 0.75f).empty());
}

}  // namespace
}  // namespace kiv
