/*
 * Scales and centres the purchase card's picture; draw() skips a picture for which fit() finds no
 * area.
 */
#include "place/shop_picture.h"

#include <algorithm>
#include <cmath>

namespace kiv {

Rect2 ShopPicture::fit(Vec2 room, Vec2 picture, bool grow) {
  if (!(picture.x > 0 && picture.y > 0 && room.x > 0 && room.y > 0)) return {};
  float k = std::min(room.x / picture.x, room.y / picture.y);
  // A 48×48 icon in a 72×72 square keeps k = 1 instead of 1.5 and lands at (12, 12).
  if (!grow) k = std::min(k, 1.0f);
  if (!std::isfinite(k)) return {};
  Vec2 size = picture * k;
  return {(room - size) / 2, size};
}

void ShopPicture::draw(CanvasLayer& layer) const {
  if (!texture) return;
  Rect2 r = fit(size(), texture.size, grow);
  if (r.has_area()) layer.add_texture(r, texture.image);
}

}  // namespace kiv
