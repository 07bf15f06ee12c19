#pragma once
// Our BC7 (BPTC RGBA) block encoder: the texture packer's squeeze. Each 4 × 4 block is written in
// one of two single-subset modes: mode 6 (colour and alpha on one line, 7-bit endpoints with a
// p-bit, 4-bit indices) for most blocks, and mode 5 (colour and alpha on separate lines, 2-bit
// indices each, 8-bit alpha endpoints) where a block's alpha does not follow its colour. Endpoints
// come from the block's principal axis and are refined by least squares against the chosen
// indices. Opaque blocks stay exactly opaque.
//
// Pure functions of their input: safe on any thread, several at once.
#include <cstdint>
#include <span>
#include <vector>

namespace kiv {

class Bc7 {
 public:
  // One block: 16 RGBA8 pixels in rows (64 bytes) into 16 bytes.
  static void encode_block(const std::uint8_t* rgba, std::uint8_t* out);
  // A whole RGBA8 image of width × height into its blocks, row by row; sides that are not a
  // multiple of 4 repeat their last row and column into the block.
  static void encode_image(const std::uint8_t* rgba, int width, int height, std::uint8_t* out);
  // The packer's call: RGBA8 levels largest first down to 1 × 1 (each half the last, at least 1),
  // the largest width × height, both multiples of 4. Answers every level's blocks in the same
  // order, or nothing when the pixels do not hold exactly such a chain.
  static std::vector<std::uint8_t> squeeze(std::span<const std::uint8_t> pixels, int width, int height);
};

}  // namespace kiv
