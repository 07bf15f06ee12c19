#pragma once
// Plain 8-bit images and their codecs. Bytes often come from servers, so decoding treats them as
// hostile: a damaged, truncated or absurdly large image answers nothing rather than reading past
// the buffer or allocating without bound. The reference decoders read them (libpng,
// libjpeg-turbo, libwebp), behind our own size checks; DDS is our own reader. Every call is safe
// on any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/pool.h"

namespace kiv {

struct Image {
  int width = 0;
  int height = 0;
  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
  int channels = 4;
  // Rows top to bottom, channels interleaved, no padding: width × height × channels bytes.
  std::vector<uint8_t> pixels;
};

class ImageCodec {
 public:
  // The longest side decoding accepts; larger images are refused before any pixel is allocated.
  static constexpr int kMaxSide = 16384;

  // PNG, JPEG, WebP or DDS, recognised by their first bytes. channels 1 … 4 converts to that
  // layout; 0 keeps the source's own (so a caller can tell whether it had alpha at all): a PNG
  // palette is colour, with alpha when it has a transparency chunk; 16-bit samples keep their
  // high byte; a CMYK JPEG is colour. Colour and gamma profiles are not applied.
  // Animated WebP is refused. A DDS answers its largest level as plain pixels: uncompressed
  // RGB(A), luminance and alpha layouts, and BC1 … BC5 blocks, are read; other block formats
  // (BC6H, BC7) are refused.
  static std::optional<Image> decode(std::span<const uint8_t> bytes, int channels = 4);
  // `decode` on the shared worker pool; the awaiting task resumes on the main thread. The job is
  // made here rather than inside the caller's await expression: GCC 12 miscompiles a lambda that
  // captures a coroutine's local within a co_await (the capture is destroyed twice).
  static Pending<std::optional<Image>> decode_on_pool(std::string bytes, int channels = 4) {
    return Pool::shared().run([bytes = std::move(bytes), channels] {
      return decode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, channels);
    });
  }

  // The width and height a file's header claims, read without decoding a pixel, so that a
  // caller can refuse a picture far larger than its use before paying for it. Nothing for bytes
  // that are not PNG, JPEG, WebP or DDS, or whose header is unreadable.
  static std::optional<std::array<int, 2>> measure(std::span<const uint8_t> bytes);

  // The same pixels in another layout (1 … 4 channels): grey is the luma of colour, a missing
  // alpha is opaque. An empty image (0 × 0) for an inconsistent image or layout.
  static Image convert(const Image& image, int channels);

  // PNG file bytes, or empty for an image whose size, channels and pixels disagree.
  static std::vector<uint8_t> encode_png(const Image& image);
  // Lossy WebP file bytes (libwebp) of an RGB or RGBA image at quality 0 … 1, alpha kept; empty
  // for an inconsistent image, another layout, or a side beyond WebP's 16383.
  static std::vector<uint8_t> encode_webp(const Image& image, float quality);
  // Baseline JPEG file bytes (libjpeg-turbo) of an RGB or RGBA image at quality 0 … 1, alpha
  // dropped; empty for an inconsistent image or another layout.
  static std::vector<uint8_t> encode_jpeg(const Image& image, float quality);

  // A copy scaled to width × height: an area average where a side shrinks, bilinear where it
  // grows. Colour is weighted by alpha, so fully transparent pixels do not darken the edges of
  // opaque ones. Answers an empty image (0 × 0) for an inconsistent image or a target side
  // outside 1 … kMaxSide.
  static Image resize(const Image& image, int width, int height);
  // The same with a Lanczos filter (three lobes), sharper than the area average when
  // shrinking by large factors; the result is clamped to 0 … 255.
  static Image resize_lanczos(const Image& image, int width, int height);

  // RGBA only: every pixel whose alpha is below `kEdgeAlpha` takes the colour (not the alpha)
  // of the nearest pixel within `kEdgeReach` that reaches it, so filtering and mipmaps do not
  // bleed the colour hidden under cut-outs into their edges. Other layouts are left alone.
  static constexpr int kEdgeAlpha = 20;
  static constexpr int kEdgeReach = 4;
  static void fix_alpha_edges(Image& image);
  // The same, and every pixel below `lone_below` (at most kEdgeAlpha) that no pixel reaches
  // takes the colour `lone`.
  static void fix_alpha_edges(Image& image, std::array<uint8_t, 3> lone, int lone_below);
};

}  // namespace kiv
