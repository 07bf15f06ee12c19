#pragma once
// The first layers of a cell picture file (world/phone_cell.h), made as one array texture that
// this renderer can sample: RGBA8 as it is, BC7 as it is where the renderer takes BC7 and decoded
// to plain pixels where it does not, ASTC always decoded (the desktop renderer has no ASTC). The
// far field grows its cut-out pictures a batch of layers at a time through this.
//
// Pure: any thread (the worker pool makes the layers).
#include <optional>
#include <string_view>

#include "platform/render_types.h"
#include "world/phone_cell.h"

namespace kiv {

class CellPictures {
 public:
  // Layers 0 to count − 1 of the file, each edge × edge with its mipmaps from its equal share of
  // the bytes. Nothing when count is outside 1 … layers, or the file is not `pic.layers` equal
  // shares of the chain its edge and format call for.
  static std::optional<TextureData> first(std::string_view bytes, const PhonePicture& pic, int count,
                                          bool takes_bc7);
  // The array as a renderer that does or does not take BC7 can sample it: BC7 blocks are decoded
  // to plain pixels for one that does not; nothing when they cannot be.
  static std::optional<TextureData> drawable(TextureData t, bool takes_bc7);
};

}  // namespace kiv
