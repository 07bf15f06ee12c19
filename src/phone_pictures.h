#pragma once
// The layers of one phone map picture file made plain: the file holds `count` square layers one
// after another, each an equal share of the bytes and each a full mip chain (edge × edge first,
// down to 1 × 1) in the pixel format its code names. Layers in ASTC are decoded in software, for
// renderers that cannot sample ASTC. The file's numbers come from the server, so nothing is read
// past a layer's share and no layer larger than EDGE_MOST is made. Pure: any thread (the worker
// pool decodes here).
#include <cstdint>
#include <span>
#include <vector>

#include "platform/image.h"
#include "platform/render_types.h"
#include "world/phone_cell.h"

namespace kiv {

class PhonePictures {
 public:
  // Pixel format codes: the cells' own numbering, which the cell baker writes.
  static constexpr int RGBA8 = PhoneCell::PIC_RGBA8;
  static constexpr int ASTC_4X4 = PhoneCell::PIC_ASTC_4X4;
  static constexpr int ASTC_8X8 = PhoneCell::PIC_ASTC_8X8;
  static constexpr int EDGE_MOST = 4096;
  static constexpr int COUNT_MOST = 1024;

  // Bytes of one level of `side` × `side` texels in a format; 0 for a format not known.
  static std::size_t level_bytes(int format, int side);
  // Bytes of a whole mip chain from `edge` down.
  static std::size_t chain_bytes(int format, int edge);
  // Every layer as RGBA8 levels, largest first. A share too short for its chain leaves the levels
  // it cannot fill transparent black; an unknown format, a bad edge or count gives no layers.
  static std::vector<std::vector<Image>> layers(std::span<const std::uint8_t> bytes, int count, int edge,
                                                int format);
  // The layers as one 2D texture array with all its levels (the layers are emptied); a texture
  // with no levels when there are none.
  static TextureData array(std::vector<std::vector<Image>>& layers);
};

}  // namespace kiv
