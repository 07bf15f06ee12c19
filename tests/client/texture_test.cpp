// Texture cooking without the content layer: decoding every source format (and refusing damaged
// ones), hole filling, size limits, coverage-keeping mipmaps, packing through a stand-in packer,
// and the shelf's file format and upkeep.
#include <gtest/gtest.h>
#include <unistd.h>
#include <webp/encode.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "packed_shelf.h"
#include "pixel_budget.h"
#include "platform/image.h"
#include "stand_in_packer.h"
#include "texture_cook.h"
#include "texture_decoder.h"
#include "texture_packer.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace kiv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Image filled(int w, int h, int channels, std::function<std::vector<std::uint8_t>(int, int)> px) {
  Image im{w, h, channels, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto p = px(x, y);
      im.pixels.insert(im.pixels.end(), p.begin(), p.begin() + channels);
    }
  return im;
}

Image solid_colour(int w, int h, int channels, std::vector<std::uint8_t> c) {
  return filled(w, h, channels, [c](int, int) { return c; });
}

std::string text(const Bytes& b) { return {b.begin(), b.end()}; }
Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

Bytes png(const Image& im) { return ImageCodec::encode_png(im); }

Bytes jpeg(const Image& im) {
  Bytes out;
  stbi_write_jpg_to_func(
      [](void* ctx, void* data, int size) {
        auto* o = static_cast<Bytes*>(ctx);
        o->insert(o->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
      },
      &out, im.width, im.height, im.channels, im.pixels.data(), 90);
  return out;
}

Bytes webp(const Image& rgba) {
  std::uint8_t* out = nullptr;
  const std::size_t n =
      WebPEncodeLosslessRGBA(rgba.pixels.data(), rgba.width, rgba.height, rgba.width * 4, &out);
  Bytes b(out, out + n);
  WebPFree(out);
  return b;
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A DDS header for one level; `fourcc` empty gives an uncompressed 32-bit BGRA layout.
Bytes dds_header(int w, int h, const char* fourcc, std::uint32_t dxgi = 0) {
  Bytes b(128, 0);
  std::memcpy(b.data(), "DDS ", 4);
  put32(b, 4, 124);
  put32(b, 12, static_cast<std::uint32_t>(h));
  put32(b, 16, static_cast<std::uint32_t>(w));
  put32(b, 76, 32);
  if (fourcc) {
    put32(b, 80, 0x4);
    std::memcpy(b.data() + 84, fourcc, 4);
    if (std::strcmp(fourcc, "DX10") == 0) {
      b.resize(148, 0);
      put32(b, 128, dxgi);
      put32(b, 132, 3);
    }
  } else {
    put32(b, 80, 0x40 | 0x1);
    put32(b, 88, 32);
    put32(b, 92, 0x00ff0000);
    put32(b, 96, 0x0000ff00);
    put32(b, 100, 0x000000ff);
    put32(b, 104, 0xff000000u);
  }
  return b;
}

const std::uint8_t* pixel(const Image& im, int x, int y) {
  return &im.pixels[(static_cast<std::size_t>(y) * im.width + x) * im.channels];
}

// A deterministic noise of cut-outs: each pixel opaque with the given chance, else clear.
Image leaves(int side, double share, std::uint32_t seed = 7) {
  std::uint32_t s = seed;
  return filled(side, side, 4, [&](int, int) {
    s = s * 1664525u + 1013904223u;
    const bool on = (s >> 8) % 1000 < share * 1000;
    return std::vector<std::uint8_t>{40, 160, 40, static_cast<std::uint8_t>(on ? 255 : 0)};
  });
}

double covered(const Bytes& rgba, std::size_t pixels) {
  std::size_t k = 0;
  for (std::size_t p = 0; p < pixels; ++p) k += rgba[p * 4 + 3] >= TextureCook::ALPHA_TEST;
  return static_cast<double>(k) / static_cast<double>(pixels);
}


TEST(TextureReadTest, EveryFormatDecodesAndDamagedBytesGiveNone) {
  const Image rgba = filled(8, 8, 4, [](int x, int y) {
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(x * 30), static_cast<std::uint8_t>(y * 30), 90,
                                     static_cast<std::uint8_t>(x < 4 ? 255 : 0)};
  });
  const Image rgb = solid_colour(8, 8, 3, {200, 10, 10});
  Bytes dds = dds_header(4, 4, nullptr);
  for (int p = 0; p < 16; ++p) {
    const std::uint8_t bgra[4] = {30, 20, 10, static_cast<std::uint8_t>(p * 16)};
    dds.insert(dds.end(), bgra, bgra + 4);
  }
  struct Case {
    const char* name;
    Bytes bytes;
    int width, height, channels;
  };
  const std::vector<Case> cases = {
      {"png rgba", png(rgba), 8, 8, 4},
      {"png rgb", png(rgb), 8, 8, 3},
      {"png grey", png(solid_colour(8, 8, 1, {77})), 8, 8, 1},
      {"jpeg", jpeg(rgb), 8, 8, 3},
      {"webp", webp(rgba), 8, 8, 4},
      {"dds bgra", dds, 4, 4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image im;
    ASSERT_TRUE(TextureCook::read(im, c.bytes));
    EXPECT_EQ(im.width, c.width);
    EXPECT_EQ(im.height, c.height);
    EXPECT_EQ(im.channels, c.channels);
    // Cut inside the pixels or the header: never an image, never a read past the end.
    for (std::size_t cut : {c.bytes.size() / 2, std::size_t{40}, std::size_t{15}, std::size_t{0}}) {
      Bytes part(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      Image none;
      EXPECT_FALSE(TextureCook::read(none, part)) << "cut at " << cut;
    }
  }
  Image im;
  ASSERT_TRUE(TextureCook::read(im, dds));
  EXPECT_EQ(pixel(im, 0, 0)[0], 10);  // BGRA on disk, RGBA here
  EXPECT_EQ(pixel(im, 2, 1)[3], 6 * 16);
  Image none;
  EXPECT_FALSE(TextureCook::read(none, bytes_of("not an image at all, just words")));
  EXPECT_FALSE(TextureCook::read(none, bytes_of("DDS of nothing, but long enough")));
  // A DDS whose header promises more pixels than it holds.
  Bytes big = dds_header(4096, 4096, nullptr);
  big.resize(big.size() + 64, 0);
  EXPECT_FALSE(TextureCook::read(none, big));
}

TEST(TextureReadTest, BlockCompressedDdsComesOutAsPlainPixels) {
  // DXT1, two 4 × 4 blocks side by side: pure red (c0 > c1, all indices 0), then the
  // three-colour mode with every index 3: transparent black.
  Bytes dxt1 = dds_header(8, 4, "DXT1");
  const std::uint8_t red_block[8] = {0x00, 0xf8, 0x00, 0x00, 0, 0, 0, 0};
  const std::uint8_t clear_block[8] = {0x00, 0x00, 0x1f, 0x00, 0xff, 0xff, 0xff, 0xff};
  dxt1.insert(dxt1.end(), red_block, red_block + 8);
  dxt1.insert(dxt1.end(), clear_block, clear_block + 8);
  Image im;
  ASSERT_TRUE(TextureCook::read(im, dxt1));
  ASSERT_EQ(im.channels, 4);
  EXPECT_EQ(std::vector<int>(pixel(im, 1, 2), pixel(im, 1, 2) + 4), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(im, 6, 1)[3], 0);

  // DXT5 with a 6 × 6 image (partial blocks at the edges): alpha endpoints 255 and 0, every
  // alpha index 1 (the second endpoint, 0); colour white.
  Bytes dxt5 = dds_header(6, 6, "DXT5");
  for (int b = 0; b < 4; ++b) {
    const std::uint8_t blk[16] = {255,  0,    0x49, 0x92, 0x24, 0x49, 0x92, 0x24,
                                  0xff, 0xff, 0xff, 0xff, 0,    0,    0,    0};
    dxt5.insert(dxt5.end(), blk, blk + 16);
  }
  ASSERT_TRUE(TextureCook::read(im, dxt5));
  EXPECT_EQ(im.width, 6);
  EXPECT_EQ(pixel(im, 5, 5)[0], 255);
  EXPECT_EQ(pixel(im, 5, 5)[3], 0);
  dxt5.pop_back();
  EXPECT_FALSE(TextureCook::read(im, dxt5));

  // BC7 through the extended header is a format this decoder does not take: none, not garbage.
  Bytes bc7 = dds_header(4, 4, "DX10", 98);
  bc7.resize(bc7.size() + 16, 0);
  EXPECT_FALSE(TextureCook::read(im, bc7));
}

// A lossless WebP header alone (no picture data) that claims width × height.
Bytes webp_claim(int width, int height) {
  Bytes b = bytes_of("RIFF....WEBPVP8L....");
  const std::uint32_t bits = static_cast<std::uint32_t>(width - 1) | static_cast<std::uint32_t>(height - 1)
                                                                         << 14;
  b.push_back(0x2f);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  b.resize(b.size() + 61, 0);  // a file of 86 bytes
  put32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
  put32(b, 16, static_cast<std::uint32_t>(b.size() - 20));
  return b;
}

// A PNG signature and header chunk claiming width × height, without its data.
Bytes png_claim(std::uint32_t width, std::uint32_t height) {
  Bytes b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {width, height})
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return b;
}

TEST(TextureReadTest, HeadersAreMeasuredWithoutDecoding) {
  const Image small = solid_colour(12, 5, 4, {1, 2, 3, 255});
  const Bytes small_png = png(small);
  Bytes jpeg_claim = jpeg(solid_colour(16, 8, 3, {9, 9, 9}));
  // The frame header's height and width (big-endian) after the SOF0 marker and its length.
  for (std::size_t i = 0; i + 8 < jpeg_claim.size(); ++i)
    if (jpeg_claim[i] == 0xff && jpeg_claim[i + 1] == 0xc0) {
      jpeg_claim[i + 5] = 7166 >> 8, jpeg_claim[i + 6] = 7166 & 255;
      jpeg_claim[i + 7] = 8712 >> 8, jpeg_claim[i + 8] = 8712 & 255;
      break;
    }
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::array<int, 2>> claim;
  };
  const std::vector<Case> cases = {
      {"png", png(small), std::array{12, 5}},
      {"jpeg", jpeg(solid_colour(16, 8, 3, {9, 9, 9})), std::array{16, 8}},
      {"webp", webp(small), std::array{12, 5}},
      {"dds", dds_header(40, 30, "DXT1"), std::array{40, 30}},
      {"webp claim", webp_claim(8712, 7166), std::array{8712, 7166}},
      {"png claim", png_claim(8712, 7166), std::array{8712, 7166}},
      {"jpeg claim", jpeg_claim, std::array{8712, 7166}},
      {"png of width 0", png_claim(0, 5), std::nullopt},
      {"png beyond int", png_claim(0x80000000u, 5), std::nullopt},
      {"png cut short", Bytes(small_png.begin(), small_png.begin() + 20), std::nullopt},
      {"not a picture", bytes_of("hello, this is not a picture at all"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ImageCodec::measure(c.bytes), c.claim) << c.name;
}

// A few bytes that claim a picture far beyond what a texture keeps are refused before they are
// decoded; the session's pixel budget refuses what it cannot pay, until the next session.
TEST(TextureReadTest, HugeClaimsAndASpentBudgetAreRefusedBeforeDecoding) {
  PixelBudget::renew();
  Image out;
  for (const Bytes& b :
       {webp_claim(8712, 7166), png_claim(8712, 7166), webp(solid_colour(4100, 2, 4, {5, 5, 5, 255}))})
    EXPECT_FALSE(TextureCook::read(out, b));
  EXPECT_EQ(PixelBudget::left(), PixelBudget::SESSION_MOST);  // refused undecoded, nothing charged
  const Bytes wide = webp(solid_colour(TextureCook::FAR_SIDE, 2, 4, {5, 5, 5, 255}));
  ASSERT_TRUE(TextureCook::read(out, wide));  // a long side up to the limit is still read
  EXPECT_EQ(out.width, TextureCook::FAR_SIDE);

  const Bytes picture = png(solid_colour(64, 64, 4, {1, 2, 3, 255}));
  PixelBudget::renew(3 * 64 * 64 - 1);
  EXPECT_TRUE(TextureCook::read(out, picture));
  EXPECT_TRUE(TextureCook::read(out, picture));
  EXPECT_FALSE(TextureCook::read(out, picture));  // the third would overspend
  EXPECT_EQ(PixelBudget::left(), 64 * 64 - 1);
  EXPECT_FALSE(decode_texture(text(picture)));
  PixelBudget::renew();
  EXPECT_TRUE(decode_texture(text(picture)));
}

TEST(TextureCookTest, SolidGreyAndTheDecoderFunction) {
  TextureCook::Setup none;
  auto rgb = TextureCook::cook(png(solid_colour(16, 16, 3, {1, 2, 3})), false, false, none);
  ASSERT_TRUE(rgb);
  EXPECT_TRUE(rgb->solid);
  auto grey_alpha = TextureCook::cook(png(solid_colour(16, 16, 2, {90, 128})), false, false, none);
  ASSERT_TRUE(grey_alpha);
  EXPECT_FALSE(grey_alpha->solid);
  // Grey becomes RGBA8 with every level down to 1 × 1.
  EXPECT_EQ(grey_alpha->data.format, TextureFormat::rgba8);
  ASSERT_EQ(grey_alpha->data.levels.size(), 5u);
  EXPECT_EQ(grey_alpha->data.levels[0].size(), 16u * 16 * 4);
  EXPECT_EQ(std::vector<int>(grey_alpha->data.levels[0].begin(), grey_alpha->data.levels[0].begin() + 4),
            (std::vector<int>{90, 90, 90, 128}));
  EXPECT_EQ(grey_alpha->data.levels.back().size(), 4u);

  // The free decoder: server bytes in, texture data out, nothing for damage.
  const Bytes good = png(leaves(32, 0.5));
  auto t = decode_texture(text(good), true);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->data.width, 32);
  EXPECT_TRUE(t->data.mipmaps);
  EXPECT_FALSE(decode_texture(text(good).substr(0, good.size() / 2)));
  EXPECT_FALSE(decode_texture(""));
}

TEST(TextureCookTest, SizeLimitsAndPacking) {
  struct Case {
    const char* name;
    int w, h;
    bool packing, plain;
    int want_w, want_h;
    bool packed;
  };
  const std::vector<Case> cases = {
      {"long side capped", 2048, 1024, false, false, 1024, 512, false},
      {"capped, at least 4", 4000, 10, false, false, 1024, 4, false},
      {"to multiples of 4", 1001, 601, true, false, 1000, 600, true},
      {"too few pixels to pack", 62, 62, true, false, 62, 62, false},
      {"rounded up to 4", 66, 66, true, false, 68, 68, true},
      {"plain keeps its size", 66, 66, true, true, 66, 66, false},
      {"no packer keeps its size", 66, 66, false, false, 66, 66, false},
      {"capped and packed", 2048, 1024, true, false, 1024, 512, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto packer = std::make_shared<StandInPacker>();
    TextureCook::Setup setup;
    if (c.packing) setup.packer = packer;
    const TextureImage t =
        TextureCook::finish(solid_colour(c.w, c.h, 4, {50, 60, 70, 255}), false, c.plain, setup);
    EXPECT_EQ(t.data.width, c.want_w);
    EXPECT_EQ(t.data.height, c.want_h);
    EXPECT_EQ(t.data.format, c.packed ? TextureFormat::bc7 : TextureFormat::rgba8);
    EXPECT_EQ(packer->calls, c.packed ? 1 : 0);
    EXPECT_TRUE(t.data.mipmaps);
    // The render world takes what was made.
    TextureData d = t.data;
    std::size_t levels = 0;
    for (int w = c.want_w, h = c.want_h;; w = std::max(1, w / 2), h = std::max(1, h / 2)) {
      ASSERT_LT(levels, d.levels.size());
      EXPECT_EQ(d.levels[levels].size(), texture_level_bytes(d.format, w, h, 1));
      ++levels;
      if (w == 1 && h == 1) break;
    }
    EXPECT_EQ(levels, d.levels.size());
    if (!c.packed) {
      // Scaling a flat colour keeps it, at every level.
      for (const auto& l : d.levels)
        EXPECT_EQ(std::vector<int>(l.end() - 4, l.end()), (std::vector<int>{50, 60, 70, 255}));
    }
    if (c.packed) {
      // The packer got RGBA8 of every level, largest first down to 1 × 1.
      std::size_t rgba = 0;
      for (int w = c.want_w, h = c.want_h;; w = std::max(1, w / 2), h = std::max(1, h / 2)) {
        rgba += static_cast<std::size_t>(w) * h * 4;
        if (w == 1 && h == 1) break;
      }
      EXPECT_EQ(packer->last_in, rgba);
    }
  }
}

TEST(TextureCookTest, APackerThatFailsLeavesRgbaWithMipmaps) {
  for (auto answer : {StandInPacker::Answer::empty, StandInPacker::Answer::short_by_one}) {
    TextureCook::Setup setup;
    setup.packer = std::make_shared<StandInPacker>(answer);
    const TextureImage t = TextureCook::finish(solid_colour(64, 64, 4, {1, 2, 3, 255}), false, false, setup);
    EXPECT_EQ(t.data.format, TextureFormat::rgba8);
    EXPECT_EQ(t.data.levels.size(), 7u);
    EXPECT_EQ(t.data.levels[0].size(), 64u * 64 * 4);
  }
}

TEST(TextureCookTest, HoleFillColoursHiddenPixelsAndKeepsAlpha) {
  // Row 0: opaque red, alpha 10, clear, clear, clear ... ; the rest clear, with one opaque blue
  // pixel far away so the mean is purple.
  Image im = filled(12, 12, 4, [](int x, int y) -> std::vector<std::uint8_t> {
    if (y == 0 && x == 0) return {255, 0, 0, 255};
    if (y == 0 && x == 1) return {7, 7, 7, 10};
    if (y == 11 && x == 11) return {0, 0, 255, 255};
    return {9, 9, 9, 0};
  });
  const Image before = im;
  TextureCook::fill(im);
  EXPECT_EQ(std::vector<int>(pixel(im, 1, 0), pixel(im, 1, 0) + 4), (std::vector<int>{255, 0, 0, 10}));
  // Two passes spread red two steps; the middle takes the mean of the counted pixels.
  EXPECT_EQ(pixel(im, 2, 0)[0], 255);
  EXPECT_EQ(std::vector<int>(pixel(im, 6, 6), pixel(im, 6, 6) + 4), (std::vector<int>{127, 0, 127, 0}));
  for (std::size_t p = 0; p < 144; ++p) EXPECT_EQ(im.pixels[p * 4 + 3], before.pixels[p * 4 + 3]);

  // Nothing reaches alpha 32: nothing to take a colour from, the image stays as it was.
  Image faint = solid_colour(4, 4, 4, {5, 6, 7, 31});
  const Image faint_before = faint;
  TextureCook::fill(faint);
  EXPECT_EQ(faint.pixels, faint_before.pixels);
  // No alpha at all: untouched, layout kept.
  Image opaque = solid_colour(4, 4, 3, {5, 6, 7});
  TextureCook::fill(opaque);
  EXPECT_EQ(opaque.channels, 3);
}

// The hole fill in its plain form: two whole passes over the image, the mean for bare pixels
// left without colour, then the edge fix. The cook takes shortcuts that must give the same
// pixels.
Image plain_fill(Image im) {
  const int w = im.width, h = im.height;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  std::vector<int> since(n);
  std::uint64_t sum[3] = {0, 0, 0}, counted = 0;
  for (std::size_t p = 0; p < n; ++p) {
    since[p] = im.pixels[p * 4 + 3] >= TextureCook::COLOURED;
    if (im.pixels[p * 4 + 3] < TextureCook::COUNTED) continue;
    for (int c = 0; c < 3; ++c) sum[c] += im.pixels[p * 4 + c];
    ++counted;
  }
  if (counted == 0) return im;
  for (int pass = 1; pass <= 2; ++pass)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::size_t p = static_cast<std::size_t>(y) * w + x;
        if (since[p]) continue;
        int k = 0, total[3] = {0, 0, 0};
        const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
        for (int i = 0; i < 4; ++i) {
          if (nx[i] < 0 || ny[i] < 0 || nx[i] >= w || ny[i] >= h) continue;
          const std::size_t q = static_cast<std::size_t>(ny[i]) * w + nx[i];
          if (since[q] < 1 || since[q] > pass) continue;
          for (int c = 0; c < 3; ++c) total[c] += im.pixels[q * 4 + c];
          ++k;
        }
        if (k > 0) {
          for (int c = 0; c < 3; ++c) im.pixels[p * 4 + c] = static_cast<std::uint8_t>(total[c] / k);
          since[p] = pass + 1;
        } else if (pass == 2 && im.pixels[p * 4 + 3] < TextureCook::BARE) {
          for (int c = 0; c < 3; ++c) im.pixels[p * 4 + c] = static_cast<std::uint8_t>(sum[c] / counted);
        }
      }
  ImageCodec::fix_alpha_edges(im);
  return im;
}

TEST(TextureCookTest, HoleFillGivesThePixelsOfItsPlainForm) {
  // Alphas on both sides of every threshold, as noise, as a few solid specks in clear fields
  // (pixels nothing reaches, bare ones taking the mean), and as soft-edged blobs.
  const std::vector<std::uint8_t> alphas = {0, 3, 7, 8, 12, 19, 20, 21, 22, 23, 24, 25, 31, 32, 100, 255};
  const int sides[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {13, 9}, {40, 33}, {64, 64}};
  std::uint32_t seed = 5;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
  int images = 0;
  for (const auto& side : sides)
    for (int kind = 0; kind < 3; ++kind)
      for (int round = 0; round < 4; ++round) {
        const int cx = static_cast<int>(next() % 64), cy = static_cast<int>(next() % 64);
        Image im = filled(side[0], side[1], 4, [&](int x, int y) -> std::vector<std::uint8_t> {
          std::uint8_t a = 0;
          if (kind == 0) a = alphas[next() % alphas.size()];
          if (kind == 1) a = next() % 53 == 0 ? alphas[8 + next() % 8] : alphas[next() % 6];
          if (kind == 2) {
            const int d = std::abs(x - cx % side[0]) + std::abs(y - cy % side[1]);
            a = alphas[static_cast<std::size_t>(std::clamp(15 - d + static_cast<int>(next() % 3), 0, 15))];
          }
          return {static_cast<std::uint8_t>(next()), static_cast<std::uint8_t>(next()),
                  static_cast<std::uint8_t>(next()), a};
        });
        const Image want = plain_fill(im);
        TextureCook::fill(im);
        ASSERT_EQ(im.pixels, want.pixels) << side[0] << " x " << side[1] << ", kind " << kind << ", round " << round;
        ++images;
      }
  EXPECT_EQ(images, 84);
}

TEST(TextureCookTest, MipmapsOfCutOutsKeepTheirCoverage) {
  std::uint32_t seed = 11;
  const Image ramp = filled(256, 256, 4, [&](int, int) {
    seed = seed * 1664525u + 1013904223u;
    return std::vector<std::uint8_t>{200, 100, 50, static_cast<std::uint8_t>(seed >> 24)};
  });
  struct Case {
    const char* name;
    Image src;
    double share;
    bool plain_drifts;  // the uncorrected mipmaps lose the share: the fixture shows the fault
  };
  const std::vector<Case> cases = {
      {"uniform alpha, half covered", ramp, 0.5, false},
      {"sparse leaves", leaves(256, 0.3), 0.3, true},
      {"very sparse leaves", leaves(256, 0.2), 0.2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextureCook::Setup none;
    const TextureImage holes = TextureCook::finish(c.src, true, false, none);
    const TextureImage plain = TextureCook::finish(c.src, false, false, none);
    const double top = covered(holes.data.levels[0], 256 * 256);
    EXPECT_NEAR(top, c.share, 0.02);
    bool drifted = false;
    // Levels down to 16 × 16; smaller ones have too few pixels for a share to mean much.
    for (std::size_t i = 1; (256u >> i) >= 16; ++i) {
      const std::size_t side = 256u >> i;
      EXPECT_NEAR(covered(holes.data.levels[i], side * side), top, 0.06) << "level " << i;
      drifted = drifted || std::abs(covered(plain.data.levels[i], side * side) - top) > 0.15;
    }
    EXPECT_EQ(drifted, c.plain_drifts);
  }
}

TEST(TextureCookTest, FlatteningOverAColour) {
  const Image src = filled(8, 8, 4, [](int x, int) -> std::vector<std::uint8_t> {
    return x < 4 ? std::vector<std::uint8_t>{0, 0, 255, 255} : std::vector<std::uint8_t>{0, 0, 255, 0};
  });
  auto t = TextureCook::over(png(src), {255, 0, 0, 17}, TextureCook::Setup{});
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->solid);
  const Bytes& l = t->data.levels[0];
  EXPECT_EQ(std::vector<int>(l.begin(), l.begin() + 4), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(std::vector<int>(l.begin() + 7 * 4, l.begin() + 8 * 4), (std::vector<int>{255, 0, 0, 255}));
}

// ---- The shelf file ----

TextureImage sample(TextureFormat f) {
  TextureImage t;
  t.data.format = f;
  t.data.width = 8;
  t.data.height = 4;
  t.data.mipmaps = true;
  for (int w = 8, h = 4;; w = std::max(1, w / 2), h = std::max(1, h / 2)) {
    Bytes l(texture_level_bytes(f, w, h, 1));
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = static_cast<std::uint8_t>(i * 7 + w);
    t.data.levels.push_back(l);
    if (w == 1 && h == 1) break;
  }
  t.solid = true;
  t.mid = 0.375f;
  return t;
}

std::string with_header(std::string file, const std::string& header) {
  std::uint32_t old = 0;
  for (int i = 0; i < 4; ++i)
    old |= static_cast<std::uint32_t>(static_cast<unsigned char>(file[i])) << (8 * i);
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(header.size() >> (8 * i));
  return out + header + file.substr(4 + old);
}

TEST(PackedShelfTest, FilesRoundTripAndDoubtfulOnesAreRefused) {
  for (auto f : {TextureFormat::rgba8, TextureFormat::bc7}) {
    const TextureImage t = sample(f);
    const std::string file = PackedShelf::encode(t);
    ASSERT_FALSE(file.empty());
    auto back = PackedShelf::decode(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data.format, f);
    EXPECT_EQ(back->data.width, 8);
    EXPECT_EQ(back->data.height, 4);
    EXPECT_EQ(back->data.levels, t.data.levels);
    EXPECT_TRUE(back->solid);
    EXPECT_FLOAT_EQ(back->mid, 0.375f);
  }
  const std::string good = PackedShelf::encode(sample(TextureFormat::rgba8));
  std::string long_header = good;
  long_header[0] = static_cast<char>(201);
  long_header[1] = long_header[2] = long_header[3] = 0;
  struct Case {
    const char* name;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"seven bytes", good.substr(0, 7)},
      {"header length 201", long_header},
      {"header length past the end", good.substr(0, 20)},
      {"header not a list", with_header(good, R"({"w":8})")},
      {"six values", with_header(good, "[8,4,true,2,168,true]")},
      {"wrong types", with_header(good, R"(["8",4,true,2,168,true,0])")},
      {"size not the texture's", with_header(good, "[8,4,true,2,169,true,0]")},
      {"unknown format", with_header(good, "[8,4,true,99,168,true,0]")},
      {"huge side", with_header(good, "[100000,4,true,2,168,true,0]")},
      {"pixels cut", good.substr(0, good.size() - 3)},
      {"pixels not zstd", good.substr(0, good.size() - 10) + std::string(10, 'x')},
  };
  for (const auto& c : cases) EXPECT_FALSE(PackedShelf::decode(c.file)) << c.name;
  EXPECT_EQ(PackedShelf::name("0123456789abcdef0123456789abcdef", "g", false),
            "0123456789abcdef0123456789abcdefg3");
  EXPECT_EQ(PackedShelf::name("ab", "o00ff00ff", true), "abo00ff00ff3p");
}

TEST(PackedShelfTest, UpkeepKeepsTheNewestWithinRoomAndDropsOldAndUnfinished) {
  const fs::path dir = fs::temp_directory_path() / ("kiv-shelf-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto now = fs::file_time_type::clock::now();
  auto make = [&](const std::string& name, std::size_t size, std::chrono::hours age) {
    std::ofstream(dir / name, std::ios::binary) << std::string(size, 'x');
    fs::last_write_time(dir / name, now - age);
  };
  // Seven recent files of 100 bytes (700 in all) in a room of 600: the oldest goes.
  for (int i = 0; i < 7; ++i) make("f" + std::to_string(i), 100, std::chrono::hours(i + 1));
  make("old", 10, std::chrono::hours(24 * 31));
  make("torn.12", 10, std::chrono::hours(0));
  const std::string own = "mine." + std::to_string(::getpid());
  make(own, 10, std::chrono::hours(0));
  // The own write in flight counts toward the room: the newest 570 bytes fit, the sixth file
  // overshoots.
  const int removed = PackedShelf::upkeep(dir, 600, now);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4", own}));
  EXPECT_EQ(removed, 4);
  EXPECT_EQ(PackedShelf::upkeep(dir / "missing", 600, now), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kiv
