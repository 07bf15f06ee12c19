// The driver reads our BC7 blocks as we do: blocks of every kind the encoder writes, uploaded as
// BPTC and read back decompressed by GL, match the test decoder's pixels exactly. This checks the
// bit layout against an implementation that is not ours.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bc7_decode.h"
#include "native/bc7.h"
#include "native/bc7_unpack.h"
#include "platform/gl_context.h"

#ifndef GL_COMPRESSED_RGBA_BPTC_UNORM
#define GL_COMPRESSED_RGBA_BPTC_UNORM 0x8E8C
#endif

namespace kiv {
namespace {

bool has_bptc() {
  GLint n = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &n);
  for (GLint i = 0; i < n; ++i) {
    const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (e && (!std::strcmp(e, "GL_ARB_texture_compression_bptc") ||
              !std::strcmp(e, "GL_EXT_texture_compression_bptc")))
      return true;
  }
  return false;
}

// The driver's RGBA8 reading of a square of BPTC blocks; empty when GL refuses them.
std::vector<std::uint8_t> driver_decode(const std::vector<std::uint8_t>& blocks, int side) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_BPTC_UNORM, side, side, 0,
                         static_cast<GLsizei>(blocks.size()), blocks.data());
  std::vector<std::uint8_t> out(std::size_t(side) * std::size_t(side) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  if (glGetError() != GL_NO_ERROR) out.clear();
  glDeleteTextures(1, &tex);
  return out;
}

TEST(Bc7Gpu, TheDriverDecodesOurBlocksAsTheTestDecoderDoes) {
  auto ctx = GlContext::offscreen(16, 16);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  if (ctx->is_gles()) GTEST_SKIP() << "reading a texture back needs desktop GL";
  ASSERT_TRUE(has_bptc()) << "the driver takes no BPTC: " << ctx->description();

  // 64 × 64 of mixed content: smooth opaque colour, noise, hard cut-outs and soft alpha, so
  // that both modes and both end orders are written.
  constexpr int kSide = 64;
  std::vector<std::uint8_t> px(kSide * kSide * 4);
  std::mt19937 rng(5);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      std::uint8_t* p = &px[(y * kSide + x) * 4];
      const int quarter = (y / 32) * 2 + x / 32;
      const double v = std::sin(x * 0.2) * std::cos(y * 0.15);
      p[0] = static_cast<std::uint8_t>(128 + 100 * v);
      p[1] = static_cast<std::uint8_t>(quarter == 1 ? rng() & 0xff : 90 + x);
      p[2] = static_cast<std::uint8_t>(200 - 2 * y);
      p[3] = quarter == 0   ? 255
             : quarter == 2 ? ((x ^ y) & 4 ? 255 : 0)
                            : static_cast<std::uint8_t>(rng() & 0xff);
    }
  std::vector<std::uint8_t> blocks((kSide / 4) * (kSide / 4) * 16);
  Bc7::encode_image(px.data(), kSide, kSide, blocks.data());
  const auto ours = test::bc7_decode_image(blocks.data(), kSide, kSide);

  const auto theirs = driver_decode(blocks, kSide);
  ASSERT_EQ(theirs.size(), px.size());

  int differ = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) differ += ours[i] != theirs[i];
  EXPECT_EQ(differ, 0) << "of " << ours.size() << " channel values";
  // And the decode is near the pixels it came from (no magenta of an unknown mode).
  double sum = 0;
  for (std::size_t i = 0; i < px.size(); ++i)
    sum += (double(px[i]) - theirs[i]) * (double(px[i]) - theirs[i]);
  EXPECT_GT(10 * std::log10(255.0 * 255.0 / (sum / double(px.size()))), 30.0);
}

// Our own decoder against the driver's, over blocks of random bits in each of the eight modes:
// every partition table, anchor, p-bit and rotation read the way the driver reads them.
TEST(Bc7Gpu, OurDecoderReadsBlocksOfEveryModeAsTheDriverDoes) {
  auto ctx = GlContext::offscreen(16, 16);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  if (ctx->is_gles()) GTEST_SKIP() << "reading a texture back needs desktop GL";
  ASSERT_TRUE(has_bptc()) << "the driver takes no BPTC: " << ctx->description();

  constexpr int kSide = 128;  // 1024 blocks, 128 per mode
  std::vector<std::uint8_t> blocks((kSide / 4) * (kSide / 4) * 16);
  std::mt19937 rng(23);
  for (std::size_t b = 0; b < blocks.size() / 16; ++b) {
    std::uint8_t* blk = &blocks[b * 16];
    for (int i = 0; i < 16; ++i) blk[i] = static_cast<std::uint8_t>(rng());
    const int mode = static_cast<int>(b % 8);
    blk[0] = static_cast<std::uint8_t>((blk[0] & ~((2 << mode) - 1)) | (1 << mode));
  }
  const auto ours = Bc7Unpack::image(blocks, kSide, kSide);
  ASSERT_EQ(ours.size(), std::size_t(kSide) * kSide * 4);

  const auto theirs = driver_decode(blocks, kSide);
  ASSERT_EQ(theirs.size(), ours.size());

  // Differences counted per mode, so a wrong table names its mode.
  int differ[8] = {};
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const std::size_t i = (std::size_t(y) * kSide + std::size_t(x)) * 4;
      const int mode = ((y / 4) * (kSide / 4) + x / 4) % 8;
      for (int c = 0; c < 4; ++c) differ[mode] += ours[i + std::size_t(c)] != theirs[i + std::size_t(c)];
    }
  for (int mode = 0; mode < 8; ++mode) EXPECT_EQ(differ[mode], 0) << "mode " << mode;
}

}  // namespace
}  // namespace kiv
