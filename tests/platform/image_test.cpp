#include "platform/image.h"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>

// The test's own JPEG writer; internal linkage, so it cannot clash with the codec's copy.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace kiv {
namespace {

using Bytes = std::vector<uint8_t>;

// A gradient with varying alpha: every pixel differs, so a mixed-up row or channel shows.
Image gradient(int w, int h, int channels) {
  Image im{w, h, channels, Bytes(static_cast<std::size_t>(w) * h * channels)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        im.pixels[(static_cast<std::size_t>(y) * w + x) * channels + c] =
            static_cast<uint8_t>((x * 37 + y * 11 + c * 60) & 0xff);
  return im;
}

// Soft colour blocks: what a lossy codec keeps well enough to compare with a tolerance.
Image blocks(int w, int h) {
  Image im{w, h, 4, Bytes(static_cast<std::size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &im.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
      bool left = x < w / 2, top = y < h / 2;
      p[0] = left ? 200 : 40;
      p[1] = top ? 180 : 60;
      p[2] = left == top ? 90 : 160;
      p[3] = 255;
    }
  return im;
}

Image solid(int w, int h, std::vector<uint8_t> colour) {
  int ch = static_cast<int>(colour.size());
  Image im{w, h, ch, {}};
  for (int i = 0; i < w * h; ++i) im.pixels.insert(im.pixels.end(), colour.begin(), colour.end());
  return im;
}

// Lossy codecs blur the block edges; inside each block the colour must hold.
void expect_block_colours(const Image& im, const Image& src) {
  for (int y : {src.height / 4, src.height * 3 / 4})
    for (int x : {src.width / 4, src.width * 3 / 4})
      for (int c = 0; c < 3; ++c) {
        std::size_t i = (static_cast<std::size_t>(y) * src.width + x) * 4 + c;
        EXPECT_NEAR(im.pixels[i], src.pixels[i], 8) << "at " << x << "," << y << " channel " << c;
      }
}

Bytes jpeg_of(const Image& im) {
  Bytes out;
  stbi_write_jpg_to_func(
      [](void* ctx, void* data, int size) {
        auto* d = static_cast<uint8_t*>(data);
        static_cast<Bytes*>(ctx)->insert(static_cast<Bytes*>(ctx)->end(), d, d + size);
      },
      &out, im.width, im.height, im.channels, im.pixels.data(), 95);
  return out;
}

Bytes webp_of(const Image& im, bool lossless) {
  uint8_t* data = nullptr;
  std::size_t size = lossless
                         ? WebPEncodeLosslessRGBA(im.pixels.data(), im.width, im.height, im.width * 4, &data)
                         : WebPEncodeRGBA(im.pixels.data(), im.width, im.height, im.width * 4, 90, &data);
  Bytes out(data, data + size);
  WebPFree(data);
  return out;
}

void set_be32(Bytes& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A PNG chunk: length, type, data, checksum.
Bytes png_chunk(const char* type, const Bytes& data) {
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
  Bytes out(4 + body.size() + 4);
  set_be32(out, 0, static_cast<uint32_t>(data.size()));
  std::copy(body.begin(), body.end(), out.begin() + 4);
  set_be32(out, out.size() - 4, static_cast<uint32_t>(crc));
  return out;
}

// A 1 × 1 grey PNG whose one IDAT chunk inflates to `inflated` zero bytes.
Bytes png_inflating_to(std::size_t inflated) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_RLE);
  const Bytes zeros(1 << 20, 0);
  Bytes packed(1 << 16);
  Bytes idat;
  for (std::size_t left = inflated; left > 0 || z.avail_out == 0;) {
    const std::size_t n = std::min(left, zeros.size());
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(n);
    left -= n;
    do {
      z.next_out = packed.data();
      z.avail_out = static_cast<uInt>(packed.size());
      deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      idat.insert(idat.end(), packed.data(), packed.data() + (packed.size() - z.avail_out));
    } while (z.avail_out == 0);
    if (left == 0) break;
  }
  deflateEnd(&z);
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr{0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0};
  for (const Bytes& c : {png_chunk("IHDR", ihdr), png_chunk("IDAT", idat), png_chunk("IEND", {})})
    png.insert(png.end(), c.begin(), c.end());
  return png;
}

Bytes fixture(const std::string& rel) {
  std::ifstream in(std::string(KIV_FIXTURES) + "/" + rel, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The kernel's high-water mark of this process's address space, in KiB: it counts memory that
// was only reserved, never touched, too.
long vm_peak_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmPeak:", 0) == 0) return std::stol(line.substr(7));
  return -1;
}

// JPEG segments up to the first scan, each from its marker, and the rest of the file whole.
std::vector<Bytes> jpeg_segments(const Bytes& jpeg) {
  std::vector<Bytes> out{Bytes(jpeg.begin(), jpeg.begin() + 2)};
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xff && jpeg[at + 1] != 0xda) {
    const std::size_t len = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    out.emplace_back(jpeg.begin() + static_cast<std::ptrdiff_t>(at),
                     jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + len));
    at += 2 + len;
  }
  out.emplace_back(jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
  return out;
}

TEST(ImageCodec, PngRoundTripsExactlyInEveryLayout) {
  for (int ch = 1; ch <= 4; ++ch) {
    SCOPED_TRACE(ch);
    Image src = gradient(13, 7, ch);
    Bytes png = ImageCodec::encode_png(src);
    ASSERT_FALSE(png.empty());

    auto own = ImageCodec::decode(png, 0);  // the source's own layout
    ASSERT_TRUE(own);
    EXPECT_EQ(own->width, 13);
    EXPECT_EQ(own->height, 7);
    EXPECT_EQ(own->channels, ch);
    EXPECT_EQ(own->pixels, src.pixels);

    auto rgba = ImageCodec::decode(png);  // RGBA by default
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->channels, 4);
    ASSERT_EQ(rgba->pixels.size(), 13u * 7 * 4);
    // Grey spreads over red, green and blue; a missing alpha is opaque.
    const uint8_t* first = rgba->pixels.data();
    EXPECT_EQ(first[0], src.pixels[0]);
    EXPECT_EQ(first[3], ch == 2 || ch == 4 ? src.pixels[ch - 1] : 255);
  }
}

// A PNG written by libpng: rows as the format stores them (packed bits, big-endian 16-bit
// samples), with an optional palette, transparency chunk and interlacing.
struct PngShape {
  int width, height, depth, type;
  std::vector<Bytes> rows;
  std::vector<png_color> palette = {};
  Bytes trns = {};     // palette alpha
  png_color_16 key{};  // grey or colour that is transparent, when `keyed`
  bool keyed = false;
  bool interlaced = false;
};

Bytes png_of(const PngShape& shape) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, std::size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(shape.width), static_cast<png_uint_32>(shape.height),
               shape.depth, shape.type, shape.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!shape.palette.empty())
    png_set_PLTE(png, info, shape.palette.data(), static_cast<int>(shape.palette.size()));
  if (!shape.trns.empty() || shape.keyed)
    png_set_tRNS(png, info, shape.trns.empty() ? nullptr : shape.trns.data(),
                 static_cast<int>(shape.trns.size()), shape.keyed ? &shape.key : nullptr);
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  std::vector<Bytes> copy = shape.rows;
  for (Bytes& r : copy) rows.push_back(r.data());
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Each way a PNG can store its pixels, in the source's own layout as 8-bit samples.
TEST(ImageCodec, PngStorageKindsDecodeToTheirOwnLayout) {
  struct Case {
    const char* name;
    PngShape shape;
    int channels;
    Bytes pixels;  // 3 × 2
  };
  const std::vector<png_color> palette{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 8, 7}};
  std::vector<Case> cases{
      {"palette with transparency",
       {3, 2, 8, PNG_COLOR_TYPE_PALETTE, {{0, 1, 2}, {3, 2, 1}}, palette, {255, 128, 0}},
       4,
       {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 8, 7, 255, 0, 0, 255, 0, 0, 255, 0, 128}},
      {"2-bit palette",
       {3, 2, 2, PNG_COLOR_TYPE_PALETTE, {{0b00011011}, {0b11100100}}, palette, {}},
       3,
       {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 8, 7, 0, 0, 255, 0, 255, 0}},
      {"1-bit grey",
       {3, 2, 1, PNG_COLOR_TYPE_GRAY, {{0b10100000}, {0b01000000}}},
       1,
       {255, 0, 255, 0, 255, 0}},
      {"grey with a transparent key",
       [] {
         PngShape s{3, 2, 8, PNG_COLOR_TYPE_GRAY, {{10, 20, 30}, {20, 20, 40}}};
         s.keyed = true;
         s.key.gray = 20;
         return s;
       }(),
       2,
       {10, 255, 20, 0, 30, 255, 20, 0, 20, 0, 40, 255}},
      {"16-bit colour",
       {3,
        2,
        16,
        PNG_COLOR_TYPE_RGB,
        {{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0x80, 0x7f, 0x01, 0xff},
         Bytes(18, 0x44)}},
       3,
       {0x12, 0x56, 0x9a, 0, 0, 0, 0xff, 0x80, 0x01, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}},
  };
  // Interlaced: every pixel differs, so a pass put in the wrong place shows.
  Image grad = gradient(13, 9, 4);
  PngShape adam7{13, 9, 8, PNG_COLOR_TYPE_RGBA, {}};
  adam7.interlaced = true;
  for (int y = 0; y < 9; ++y)
    adam7.rows.emplace_back(grad.pixels.begin() + y * 13 * 4, grad.pixels.begin() + (y + 1) * 13 * 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto im = ImageCodec::decode(png_of(c.shape), 0);
    ASSERT_TRUE(im);
    EXPECT_EQ(im->channels, c.channels);
    EXPECT_EQ(im->width, 3);
    EXPECT_EQ(im->height, 2);
    EXPECT_EQ(im->pixels, c.pixels);
  }
  auto interlaced = ImageCodec::decode(png_of(adam7), 0);
  ASSERT_TRUE(interlaced);
  EXPECT_EQ(interlaced->pixels, grad.pixels);
}

// Grey files, grey asked of colour files (their luma as coded) and CMYK files, which come out
// as colour with each channel scaled by K.
TEST(ImageCodec, JpegColourSpacesBecomeTheAskedLayout) {
  auto compress = [](const Bytes& px, int w, int h, int format, int sampling) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(tj, px.data(), w, 0, h, format, &out, &size, sampling, 95, 0), 0)
        << tjGetErrorStr2(tj);
    Bytes b(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return b;
  };
  const int w = 16, h = 16;
  Bytes grey(w * h, 90), cmyk;
  for (int i = 0; i < w * h; ++i)
    cmyk.insert(cmyk.end(), {255, 128, 0, static_cast<uint8_t>(i < w * h / 2 ? 255 : 128)});
  const Bytes grey_file = compress(grey, w, h, TJPF_GRAY, TJSAMP_GRAY);
  const Bytes cmyk_file = compress(cmyk, w, h, TJPF_CMYK, TJSAMP_444);

  auto own = ImageCodec::decode(grey_file, 0);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->channels, 1);
  EXPECT_NEAR(own->pixels[0], 90, 2);
  auto rgba = ImageCodec::decode(grey_file, 4);
  ASSERT_TRUE(rgba);
  EXPECT_EQ(Bytes(rgba->pixels.begin(), rgba->pixels.begin() + 4),
            (Bytes{own->pixels[0], own->pixels[0], own->pixels[0], 255}));

  const Image colour = blocks(32, 24);
  auto luma = ImageCodec::decode(jpeg_of(colour), 1);
  auto rgb = ImageCodec::decode(jpeg_of(colour), 3);
  ASSERT_TRUE(luma && rgb);
  EXPECT_EQ(luma->channels, 1);
  const std::size_t mid = (12 * 32 + 8) * 3;
  const int expect = (rgb->pixels[mid] * 77 + rgb->pixels[mid + 1] * 150 + rgb->pixels[mid + 2] * 29) >> 8;
  EXPECT_NEAR(luma->pixels[mid / 3], expect, 3);

  auto from_cmyk = ImageCodec::decode(cmyk_file, 0);
  ASSERT_TRUE(from_cmyk);
  EXPECT_EQ(from_cmyk->channels, 3);
  const uint8_t* top = &from_cmyk->pixels[(2 * w + 2) * 3];
  const uint8_t* bottom = &from_cmyk->pixels[(13 * w + 2) * 3];
  EXPECT_NEAR(top[0], 255, 3);
  EXPECT_NEAR(top[1], 128, 3);
  EXPECT_NEAR(top[2], 0, 3);
  EXPECT_NEAR(bottom[0], 128, 3);
  EXPECT_NEAR(bottom[1], 64, 3);
  EXPECT_NEAR(bottom[2], 0, 3);
}

TEST(ImageCodec, JpegDecodesToOpaqueRgbaCloseToTheSource) {
  Image src = blocks(32, 24);
  auto im = ImageCodec::decode(jpeg_of(src));
  ASSERT_TRUE(im);
  EXPECT_EQ(im->width, 32);
  EXPECT_EQ(im->height, 24);
  EXPECT_EQ(im->channels, 4);
  expect_block_colours(*im, src);
  for (std::size_t i = 3; i < im->pixels.size(); i += 4) ASSERT_EQ(im->pixels[i], 255);

  auto own = ImageCodec::decode(jpeg_of(src), 0);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->channels, 3);
}

TEST(ImageCodec, WebpDecodesLosslessExactlyAndLossyClosely) {
  Image src = gradient(19, 11, 4);
  // The encoder may change the colour under fully transparent pixels; keep none of those.
  for (std::size_t i = 3; i < src.pixels.size(); i += 4) src.pixels[i] = std::max<uint8_t>(src.pixels[i], 1);
  auto exact = ImageCodec::decode(webp_of(src, true));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->width, 19);
  EXPECT_EQ(exact->height, 11);
  EXPECT_EQ(exact->pixels, src.pixels);

  auto own = ImageCodec::decode(webp_of(src, true), 0);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->channels, 4);
  auto grey_alpha = ImageCodec::decode(webp_of(src, true), 2);
  ASSERT_TRUE(grey_alpha);
  EXPECT_EQ(grey_alpha->channels, 2);
  EXPECT_EQ(grey_alpha->pixels.size(), 19u * 11 * 2);
  EXPECT_EQ(grey_alpha->pixels[1], src.pixels[3]);

  Image opaque = blocks(32, 24);
  auto lossy = ImageCodec::decode(webp_of(opaque, false), 0);
  ASSERT_TRUE(lossy);
  EXPECT_EQ(lossy->channels, 3);  // no alpha in the source
  auto lossy_rgba = ImageCodec::decode(webp_of(opaque, false));
  ASSERT_TRUE(lossy_rgba);
  expect_block_colours(*lossy_rgba, opaque);
}

// Every cut of a valid file that loses pixel data is refused, in each format.
TEST(ImageCodec, TruncatedFilesAreRefused) {
  struct Case {
    std::string name;
    Bytes bytes;
  };
  Image src = gradient(24, 16, 4);
  std::vector<Case> cases{{"png", ImageCodec::encode_png(src)},
                          {"jpeg", jpeg_of(blocks(24, 16))},
                          {"webp lossless", webp_of(src, true)},
                          {"webp lossy", webp_of(blocks(24, 16), false)}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ImageCodec::decode(c.bytes));
    // The PNG's last 12 bytes are its end chunk, after all the pixel data.
    std::size_t keep_all_pixels = c.name == "png" ? 12 : 1;
    for (std::size_t len = 0; len + keep_all_pixels <= c.bytes.size() - 1; ++len) {
      Bytes cut(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(len));
      ASSERT_FALSE(ImageCodec::decode(cut)) << "cut to " << len << " of " << c.bytes.size();
    }
  }
}

TEST(ImageCodec, GarbledOrUnknownBytesAreRefused) {
  std::mt19937 rng(7);
  auto noise = [&](std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  };
  EXPECT_FALSE(ImageCodec::decode(Bytes{}));
  EXPECT_FALSE(ImageCodec::decode(noise(4096)));
  Bytes gif{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
  EXPECT_FALSE(ImageCodec::decode(gif));  // a real format, but not one we take

  // Right signatures, nonsense after them.
  Bytes png = ImageCodec::encode_png(gradient(8, 8, 4));
  Bytes jpeg = jpeg_of(blocks(16, 16));
  Bytes webp = webp_of(gradient(8, 8, 4), true);
  for (const Bytes* file : {&png, &jpeg, &webp}) {
    std::size_t head = file == &webp ? 12 : file == &png ? 8 : 3;
    Bytes b(file->begin(), file->begin() + static_cast<std::ptrdiff_t>(head));
    Bytes tail = noise(2048);
    b.insert(b.end(), tail.begin(), tail.end());
    EXPECT_FALSE(ImageCodec::decode(b));
  }

  // The compressed pixels of a PNG overwritten with noise: its IDAT data starts after the 8
  // byte signature, the 25 byte header chunk and the 8 bytes naming the IDAT chunk.
  Bytes broken = png;
  for (std::size_t i = 8 + 25 + 8; i < broken.size() - 16; ++i) broken[i] = static_cast<uint8_t>(rng());
  EXPECT_FALSE(ImageCodec::decode(broken));

  EXPECT_FALSE(ImageCodec::decode(png, 5));  // no such layout
}

// A header claiming huge sides is refused from the header alone; its checksum is made right, so
// that the size is what refuses it.
TEST(ImageCodec, OversizedImagesAreRefusedBeforeDecoding) {
  Bytes png = ImageCodec::encode_png(gradient(4, 4, 4));
  auto fix_crc = [](Bytes& b) {
    const uLong crc = crc32(0, b.data() + 12, 17);  // IHDR's type and data
    set_be32(b, 29, static_cast<uint32_t>(crc));
  };
  for (uint32_t side : {16385u, 100000u, 0x7fffffffu}) {
    SCOPED_TRACE(side);
    Bytes wide = png, tall = png;
    set_be32(wide, 16, side);  // IHDR width
    set_be32(tall, 20, side);  // IHDR height
    fix_crc(wide);
    fix_crc(tall);
    EXPECT_FALSE(ImageCodec::decode(wide));
    EXPECT_FALSE(ImageCodec::decode(tall));
  }
}

// Small files whose PNG chunks promise far more data than they hold, or inflate far beyond the
// picture: refused (or decoded) at once, without reserving memory by the promise. Each runs in
// a process of its own, whose high-water mark of reserved memory shows what the decode took.
TEST(ImageCodecDeathTest, PngClaimsCostNeitherMemoryNorTime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      // 71 bytes: a 2 × 2 picture whose IDAT chunk claims 2 GiB.
      {"IDAT claims 2 GiB", fixture("fuzz/image/idat-claims-2gib.png")},
      // 64 KiB of zlib data that inflates to 64 MiB, for a 1 × 1 picture.
      {"IDAT inflates to 64 MiB", png_inflating_to(std::size_t{64} << 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.bytes.size(), 60u);
    EXPECT_EXIT(
        {
          const long before = vm_peak_kib();
          const auto start = std::chrono::steady_clock::now();
          (void)ImageCodec::decode(c.bytes);
          const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          const long grew = vm_peak_kib() - before;
          std::fprintf(stderr, "reserved %ld KiB more, took %.3f s\n", grew, took);
          std::_Exit(before > 0 && grew < 32 * 1024 && took < 2.0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Tables a JPEG uses but never defines. Without Huffman tables it decodes with the standard ones
// (as motion-JPEG frames do; the test's encoder writes exactly those), the same picture every
// time; a missing quantisation table, or a Huffman table beyond the standard two, is refused.
TEST(ImageCodec, JpegTablesItNeverDefinedAreStandardOrRefused) {
  const Image src = blocks(32, 24);
  const Bytes whole = jpeg_of(src);
  const auto full = ImageCodec::decode(whole);
  ASSERT_TRUE(full);
  const std::vector<Bytes> parts = jpeg_segments(whole);
  auto join = [](const std::vector<Bytes>& ps) {
    Bytes out;
    for (const Bytes& p : ps) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The file without the segments of one marker.
  auto without = [&](uint8_t marker) {
    std::vector<Bytes> kept;
    for (const Bytes& p : parts)
      if (p[1] != marker) kept.push_back(p);
    return join(kept);
  };
  // The file with one byte of the first segment of a marker changed.
  auto edited = [&](uint8_t marker, std::size_t at, uint8_t value) {
    std::vector<Bytes> ps = parts;
    auto it = std::find_if(ps.begin(), ps.end(), [&](const Bytes& p) { return p[1] == marker; });
    if (it == ps.end() || it->size() <= at) {
      ADD_FAILURE() << "no segment " << int(marker);
      return Bytes{};
    }
    (*it)[at] = value;
    return join(ps);
  };
  const Bytes no_huffman = without(0xc4);
  for (int round = 0; round < 2; ++round) {
    auto im = ImageCodec::decode(no_huffman);
    ASSERT_TRUE(im);
    EXPECT_EQ(im->pixels, full->pixels);
  }
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case refused[] = {
      {"no quantisation tables", without(0xdb)},
      // The frame's first component names quantisation table 3.
      {"undefined quantisation table", edited(0xc0, 12, 3)},
      // The scan's first component names DC and AC Huffman tables 2.
      {"undefined Huffman table", edited(0xda, 6, 0x22)},
  };
  for (const Case& c : refused)
    for (int channels : {0, 1, 4})
      EXPECT_FALSE(ImageCodec::decode(c.bytes, channels)) << c.name << " " << channels;
}

TEST(ImageCodec, EncodeRefusesInconsistentImages) {
  Image short_pixels = gradient(4, 4, 4);
  short_pixels.pixels.pop_back();
  Image bad_channels = gradient(4, 4, 4);
  bad_channels.channels = 5;
  for (const Image& im : {short_pixels, bad_channels, Image{}})
    EXPECT_TRUE(ImageCodec::encode_png(im).empty());
}

TEST(ImageCodec, ResizeGivesTheAskedSizeAndKeepsASolidColour) {
  struct Case {
    int w, h, to_w, to_h;
    std::vector<uint8_t> colour;
  };
  const std::vector<Case> cases{
      {64, 32, 16, 8, {10, 200, 30, 128}},  // halves twice
      {7, 7, 3, 5, {255, 0, 77, 255}},      // uneven shrink
      {3, 5, 10, 7, {1, 2, 3, 4}},          // growth
      {9, 2, 4, 6, {90, 91, 92, 0}},        // one side shrinks, one grows; fully transparent
      {5, 5, 1, 1, {33, 44, 55}},           // RGB, down to a pixel
      {1, 1, 6, 3, {140}},                  // grey, up from a pixel
      {6, 6, 6, 6, {12, 250}},              // grey and alpha, same size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " to " + std::to_string(c.to_w) + "x" +
                 std::to_string(c.to_h));
    Image out = ImageCodec::resize(solid(c.w, c.h, c.colour), c.to_w, c.to_h);
    EXPECT_EQ(out.width, c.to_w);
    EXPECT_EQ(out.height, c.to_h);
    EXPECT_EQ(out.channels, static_cast<int>(c.colour.size()));
    EXPECT_EQ(out.pixels, solid(c.to_w, c.to_h, c.colour).pixels);
  }
}

TEST(ImageCodec, ResizeAveragesAreasAndWeighsColourByAlpha) {
  // Shrinking a row of black and white pixels by two gives mid grey.
  Image stripes{4, 1, 1, {0, 255, 0, 255}};
  EXPECT_EQ(ImageCodec::resize(stripes, 2, 1).pixels, (Bytes{128, 128}));
  // Growing keeps the ends and blends in between.
  Image pair{2, 1, 1, {0, 200}};
  EXPECT_EQ(ImageCodec::resize(pair, 4, 1).pixels, (Bytes{0, 50, 150, 200}));
  // Opaque red beside transparent black: the result is half covered but still pure red.
  Image edge{2, 1, 4, {255, 0, 0, 255, 0, 0, 0, 0}};
  EXPECT_EQ(ImageCodec::resize(edge, 1, 1).pixels, (Bytes{255, 0, 0, 128}));
}

TEST(ImageCodec, ResizeRefusesBadImagesAndSizes) {
  Image ok = gradient(4, 4, 4);
  Image broken = ok;
  broken.pixels.resize(10);
  for (auto [im, w, h] : std::vector<std::tuple<Image, int, int>>{
           {ok, 0, 4}, {ok, 4, -1}, {ok, ImageCodec::kMaxSide + 1, 4}, {broken, 2, 2}, {Image{}, 2, 2}}) {
    Image out = ImageCodec::resize(im, w, h);
    EXPECT_EQ(out.width, 0);
    EXPECT_TRUE(out.pixels.empty());
  }
}

}  // namespace
}  // namespace kiv
