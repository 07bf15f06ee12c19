#include "platform/image.h"

#include <webp/decode.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

// stb is compiled here with internal linkage, so another file may carry its own copy. Only the
// formats we sniff are built, and stb itself refuses sides beyond our cap.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 16384
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace kiv {
namespace {

static_assert(STBI_MAX_DIMENSIONS == ImageCodec::kMaxSide);

enum class Format { unknown, png, jpeg, webp };

Format sniff(std::span<const uint8_t> b) {
  static constexpr uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return Format::png;
  if (b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) return Format::jpeg;
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return Format::webp;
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

std::optional<Image> decode_stb(std::span<const uint8_t> bytes, int channels) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, source = 0;
  // The header alone first: the size is checked before anything is allocated.
  if (!stbi_info_from_memory(data, len, &w, &h, &source)) return std::nullopt;
  if (!side_ok(w) || !side_ok(h) || source < 1 || source > 4) return std::nullopt;
  int want = channels == 0 ? source : channels;
  int dw = 0, dh = 0, dc = 0;
  stbi_uc* out = stbi_load_from_memory(data, len, &dw, &dh, &dc, want);
  if (!out) return std::nullopt;
  std::optional<Image> im;
  if (dw == w && dh == h) {
    im.emplace(Image{w, h, want, {}});
    im->pixels.assign(out, out + byte_size(w, h, want));
  }
  stbi_image_free(out);
  return im;
}

// Grey the way stb makes it from colour, so every format answers alike.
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

}  // namespace

std::optional<Image> ImageCodec::decode(std::span<const uint8_t> bytes, int channels) {
  if (channels < 0 || channels > 4) return std::nullopt;
  switch (sniff(bytes)) {
    case Format::png:
    case Format::jpeg:
      // stb reads to the end-of-image marker (JPEG) or a whole zlib stream (PNG), so a cut file
      // fails rather than coming out partly filled.
      return decode_stb(bytes, channels);
    case Format::webp:
      return decode_webp(bytes, channels);
    case Format::unknown:
      break;
  }
  return std::nullopt;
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

Image ImageCodec::resize(const Image& image, int width, int height) {
  if (!consistent(image) || !side_ok(width) || !side_ok(height)) return Image{0, 0, image.channels, {}};
  if (width == image.width && height == image.height) return image;

  const int ch = image.channels;
  const bool has_alpha = ch == 2 || ch == 4;
  const int colours = has_alpha ? ch - 1 : ch;
  // Per pixel: colour × weight for each colour channel, then alpha, then the weight. The weight
  // is alpha with a small floor, so a region that is transparent throughout keeps its colour.
  const int stride = has_alpha ? ch + 1 : ch;
  constexpr float kFloor = 1.0f / 1024;

  std::vector<float> wx, wy;
  auto tx = make_taps(image.width, width, wx);
  auto ty = make_taps(image.height, height, wy);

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
        for (int c = 0; c < colours; ++c) d[c] = to_byte(weight > 0 ? px[c] / weight : 0.0f);
        d[colours] = to_byte(px[colours]);
      } else {
        for (int c = 0; c < ch; ++c) d[c] = to_byte(px[c]);
      }
    }
  }
  return out;
}

}  // namespace kiv
