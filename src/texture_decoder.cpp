/*
 * Cooks the bytes with an empty setup, so without a packer the result stays RGBA8 at desktop size.
 */
#include "texture_decoder.h"

#include <cstdint>
#include <span>

#include "texture_cook.h"

namespace kiv {

std::optional<TextureImage> decode_texture(std::string_view bytes, bool holes) {
  std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return TextureCook::cook(b, holes, false, TextureCook::Setup{});
}

}  // namespace kiv
