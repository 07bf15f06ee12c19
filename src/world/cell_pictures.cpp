/*
 * Checks the byte count against the declared layers before slicing, then joins the wanted layers
 * into one array texture. first ends in drawable, so the choice to decode is made in one place.
 */
#include "world/cell_pictures.h"

#include <span>

#include "native/bc7_unpack.h"
#include "phone_pictures.h"

namespace kiv {

std::optional<TextureData> CellPictures::first(std::string_view bytes, const PhonePicture& pic, int count,
                                               bool takes_bc7) {
  if (count < 1 || count > pic.layers) return std::nullopt;
  const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (!PhonePictures::whole(raw.size(), pic.layers, pic.edge, pic.format)) return std::nullopt;
  auto layers = PhonePictures::layers(raw, pic.layers, pic.edge, pic.format, count);
  // A short result is refused whole, so the caller gets exactly the number of layers it asked for
  // or nothing.
  if (int(layers.size()) != count) return std::nullopt;
  TextureData t = PhonePictures::array(layers, pic.edge, pic.format);
  if (t.levels.empty()) return std::nullopt;
  return drawable(std::move(t), takes_bc7);
}

std::optional<TextureData> CellPictures::drawable(TextureData t, bool takes_bc7) {
  if (t.format == TextureFormat::bc7 && !takes_bc7) return Bc7Unpack::plain(std::move(t));
  return t;
}

}  // namespace kiv
