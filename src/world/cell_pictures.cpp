#include "world/cell_pictures.h"

#include <span>

#include "native/bc7_unpack.h"
#include "phone_pictures.h"

namespace kiv {

std::optional<TextureData> CellPictures::first(std::string_view bytes, const PhonePicture& pic, int count,
                                               bool takes_bc7) {
  if (count < 1 || count > pic.layers) return std::nullopt;
  const bool astc = pic.format == PhoneCell::PIC_ASTC_4X4 || pic.format == PhoneCell::PIC_ASTC_8X8;
  const std::size_t share = astc ? PhonePictures::chain_bytes(pic.format, pic.edge)
                                 : PhoneCell::picture_layer_bytes(pic.edge, pic.format);
  if (share == 0 || bytes.size() != share * std::size_t(pic.layers)) return std::nullopt;
  const std::string_view own = bytes.substr(0, share * std::size_t(count));
  if (astc) {
    const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(own.data()), own.size());
    auto layers = PhonePictures::layers(raw, count, pic.edge, pic.format);
    if (int(layers.size()) != count) return std::nullopt;
    TextureData t = PhonePictures::array(layers);
    if (t.levels.empty()) return std::nullopt;
    return t;
  }
  PhonePicture part = pic;
  part.layers = count;
  auto t = PhoneCell::pictures(own, part);
  if (!t) return std::nullopt;
  if (t->format == TextureFormat::bc7 && !takes_bc7) return Bc7Unpack::plain(std::move(*t));
  return t;
}

}  // namespace kiv
