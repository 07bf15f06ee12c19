#include "texture_packer.h"

#include "native/bc7.h"

namespace kiv {

namespace {

// Our own BC7 encoder behind the packer seam.
class Bc7Packer : public TexturePacker {
 public:
  std::vector<std::uint8_t> squeeze(std::span<const std::uint8_t> pixels, int width, int height) override {
    return Bc7::squeeze(pixels, width, height);
  }
};

}  // namespace

std::function<std::shared_ptr<TexturePacker>()> TexturePacker::stand_in;

std::shared_ptr<TexturePacker> TexturePacker::make() {
  if (stand_in) return stand_in();
  return std::make_shared<Bc7Packer>();
}

}  // namespace kiv
