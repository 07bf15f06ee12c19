#pragma once
// A picture for the interface: a shared image and the size in logical pixels it draws at (an
// icon rendered at the screen's density holds more pixels than it reports).
#include <memory>

#include "platform/image.h"
#include "platform/vec2.h"

namespace kiv {

struct Texture {
  std::shared_ptr<const Image> image;
  Vec2 size;
  explicit operator bool() const { return image != nullptr; }
};

}  // namespace kiv
