#pragma once
// Our BC7 (BPTC RGBA) block decoder, for pictures baked in BC7 that must reach a renderer which
// cannot sample BC7: every one of the eight block modes is read, partitions and anchors included.
// A block with the reserved mode byte (zero) decodes to transparent black, as the renderers do.
//
// Pure functions of their input: safe on any thread, several at once (the worker pool decodes).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/render_types.h"

namespace kiv {

class Bc7Unpack {
 public:
  // One 16-byte block into 16 RGBA8 pixels in rows (64 bytes).
  static void block(const std::uint8_t* in, std::uint8_t* rgba);
  // A width × height image of blocks (row by row, ceil(w/4) × ceil(h/4) of them) into RGBA8
  // pixels; texels outside the image are dropped. Empty when the bytes are not exactly that.
  static std::vector<std::uint8_t> image(std::span<const std::uint8_t> blocks, int width, int height);
  // A BC7 texture (2D or array, every level and layer) made plain RGBA8 with the same shape;
  // nothing when a level's size is not what its shape calls for. Other formats come back as
  // they are.
  static std::optional<TextureData> plain(TextureData t);
};

}  // namespace kiv
