#pragma once
// The block-compression packer, behind a seam: RGBA8 pixels of all mip levels (largest first, down
// to 1 × 1, sides of the largest a multiple of 4) into BC7 blocks in the same level order. The
// packer is our own encoder (`Bc7`); tests may install a stand-in. Whether textures are packed at
// all is the caller's choice (the renderer must take BC7, and `KIV_PLAIN` turns it off).
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace kiv {

class TexturePacker {
 public:
  virtual ~TexturePacker() = default;
  // Any thread, several at once. The BC7 data of all levels, or empty when it cannot pack.
  virtual std::vector<std::uint8_t> squeeze(std::span<const std::uint8_t> pixels, int width, int height) = 0;

  // The packer of this run: the stand-in when one is set, else our BC7 encoder.
  static std::shared_ptr<TexturePacker> make();
  // Tests: answers the packer `make` hands out (none to mean absent). Empty: the native one.
  static std::function<std::shared_ptr<TexturePacker>()> stand_in;
};

}  // namespace kiv
