#include "world/ground_pictures.h"

#include <algorithm>
#include <cmath>

#include "texture_cook.h"

namespace kiv {
float GroundPictures::to_linear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

GroundPicture GroundPictures::prepare(std::span<const std::uint8_t> bytes, int edge) {
  GroundPicture out;
  edge = std::clamp(edge, 1, ImageCodec::kMaxSide);
  Image img;
  if (auto d = ImageCodec::decode(bytes, 4); d && d->width > 0 && d->height > 0) {
    img = std::move(*d);
    out.decoded = true;
    if (img.width != edge || img.height != edge) img = ImageCodec::resize_lanczos(img, edge, edge);
    if (img.width != edge || img.height != edge) out.decoded = false;
  }
  if (!out.decoded) {
    img = Image{edge, edge, 4, std::vector<std::uint8_t>(std::size_t(edge) * std::size_t(edge) * 4, 0)};
  }
  out.levels = TextureCook::mipmaps(std::move(img));
  const Image& one = out.levels.back();
  if (one.pixels.size() >= 3) {
    const float r = to_linear(one.pixels[0] / 255.0f), g = to_linear(one.pixels[1] / 255.0f),
                b = to_linear(one.pixels[2] / 255.0f);
    out.mid = std::max(0.3f * r + 0.6f * g + 0.1f * b, 0.01f);
  }
  return out;
}

TextureData GroundPictures::array(const std::vector<GroundPicture>& pictures, bool colour) {
  TextureData t;
  t.type = TextureType::array;
  t.format = TextureFormat::rgba8;
  t.srgb = colour;
  t.mipmaps = true;
  if (pictures.empty() || pictures.front().levels.empty()) return t;
  t.width = pictures.front().levels.front().width;
  t.height = pictures.front().levels.front().height;
  t.depth = int(pictures.size());
  const std::size_t count = pictures.front().levels.size();
  for (std::size_t l = 0; l < count; ++l) {
    std::vector<std::uint8_t> level;
    for (const GroundPicture& p : pictures) {
      // Every picture was brought to the same edge, so the chains match level by level.
      if (l >= p.levels.size()) return TextureData{};
      level.insert(level.end(), p.levels[l].pixels.begin(), p.levels[l].pixels.end());
    }
    t.levels.push_back(std::move(level));
  }
  return t;
}

}  // namespace kiv
