// Image bytes (PNG, JPEG, WebP) into each channel layout.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/image.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kiv::log::set_quiet(true);
  if (size == 0) return 0;
  // Every lead byte maps to 0..4; 9 gives 4.
  const int channels = data[0] % 5;
  auto image = kiv::ImageCodec::decode(std::span(data + 1, size - 1), channels);
  // The cap bounds the resized copy at 129 x 33, and adding 1 keeps a height of 1 from halving to
  // 0.
  if (image && image->width > 0 && image->height > 0 && image->width <= 64 && image->height <= 64)
    (void)kiv::ImageCodec::resize(*image, image->width * 2 + 1, image->height / 2 + 1);
  return 0;
}
