#pragma once
// Texture bytes from a server into finished texture data, with no nodes and no render world:
// decoded (PNG, JPEG, WebP, DDS), converted to RGBA8, holes filled when asked, limited to the
// desktop size, with mipmaps, unpacked. Nothing for bytes that do not decode. Any thread.
#include <optional>
#include <string_view>

#include "texture_image.h"

namespace kiv {

std::optional<TextureImage> decode_texture(std::string_view bytes, bool holes = false);

}  // namespace kiv
