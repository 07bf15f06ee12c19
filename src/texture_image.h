#pragma once
// A finished texture image as the content layer makes it: the render world's texture data (2D,
// RGBA8 or BC7, with or without its mip levels) and the metadata that travels with it.
#include <cstddef>

#include "platform/render_types.h"

namespace kiv {

struct TextureImage {
  TextureData data;
  // The source image had no alpha at all.
  bool solid = false;
  // A material layer's mean brightness, set by the terrain; 0 when not set.
  float mid = 0;

  // Bytes of pixel data over all levels.
  std::size_t bytes() const {
    std::size_t n = 0;
    for (const auto& l : data.levels) n += l.size();
    return n;
  }
};

}  // namespace kiv
