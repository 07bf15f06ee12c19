#include "platform/image.h"

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

// stb only writes PNG here (with internal linkage, so another file may carry its own copy);
// reading is left to the reference decoders, which are fuzzed continuously upstream.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace kiv {
namespace {

enum class Format { unknown, png, jpeg, webp, dds };

Format sniff(std::span<const uint8_t> b) {
  static constexpr uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return Format::png;
  if (b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) return Format::jpeg;
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return Format::webp;
  if (b.size() >= 4 && std::memcmp(b.data(), "DDS ", 4) == 0) return Format::dds;
  return Format::unknown;
}

bool side_ok(int side) { return side > 0 && side <= ImageCodec::kMaxSide; }

std::size_t byte_size(int width, int height, int channels) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
         static_cast<std::size_t>(channels);
}

bool consistent(const Image& im) {
  return im.width > 0 && im.height > 0 && im.channels >= 1 && im.channels <= 4 &&
         im.pixels.size() == byte_size(im.width, im.height, im.channels);
}

// Pixels the decoder writes into: allocated without being cleared, so a header that claims a
// large picture costs only the memory its data really fills, and copied into the image once
// the decode has succeeded.
struct Scratch {
  std::unique_ptr<uint8_t[]> bytes;
  std::size_t size = 0;

  bool make(std::size_t n) {
    bytes.reset(new (std::nothrow) uint8_t[n]);
    size = bytes ? n : 0;
    return bytes != nullptr;
  }
  Image image(int width, int height, int channels) const {
    return Image{width, height, channels, std::vector<uint8_t>(bytes.get(), bytes.get() + size)};
  }
};

// The source's own layout into the one asked for (0 keeps it).
std::optional<Image> as_layout(Image im, int channels) {
  if (channels == 0 || channels == im.channels) return im;
  Image out = ImageCodec::convert(im, channels);
  if (out.pixels.empty()) return std::nullopt;
  return out;
}

// ---- JPEG ----

// Colour from CMYK as Adobe writes it (inverted): each channel scaled by K, rounded.
uint8_t times_k(unsigned v, unsigned k) {
  const unsigned t = v * k + 128;
  return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// JPEG through TurboJPEG. Warnings count as failures: libjpeg pads a cut or damaged stream and
// goes on, where such a file must be refused. A scan that uses a quantisation table or a
// Huffman table the file never defined is refused by libjpeg, except Huffman tables 0 and 1,
// which take the standard tables, as in motion-JPEG frames that leave them out. Progressive
// files are held to TurboJPEG's scan limit, so that thousands of tiny scans cannot tie up a
// worker.
std::optional<Image> decode_jpeg(std::span<const uint8_t> bytes, int channels) {
  if (bytes.size() > ULONG_MAX) return std::nullopt;
  tjhandle tj = tjInitDecompress();
  if (!tj) return std::nullopt;
  struct Close {
    tjhandle h;
    ~Close() { tjDestroy(h); }
  } close{tj};
  const unsigned long size = bytes.size();
  int w = 0, h = 0, subsampling = 0, space = 0;
  if (tjDecompressHeader3(tj, bytes.data(), size, &w, &h, &subsampling, &space) != 0) return std::nullopt;
  if (!side_ok(w) || !side_ok(h)) return std::nullopt;
  const bool cmyk = space == TJCS_CMYK || space == TJCS_YCCK;
  const int want = channels == 0 ? (space == TJCS_GRAY ? 1 : 3) : channels;
  // Grey asked of a YCbCr file is its luma plane as coded.
  int format = TJPF_RGB, got = 3;
  if (cmyk)
    format = TJPF_CMYK, got = 4;
  else if (space == TJCS_GRAY || (want <= 2 && space == TJCS_YCbCr))
    format = TJPF_GRAY, got = 1;
  Scratch out;
  if (!out.make(byte_size(w, h, got))) return std::nullopt;
  if (tjDecompress2(tj, bytes.data(), size, out.bytes.get(), w, w * got, h, format,
                    TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
    return std::nullopt;
  if (cmyk) {
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    uint8_t* p = out.bytes.get();
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned c = p[i * 4], m = p[i * 4 + 1], y = p[i * 4 + 2], k = p[i * 4 + 3];
      p[i * 3] = times_k(c, k);
      p[i * 3 + 1] = times_k(m, k);
      p[i * 3 + 2] = times_k(y, k);
    }
    out.size = n * 3;
    got = 3;
  }
  return as_layout(out.image(w, h, got), want);
}

// ---- PNG ----

// What the libpng callbacks share. libpng reports errors by longjmp, so everything with a
// destructor lives here, outside the frame that calls setjmp.
struct PngRead {
  std::span<const uint8_t> in;
  std::size_t at = 0;
  Scratch out;
  std::vector<png_bytep> rows;
  int width = 0, height = 0, channels = 0;
};

void png_take(png_structp png, png_bytep to, std::size_t n) {
  auto* r = static_cast<PngRead*>(png_get_io_ptr(png));
  if (n > r->in.size() - r->at) png_error(png, "truncated");
  std::memcpy(to, r->in.data() + r->at, n);
  r->at += n;
}

[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

// Reads the whole file into r.out as 8-bit pixels in the source's own layout: palettes and
// low bit depths expanded, a transparency chunk made alpha, 16 bits cut to their high byte.
bool png_run(png_structp png, png_infop info, PngRead* r) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, ImageCodec::kMaxSide, ImageCodec::kMaxSide);
  png_set_chunk_malloc_max(png, std::size_t{8} << 20);
  // Every chunk but the picture's own (header, palette, transparency, data, end) is skipped
  // unread: text, whose compressed kinds could inflate far beyond their size, colour
  // management, layout and the rest, which nothing here uses.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Fuzzing skips the checksums so that mutated chunks reach the decoder.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
  constexpr auto kMost = static_cast<png_uint_32>(ImageCodec::kMaxSide);
  if (w == 0 || h == 0 || w > kMost || h > kMost) return false;
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const std::size_t stride = byte_size(static_cast<int>(w), 1, channels);
  if (channels < 1 || channels > 4 || png_get_rowbytes(png, info) != stride) return false;
  if (!r->out.make(stride * h)) return false;
  r->rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) r->rows[y] = r->out.bytes.get() + stride * y;
  png_read_image(png, r->rows.data());
  png_read_end(png, nullptr);
  r->width = static_cast<int>(w);
  r->height = static_cast<int>(h);
  r->channels = channels;
  return true;
}

std::optional<Image> decode_png(std::span<const uint8_t> bytes, int channels) {
  PngRead r;
  r.in = bytes;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &r, png_take);
  const bool ok = png_run(png, info, &r);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return std::nullopt;
  return as_layout(r.out.image(r.width, r.height, r.channels), channels);
}

// Grey from colour by integer luma weights, the same for every format.
uint8_t luma(const uint8_t* rgb) {
  return static_cast<uint8_t>((rgb[0] * 77 + rgb[1] * 150 + rgb[2] * 29) >> 8);
}

std::optional<Image> decode_webp(std::span<const uint8_t> bytes, int channels) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK) return std::nullopt;
  if (f.has_animation || !side_ok(f.width) || !side_ok(f.height)) return std::nullopt;
  int want = channels == 0 ? (f.has_alpha ? 4 : 3) : channels;
  int decoded = want == 3 ? 3 : 4;
  // libwebp allocates without clearing, so a forged header costs no touched memory.
  int w = 0, h = 0;
  uint8_t* out = decoded == 3 ? WebPDecodeRGB(bytes.data(), bytes.size(), &w, &h)
                              : WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
  if (!out) return std::nullopt;
  std::optional<Image> decoded_image;
  if (w == f.width && h == f.height) {
    decoded_image.emplace(Image{w, h, decoded, {}});
    decoded_image->pixels.assign(out, out + byte_size(w, h, decoded));
  }
  WebPFree(out);
  if (!decoded_image) return std::nullopt;
  Image& im = *decoded_image;
  if (want <= 2) {
    std::size_t n = static_cast<std::size_t>(im.width) * static_cast<std::size_t>(im.height);
    for (std::size_t p = 0; p < n; ++p) {
      const uint8_t* s = &im.pixels[p * 4];
      uint8_t* d = &im.pixels[p * want];
      uint8_t a = s[3];
      d[0] = luma(s);
      if (want == 2) d[1] = a;
    }
    im.pixels.resize(n * want);
    im.channels = want;
  }
  return decoded_image;
}

// One output pixel along one axis: the source pixels it draws from and their weights.
struct Taps {
  int first = 0;
  int count = 0;
  std::size_t offset = 0;  // into the weight table
};

std::vector<Taps> make_taps(int src, int dst, std::vector<float>& weights) {
  std::vector<Taps> taps(dst);
  const double scale = static_cast<double>(src) / dst;
  for (int o = 0; o < dst; ++o) {
    Taps& t = taps[o];
    t.offset = weights.size();
    if (src > dst) {
      // Shrinking: each source pixel counts by how much of it the output pixel covers.
      double lo = o * scale, hi = std::min((o + 1) * scale, static_cast<double>(src));
      t.first = static_cast<int>(lo);
      int last = std::min(src - 1, static_cast<int>(std::ceil(hi)) - 1);
      for (int i = t.first; i <= last; ++i)
        weights.push_back(
            static_cast<float>((std::min(hi, i + 1.0) - std::max(lo, static_cast<double>(i))) / scale));
      t.count = last - t.first + 1;
    } else {
      // Growing (or keeping): bilinear between the two nearest source centres.
      double c = std::clamp((o + 0.5) * scale - 0.5, 0.0, static_cast<double>(src - 1));
      t.first = static_cast<int>(c);
      double frac = c - t.first;
      if (t.first + 1 < src && frac > 0) {
        weights.push_back(static_cast<float>(1 - frac));
        weights.push_back(static_cast<float>(frac));
        t.count = 2;
      } else {
        weights.push_back(1.0f);
        t.count = 1;
      }
    }
  }
  return taps;
}

// ---- DDS ----

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

enum class Dds { none, bc1, bc2, bc3, bc4, bc5, masks };

struct DdsLayout {
  Dds kind = Dds::none;
  int bits = 0;                     // masks: bits per pixel
  uint32_t mask[4] = {0, 0, 0, 0};  // masks: red, green, blue, alpha
  bool luminance = false;           // masks: the red mask is grey
  int channels = 4;                 // the source's own layout
};

constexpr uint32_t fourcc(const char (&c)[5]) {
  return static_cast<uint32_t>(c[0]) | static_cast<uint32_t>(c[1]) << 8 | static_cast<uint32_t>(c[2]) << 16 |
         static_cast<uint32_t>(c[3]) << 24;
}

DdsLayout dds_dxgi(uint32_t format) {
  DdsLayout l;
  switch (format) {
    case 28:  // R8G8B8A8 unorm
    case 29:  // and sRGB
      l = {Dds::masks, 32, {0xff, 0xff00, 0xff0000, 0xff000000u}, false, 4};
      break;
    case 87:  // B8G8R8A8 unorm
    case 91:  // and sRGB
      l = {Dds::masks, 32, {0xff0000, 0xff00, 0xff, 0xff000000u}, false, 4};
      break;
    case 88:  // B8G8R8X8
    case 93:
      l = {Dds::masks, 32, {0xff0000, 0xff00, 0xff, 0}, false, 3};
      break;
    case 61:  // R8
      l = {Dds::masks, 8, {0xff, 0, 0, 0}, true, 1};
      break;
    case 71:
    case 72:
      l.kind = Dds::bc1;
      break;
    case 74:
    case 75:
      l.kind = Dds::bc2;
      break;
    case 77:
    case 78:
      l.kind = Dds::bc3;
      break;
    case 80:
    case 81:
      l.kind = Dds::bc4;
      l.channels = 1;
      break;
    case 83:
    case 84:
      l.kind = Dds::bc5;
      l.channels = 3;
      break;
    default:
      break;  // BC6H, BC7 and the rest: refused
  }
  return l;
}

// The layout the pixel-format block at `pf` names, and where the pixels begin.
DdsLayout dds_layout(std::span<const uint8_t> b, std::size_t& offset) {
  constexpr uint32_t kAlphaPixels = 0x1, kAlpha = 0x2, kFourCc = 0x4, kRgb = 0x40, kLuminance = 0x20000;
  const uint8_t* pf = b.data() + 76;
  const uint32_t flags = le32(pf + 4);
  offset = 128;
  DdsLayout l;
  if (flags & kFourCc) {
    const uint32_t code = le32(pf + 8);
    if (code == fourcc("DXT1")) {
      l.kind = Dds::bc1;
    } else if (code == fourcc("DXT2") || code == fourcc("DXT3")) {
      l.kind = Dds::bc2;
    } else if (code == fourcc("DXT4") || code == fourcc("DXT5")) {
      l.kind = Dds::bc3;
    } else if (code == fourcc("ATI1") || code == fourcc("BC4U")) {
      l.kind = Dds::bc4;
      l.channels = 1;
    } else if (code == fourcc("ATI2") || code == fourcc("BC5U")) {
      l.kind = Dds::bc5;
      l.channels = 3;
    } else if (code == fourcc("DX10")) {
      if (b.size() < 148) return {};
      offset = 148;
      l = dds_dxgi(le32(b.data() + 128));
    }
    return l;
  }
  const int bits = static_cast<int>(le32(pf + 12));
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return {};
  l.kind = Dds::masks;
  l.bits = bits;
  for (int i = 0; i < 4; ++i) l.mask[i] = le32(pf + 16 + 4 * i);
  const bool alpha = (flags & (kAlphaPixels | kAlpha)) && l.mask[3] != 0;
  if (!alpha) l.mask[3] = 0;
  if (flags & kLuminance) {
    l.luminance = true;
    l.channels = alpha ? 2 : 1;
  } else if (flags & kRgb) {
    l.channels = alpha ? 4 : 3;
  } else if (flags & kAlpha) {
    l.mask[0] = l.mask[1] = l.mask[2] = 0;
    l.channels = 4;
  } else {
    return {};
  }
  return l;
}

// One channel of a packed pixel, scaled to 0 … 255.
uint8_t from_mask(uint32_t v, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1u) == 0) ++shift;
  const uint32_t top = mask >> shift;
  const uint32_t raw = (v & mask) >> shift;
  return static_cast<uint8_t>((static_cast<uint64_t>(raw) * 255 + top / 2) / top);
}

void colour_565(uint16_t c, int out[3]) {
  out[0] = ((c >> 11) & 31) * 255 / 31;
  out[1] = ((c >> 5) & 63) * 255 / 63;
  out[2] = (c & 31) * 255 / 31;
}

// A BC1 colour block into 16 RGBA pixels; `four` forces the four-colour mode (BC2, BC3).
void bc1_block(const uint8_t* blk, bool four, uint8_t out[16][4]) {
  const uint16_t c0 = le16(blk), c1 = le16(blk + 2);
  int p[4][4];
  colour_565(c0, p[0]);
  colour_565(c1, p[1]);
  p[0][3] = p[1][3] = p[2][3] = p[3][3] = 255;
  for (int c = 0; c < 3; ++c) {
    if (four || c0 > c1) {
      p[2][c] = (2 * p[0][c] + p[1][c]) / 3;
      p[3][c] = (p[0][c] + 2 * p[1][c]) / 3;
    } else {
      p[2][c] = (p[0][c] + p[1][c]) / 2;
      p[3][c] = 0;
    }
  }
  if (!four && c0 <= c1) p[3][3] = 0;
  const uint32_t idx = le32(blk + 4);
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 4; ++c) out[i][c] = static_cast<uint8_t>(p[(idx >> (2 * i)) & 3][c]);
}

// A BC3 alpha (or BC4 channel) block into 16 values.
void bc4_block(const uint8_t* blk, uint8_t out[16]) {
  const int a0 = blk[0], a1 = blk[1];
  int v[8] = {a0, a1};
  if (a0 > a1) {
    for (int i = 1; i < 7; ++i) v[i + 1] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    for (int i = 1; i < 5; ++i) v[i + 1] = ((5 - i) * a0 + i * a1) / 5;
    v[6] = 0;
    v[7] = 255;
  }
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(blk[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(v[(bits >> (3 * i)) & 7]);
}

std::optional<Image> decode_dds(std::span<const uint8_t> b, int channels) {
  if (b.size() < 128 || le32(b.data() + 4) != 124) return std::nullopt;
  const int h = static_cast<int>(le32(b.data() + 12));
  const int w = static_cast<int>(le32(b.data() + 16));
  if (!side_ok(w) || !side_ok(h)) return std::nullopt;
  std::size_t offset = 0;
  const DdsLayout l = dds_layout(b, offset);
  if (l.kind == Dds::none) return std::nullopt;
  const std::size_t bw = (static_cast<std::size_t>(w) + 3) / 4, bh = (static_cast<std::size_t>(h) + 3) / 4;
  std::size_t need = 0;
  switch (l.kind) {
    case Dds::bc1:
    case Dds::bc4:
      need = bw * bh * 8;
      break;
    case Dds::bc2:
    case Dds::bc3:
    case Dds::bc5:
      need = bw * bh * 16;
      break;
    case Dds::masks:
      need = byte_size(w, h, l.bits / 8);
      break;
    case Dds::none:
      return std::nullopt;
  }
  if (b.size() - offset < need) return std::nullopt;
  const uint8_t* data = b.data() + offset;
  Image rgba{w, h, 4, std::vector<uint8_t>(byte_size(w, h, 4))};
  auto put = [&](std::size_t bx, std::size_t by, uint8_t px[16][4]) {
    for (int i = 0; i < 16; ++i) {
      const std::size_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
      if (x >= static_cast<std::size_t>(w) || y >= static_cast<std::size_t>(h)) continue;
      std::memcpy(&rgba.pixels[(y * w + x) * 4], px[i], 4);
    }
  };
  if (l.kind == Dds::masks) {
    const int bytes = l.bits / 8;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    for (std::size_t p = 0; p < n; ++p) {
      uint32_t v = 0;
      for (int k = 0; k < bytes; ++k) v |= static_cast<uint32_t>(data[p * bytes + k]) << (8 * k);
      uint8_t* d = &rgba.pixels[p * 4];
      if (l.luminance) {
        d[0] = d[1] = d[2] = from_mask(v, l.mask[0]);
      } else {
        // An alpha-only layout has no colour masks at all: it reads as white.
        const bool alpha_only = !l.mask[0] && !l.mask[1] && !l.mask[2];
        for (int c = 0; c < 3; ++c) d[c] = l.mask[c] ? from_mask(v, l.mask[c]) : (alpha_only ? 255 : 0);
      }
      d[3] = l.mask[3] ? from_mask(v, l.mask[3]) : 255;
    }
  } else {
    const std::size_t block = (l.kind == Dds::bc1 || l.kind == Dds::bc4) ? 8 : 16;
    for (std::size_t by = 0; by < bh; ++by) {
      for (std::size_t bx = 0; bx < bw; ++bx) {
        const uint8_t* blk = data + (by * bw + bx) * block;
        uint8_t px[16][4];
        uint8_t a[16], g[16];
        switch (l.kind) {
          case Dds::bc1:
            bc1_block(blk, false, px);
            break;
          case Dds::bc2:
            bc1_block(blk + 8, true, px);
            for (int i = 0; i < 16; ++i)
              px[i][3] = static_cast<uint8_t>(((blk[i / 2] >> (4 * (i % 2))) & 15) * 17);
            break;
          case Dds::bc3:
            bc1_block(blk + 8, true, px);
            bc4_block(blk, a);
            for (int i = 0; i < 16; ++i) px[i][3] = a[i];
            break;
          case Dds::bc4:
            bc4_block(blk, a);
            for (int i = 0; i < 16; ++i) px[i][0] = px[i][1] = px[i][2] = a[i], px[i][3] = 255;
            break;
          case Dds::bc5:
            bc4_block(blk, a);
            bc4_block(blk + 8, g);
            for (int i = 0; i < 16; ++i) px[i][0] = a[i], px[i][1] = g[i], px[i][2] = 0, px[i][3] = 255;
            break;
          default:
            break;
        }
        put(bx, by, px);
      }
    }
  }
  const int want = channels == 0 ? l.channels : channels;
  if (want == 4) return rgba;
  Image out = ImageCodec::convert(rgba, want);
  if (out.pixels.empty()) return std::nullopt;
  return out;
}

// Lanczos taps: each output pixel draws from the source pixels within three lobes of the
// filter (widened by the scale when shrinking); taps beyond an edge count for the edge pixel.
std::vector<Taps> make_lanczos_taps(int src, int dst, std::vector<float>& weights) {
  constexpr double kLobes = 3.0;
  constexpr double kPi = 3.14159265358979323846;
  auto lanczos = [](double x) {
    if (x == 0) return 1.0;
    if (std::abs(x) >= kLobes) return 0.0;
    const double px = kPi * x;
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
  };
  std::vector<Taps> taps(dst);
  const double scale = static_cast<double>(src) / dst;
  const double width = std::max(scale, 1.0);
  const double reach = kLobes * width;
  std::vector<double> row;
  for (int o = 0; o < dst; ++o) {
    const double centre = (o + 0.5) * scale - 0.5;
    const int lo = static_cast<int>(std::floor(centre - reach)) + 1;
    const int hi = static_cast<int>(std::ceil(centre + reach)) - 1;
    Taps& t = taps[o];
    t.offset = weights.size();
    t.first = std::clamp(lo, 0, src - 1);
    const int last = std::clamp(hi, 0, src - 1);
    t.count = last - t.first + 1;
    row.assign(static_cast<std::size_t>(t.count), 0.0);
    double sum = 0;
    for (int i = lo; i <= hi; ++i) {
      const double wgt = lanczos((i - centre) / width);
      row[static_cast<std::size_t>(std::clamp(i, 0, src - 1) - t.first)] += wgt;
      sum += wgt;
    }
    for (double wgt : row) weights.push_back(static_cast<float>(sum != 0 ? wgt / sum : 0));
  }
  return taps;
}

}  // namespace

std::optional<Image> ImageCodec::decode(std::span<const uint8_t> bytes, int channels) {
  if (channels < 0 || channels > 4) return std::nullopt;
  switch (sniff(bytes)) {
    case Format::jpeg:
      return decode_jpeg(bytes, channels);
    case Format::png:
      return decode_png(bytes, channels);
    case Format::webp:
      return decode_webp(bytes, channels);
    case Format::dds:
      return decode_dds(bytes, channels);
    case Format::unknown:
      break;
  }
  return std::nullopt;
}

std::optional<std::array<int, 2>> ImageCodec::measure(std::span<const uint8_t> bytes) {
  auto be32 = [&](std::size_t at) {
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | static_cast<uint32_t>(bytes[at + 3]);
  };
  auto sides = [](uint32_t w, uint32_t h) -> std::optional<std::array<int, 2>> {
    if (w == 0 || h == 0 || w > INT_MAX || h > INT_MAX) return std::nullopt;
    return std::array<int, 2>{static_cast<int>(w), static_cast<int>(h)};
  };
  switch (sniff(bytes)) {
    case Format::png:
      // The signature, then the header chunk first: length, "IHDR", width, height.
      if (bytes.size() < 24 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) return std::nullopt;
      return sides(be32(16), be32(20));
    case Format::jpeg: {
      if (bytes.size() > ULONG_MAX) return std::nullopt;
      tjhandle tj = tjInitDecompress();
      if (!tj) return std::nullopt;
      int w = 0, h = 0, subsampling = 0, space = 0;
      const int bad = tjDecompressHeader3(tj, bytes.data(), bytes.size(), &w, &h, &subsampling, &space);
      tjDestroy(tj);
      if (bad != 0 || w <= 0 || h <= 0) return std::nullopt;
      return std::array<int, 2>{w, h};
    }
    case Format::webp: {
      int w = 0, h = 0;
      if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h) || w <= 0 || h <= 0) return std::nullopt;
      return std::array<int, 2>{w, h};
    }
    case Format::dds:
      if (bytes.size() < 128 || le32(bytes.data() + 4) != 124) return std::nullopt;
      return sides(le32(bytes.data() + 16), le32(bytes.data() + 12));
    case Format::unknown:
      break;
  }
  return std::nullopt;
}

std::vector<uint8_t> ImageCodec::encode_webp(const Image& image, float quality) {
  std::vector<uint8_t> out;
  if (!consistent(image) || (image.channels != 3 && image.channels != 4)) return out;
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) return out;
  const float q = std::isfinite(quality) ? std::clamp(quality, 0.0f, 1.0f) * 100 : 85;
  uint8_t* bytes = nullptr;
  const std::size_t n = image.channels == 4
                            ? WebPEncodeRGBA(image.pixels.data(), image.width, image.height, image.width * 4, q, &bytes)
                            : WebPEncodeRGB(image.pixels.data(), image.width, image.height, image.width * 3, q, &bytes);
  if (bytes && n > 0) out.assign(bytes, bytes + n);
  WebPFree(bytes);
  return out;
}

std::vector<uint8_t> ImageCodec::encode_jpeg(const Image& image, float quality) {
  std::vector<uint8_t> out;
  if (!consistent(image) || (image.channels != 3 && image.channels != 4)) return out;
  const int q = std::isfinite(quality) ? int(std::lround(std::clamp(quality, 0.0f, 1.0f) * 100)) : 75;
  tjhandle tj = tjInitCompress();
  if (!tj) return out;
  unsigned char* bytes = nullptr;
  unsigned long n = 0;
  const int format = image.channels == 4 ? TJPF_RGBA : TJPF_RGB;
  if (tjCompress2(tj, image.pixels.data(), image.width, image.width * image.channels, image.height, format, &bytes,
                  &n, TJSAMP_420, std::max(q, 1), 0) == 0 &&
      bytes && n > 0)
    out.assign(bytes, bytes + n);
  tjFree(bytes);
  tjDestroy(tj);
  return out;
}

std::vector<uint8_t> ImageCodec::encode_png(const Image& image) {
  std::vector<uint8_t> out;
  if (!consistent(image) || image.width > INT_MAX / image.channels) return out;
  auto append = [](void* ctx, void* data, int size) {
    auto* o = static_cast<std::vector<uint8_t>*>(ctx);
    const auto* d = static_cast<const uint8_t*>(data);
    o->insert(o->end(), d, d + size);
  };
  if (!stbi_write_png_to_func(append, &out, image.width, image.height, image.channels, image.pixels.data(),
                              image.width * image.channels))
    out.clear();
  return out;
}

namespace {

Image resample(const Image& image, int width, int height, bool lanczos);

}  // namespace

Image ImageCodec::resize(const Image& image, int width, int height) {
  return resample(image, width, height, false);
}

Image ImageCodec::resize_lanczos(const Image& image, int width, int height) {
  return resample(image, width, height, true);
}

namespace {

// The area filter's result for an RGBA image of exactly twice the size each way (every level of
// a mip chain of even sides): the same sums in the same order as the general filter below (taps
// of weight 0.5, the horizontal pass first), without its float copy of the image.
Image halve_rgba(const Image& image, int width, int height) {
  constexpr float kFloor = 1.0f / 1024;
  constexpr float w = 0.5f;
  Image out{width, height, 4, std::vector<uint8_t>(byte_size(width, height, 4))};
  const std::size_t row = static_cast<std::size_t>(image.width) * 4;
  // One source row's horizontal pass at output column x: colour × weight, alpha, weight.
  // The weight of each alpha, as the general filter computes it.
  static const auto weights = [] {
    std::array<float, 256> k{};
    for (int a = 0; a < 256; ++a) k[a] = static_cast<float>(a) / 255.0f + kFloor;
    return k;
  }();
#if defined(__GNUC__) || defined(__clang__)
  // The same sums four channels at a time: the alpha lane's factor is w itself (w × 1 is w
  // exactly), so every lane does the operations of its scalar form, in the same order.
  typedef float F4 __attribute__((vector_size(16)));
  typedef int I4 __attribute__((vector_size(16)));
  typedef uint8_t B4 __attribute__((vector_size(4)));
  // Widened as a whole: the same exact small integers as converting byte by byte.
  auto load = [](const uint8_t* s) {
    B4 b;
    std::memcpy(&b, s, 4);
    return __builtin_convertvector(__builtin_convertvector(b, I4), F4);
  };
  auto side = [&](const uint8_t* s, float& weight) {
    const float k0 = weights[s[3]], k1 = weights[s[7]];
    const float m0 = w * k0, m1 = w * k1;
    weight = m0 + m1;
    return F4{m0, m0, m0, w} * load(s) + F4{m1, m1, m1, w} * load(s + 4);
  };
  for (int y = 0; y < height; ++y) {
    const uint8_t* top = &image.pixels[static_cast<std::size_t>(2 * y) * row];
    const uint8_t* bottom = top + row;
    uint8_t* d = &out.pixels[static_cast<std::size_t>(y) * width * 4];
    for (int x = 0; x < width; ++x, d += 4) {
      float w0 = 0, w1 = 0;
      const F4 r0 = side(top + static_cast<std::size_t>(x) * 8, w0);
      const F4 r1 = side(bottom + static_cast<std::size_t>(x) * 8, w1);
      const F4 px = w * r0 + w * r1;
      const float weight = w * w0 + w * w1;
      F4 v = px / F4{weight, weight, weight, 1.0f};
      if (!(weight > 1e-6f)) v = F4{0, 0, 0, px[3]};
      // Rounding half away from zero, exactly: the whole part, plus one when the (exact)
      // remainder is at least one half; then clamped to 0 … 255.
      const I4 whole = __builtin_convertvector(v, I4);
      const F4 rest = v - __builtin_convertvector(whole, F4);
      I4 r = whole - (rest >= 0.5f);
      r = r < 0 ? 0 : r;
      r = r > 255 ? 255 : r;
      const B4 bytes = __builtin_convertvector(r, B4);
      std::memcpy(d, &bytes, 4);
    }
  }
#else
  // std::lround clamped to 0 … 255, without the library call: a float below 256 plus one half
  // is exact in double, so truncating it rounds half away from zero as lround does.
  auto to_byte = [](float v) -> uint8_t {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(static_cast<int>(static_cast<double>(v) + 0.5));
  };
  auto across = [&](const uint8_t* s, float* d) {
    const float a0 = static_cast<float>(s[3]), a1 = static_cast<float>(s[7]);
    const float k0 = weights[s[3]], k1 = weights[s[7]];
    for (int c = 0; c < 3; ++c)
      d[c] = w * k0 * static_cast<float>(s[c]) + w * k1 * static_cast<float>(s[4 + c]);
    d[3] = w * a0 + w * a1;
    d[4] = w * k0 + w * k1;
  };
  for (int y = 0; y < height; ++y) {
    const uint8_t* top = &image.pixels[static_cast<std::size_t>(2 * y) * row];
    const uint8_t* bottom = top + row;
    uint8_t* d = &out.pixels[static_cast<std::size_t>(y) * width * 4];
    for (int x = 0; x < width; ++x, d += 4) {
      float r0[5], r1[5], px[5];
      across(top + static_cast<std::size_t>(x) * 8, r0);
      across(bottom + static_cast<std::size_t>(x) * 8, r1);
      for (int c = 0; c < 5; ++c) px[c] = w * r0[c] + w * r1[c];
      const float weight = px[4];
      for (int c = 0; c < 3; ++c) d[c] = to_byte(weight > 1e-6f ? px[c] / weight : 0.0f);
      d[3] = to_byte(px[3]);
    }
  }
#endif
  return out;
}

Image resample(const Image& image, int width, int height, bool lanczos) {
  if (!consistent(image) || !side_ok(width) || !side_ok(height)) return Image{0, 0, image.channels, {}};
  if (width == image.width && height == image.height) return image;
  if (!lanczos && image.channels == 4 && image.width == 2 * width && image.height == 2 * height)
    return halve_rgba(image, width, height);

  const int ch = image.channels;
  const bool has_alpha = ch == 2 || ch == 4;
  const int colours = has_alpha ? ch - 1 : ch;
  // Per pixel: colour × weight for each colour channel, then alpha, then the weight. The weight
  // is alpha with a small floor, so a region that is transparent throughout keeps its colour.
  const int stride = has_alpha ? ch + 1 : ch;
  constexpr float kFloor = 1.0f / 1024;

  std::vector<float> wx, wy;
  auto tx = lanczos ? make_lanczos_taps(image.width, width, wx) : make_taps(image.width, width, wx);
  auto ty = lanczos ? make_lanczos_taps(image.height, height, wy) : make_taps(image.height, height, wy);

  // Horizontal pass: every source row to the new width.
  std::vector<float> rows(static_cast<std::size_t>(image.height) * width * stride, 0.0f);
  std::vector<float> px(stride);
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* src = &image.pixels[static_cast<std::size_t>(y) * image.width * ch];
    float* dst = &rows[static_cast<std::size_t>(y) * width * stride];
    for (int x = 0; x < width; ++x) {
      const Taps& t = tx[x];
      float* d = dst + static_cast<std::size_t>(x) * stride;
      for (int k = 0; k < t.count; ++k) {
        const uint8_t* s = src + static_cast<std::size_t>(t.first + k) * ch;
        float w = wx[t.offset + k];
        if (has_alpha) {
          float a = static_cast<float>(s[ch - 1]);
          float weight = a / 255.0f + kFloor;
          for (int c = 0; c < colours; ++c) d[c] += w * weight * static_cast<float>(s[c]);
          d[colours] += w * a;
          d[colours + 1] += w * weight;
        } else {
          for (int c = 0; c < ch; ++c) d[c] += w * static_cast<float>(s[c]);
        }
      }
    }
  }

  // Vertical pass, then back to bytes.
  Image out{width, height, ch, std::vector<uint8_t>(byte_size(width, height, ch))};
  auto to_byte = [](float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
  for (int y = 0; y < height; ++y) {
    const Taps& t = ty[y];
    for (int x = 0; x < width; ++x) {
      std::fill(px.begin(), px.end(), 0.0f);
      for (int k = 0; k < t.count; ++k) {
        const float* s = &rows[(static_cast<std::size_t>(t.first + k) * width + x) * stride];
        float w = wy[t.offset + k];
        for (int c = 0; c < stride; ++c) px[c] += w * s[c];
      }
      uint8_t* d = &out.pixels[(static_cast<std::size_t>(y) * width + x) * ch];
      if (has_alpha) {
        float weight = px[colours + 1];
        // Lanczos lobes can cancel the weight out; such a pixel keeps no colour rather than a
        // wild one.
        for (int c = 0; c < colours; ++c) d[c] = to_byte(weight > 1e-6f ? px[c] / weight : 0.0f);
        d[colours] = to_byte(px[colours]);
      } else {
        for (int c = 0; c < ch; ++c) d[c] = to_byte(px[c]);
      }
    }
  }
  return out;
}

}  // namespace

Image ImageCodec::convert(const Image& image, int channels) {
  if (!consistent(image) || channels < 1 || channels > 4) return Image{0, 0, channels, {}};
  if (channels == image.channels) return image;
  const int from = image.channels;
  const std::size_t n = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  Image out{image.width, image.height, channels, std::vector<uint8_t>(n * channels)};
  if (from == 3 && channels == 4) {
    // The common case (opaque colour made RGBA) without the per-pixel choices below.
    const uint8_t* s = image.pixels.data();
    uint8_t* d = out.pixels.data();
    for (std::size_t p = 0; p < n; ++p, s += 3, d += 4) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = 255;
    }
    return out;
  }
  for (std::size_t p = 0; p < n; ++p) {
    const uint8_t* s = &image.pixels[p * from];
    uint8_t r = s[0], g = s[0], b = s[0], a = 255;
    if (from >= 3) g = s[1], b = s[2];
    if (from == 2) a = s[1];
    if (from == 4) a = s[3];
    uint8_t* d = &out.pixels[p * channels];
    if (channels <= 2) {
      const uint8_t rgb[3] = {r, g, b};
      d[0] = from >= 3 ? luma(rgb) : r;
      if (channels == 2) d[1] = a;
    } else {
      d[0] = r;
      d[1] = g;
      d[2] = b;
      if (channels == 4) d[3] = a;
    }
  }
  return out;
}

void ImageCodec::fix_alpha_edges(Image& image) { fix_alpha_edges(image, {0, 0, 0}, 0); }

void ImageCodec::fix_alpha_edges(Image& image, std::array<uint8_t, 3> lone, int lone_below) {
  if (!consistent(image) || image.channels != 4) return;
  lone_below = std::clamp(lone_below, 0, kEdgeAlpha);
  // For each pixel below kEdgeAlpha: the pixel at least kEdgeAlpha nearest to it (squared
  // distance) within the square of reach kEdgeReach; between equals, the first in row order
  // (upper rows first, then left first). The search splits by rows: first, per row, the nearest
  // such pixel in that row within reach (left on a tie), in two sweeps; then the nine rows
  // around each row are compared, all its columns at once. Sources are never changed, so the
  // image is read in place.
  const int w = image.width, h = image.height;
  static constexpr int R = kEdgeReach, kSide = 2 * R + 1;
  constexpr std::int8_t kNone = 127;
  // Squared distances fit a byte: a row with nothing in reach counts kOut, farther than any
  // real distance (at most 2 R²) even with the row's own offset added.
  static constexpr uint8_t kOut = 200;
  static_assert(2 * R * R < kOut && kOut + R * R < 255 && kSide * kSide <= 255);
  uint8_t* px = image.pixels.data();
  const std::size_t n = static_cast<std::size_t>(w) * h;
  // Per pixel, the nearest solid pixel in its row: its squared distance (kOut when none is in
  // reach) and its offset dx + R.
  std::vector<uint8_t> far2(n), code(n);
  // The two by an offset's byte.
  static const struct Rows {
    std::array<uint8_t, 256> far2, code;
    Rows() {
      far2.fill(kOut);
      code.fill(0);
      for (int dx = -R; dx <= R; ++dx) {
        far2[static_cast<uint8_t>(dx)] = static_cast<uint8_t>(dx * dx);
        code[static_cast<uint8_t>(dx)] = static_cast<uint8_t>(dx + R);
      }
    }
  } rows;
  std::vector<std::int8_t> mark(static_cast<std::size_t>(w));
  std::vector<uint8_t> clear_rows(static_cast<std::size_t>(h));
  bool any_clear = false;
  for (int y = 0; y < h; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * w;
    // Left to right: the distance back to the last solid pixel (branch-free, like the rest).
    const uint8_t* alpha = px + row * 4 + 3;
    int last = -1'000'000;
    bool clear = false;
    for (int x = 0; x < w; ++x) {
      const bool s = alpha[static_cast<std::size_t>(x) * 4] >= kEdgeAlpha;
      clear |= !s;
      last = s ? x : last;
      mark[x] = s ? std::int8_t{0} : (x - last <= R ? static_cast<std::int8_t>(last - x) : kNone);
    }
    any_clear |= clear;
    clear_rows[static_cast<std::size_t>(y)] = clear;
    // Right to left: a solid pixel ahead wins only when strictly nearer.
    int next = 1'000'000;
    uint8_t* f = &far2[row];
    uint8_t* c = &code[row];
    for (int x = w - 1; x >= 0; --x) {
      const std::int8_t back = mark[x];
      const int ahead = next - x;
      // A solid pixel's own distance is 0, which nothing ahead beats.
      const int behind = back == kNone ? 1000 : -back;
      const int take = (ahead <= R) & (ahead < behind);
      const uint8_t dx = static_cast<uint8_t>(take ? ahead : back);
      f[x] = rows.far2[dx];
      c[x] = rows.code[dx];
      next = back == 0 ? x : next;
    }
  }
  if (!any_clear) return;
  // best: the nearest squared distance per column so far; pick: where it is, as
  // (dy + R) · kSide + dx + R. Only a strictly nearer row replaces the best, so upper rows win.
  std::vector<uint8_t> best(static_cast<std::size_t>(w)), pick(static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    if (!clear_rows[static_cast<std::size_t>(y)]) continue;
    const int y0 = std::max(0, y - R), y1 = std::min(h - 1, y + R);
    uint8_t* b = best.data();
    uint8_t* k = pick.data();
    std::fill(best.begin(), best.end(), uint8_t{255});
    for (int yy = y0; yy <= y1; ++yy) {
      const uint8_t* f = &far2[static_cast<std::size_t>(yy) * w];
      const uint8_t* c = &code[static_cast<std::size_t>(yy) * w];
      const uint8_t dy2 = static_cast<uint8_t>((yy - y) * (yy - y));
      const uint8_t at = static_cast<uint8_t>((yy - y + R) * kSide);
      int x = 0;
#if defined(__GNUC__) || defined(__clang__)
      // Sixteen columns at a time, the same selects as the loop below.
      typedef uint8_t V __attribute__((vector_size(16)));
      for (; x + 16 <= w; x += 16) {
        V d, to, bb, kk;
        std::memcpy(&d, f + x, 16);
        std::memcpy(&to, c + x, 16);
        std::memcpy(&bb, b + x, 16);
        std::memcpy(&kk, k + x, 16);
        d += dy2;
        to += at;
        const auto nearer = d < bb;
        bb = nearer ? d : bb;
        kk = nearer ? to : kk;
        std::memcpy(b + x, &bb, 16);
        std::memcpy(k + x, &kk, 16);
      }
#endif
      for (; x < w; ++x) {
        const uint8_t d = static_cast<uint8_t>(f[x] + dy2);
        const bool nearer = d < b[x];
        b[x] = nearer ? d : b[x];
        k[x] = nearer ? static_cast<uint8_t>(c[x] + at) : k[x];
      }
    }
    uint8_t* line = px + static_cast<std::size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x) {
      uint8_t* d = line + static_cast<std::size_t>(x) * 4;
      if (d[3] >= kEdgeAlpha) continue;
      if (b[x] >= kOut) {
        if (d[3] < lone_below) std::memcpy(d, lone.data(), 3);
        continue;
      }
      const std::ptrdiff_t from = static_cast<std::ptrdiff_t>(k[x] / kSide - R) * w + x + (k[x] % kSide - R);
      std::memcpy(d, line + from * 4, 3);
    }
  }
}

}  // namespace kiv
