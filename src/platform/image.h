#pragma once
// Plain 8-bit images and their codecs. Bytes often come from servers, so decoding treats them as
// hostile: a damaged, truncated or absurdly large image answers nothing rather than reading past
// the buffer or allocating without bound. Every call is safe on any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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

  // PNG, JPEG or WebP, recognised by their first bytes. channels 1 … 4 converts to that layout;
  // 0 keeps the source's own (so a caller can tell whether it had alpha at all). Animated WebP
  // is refused.
  static std::optional<Image> decode(std::span<const uint8_t> bytes, int channels = 4);

  // PNG file bytes, or empty for an image whose size, channels and pixels disagree.
  static std::vector<uint8_t> encode_png(const Image& image);

  // A copy scaled to width × height: an area average where a side shrinks, bilinear where it
  // grows. Colour is weighted by alpha, so fully transparent pixels do not darken the edges of
  // opaque ones. Answers an empty image (0 × 0) for an inconsistent image or a target side
  // outside 1 … kMaxSide.
  static Image resize(const Image& image, int width, int height);
};

}  // namespace kiv
