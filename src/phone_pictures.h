#pragma once
// The one reader of the phone map's picture files (the "/phone/" files the cell index lists under
// "pictures"): the file holds `count` square layers one after another, each an equal share of the
// bytes (file size divided by the count) and each a full mip chain (edge × edge first, down to
// 1 × 1) in the pixel format its code names (PhoneCell::PIC_*). Plain layers come through as they
// are; ASTC layers are decoded in software, for renderers that cannot sample ASTC; BC7 layers stay
// blocks, for the renderer to sample as they are.
//
// The file's numbers come from the server, so nothing is read past a layer's share and no picture
// beyond EDGE_MOST a side or COUNT_MOST layers is made. A share too short for its chain leaves the
// levels it cannot fill transparent black, so every listed file still gives one array. Pure: any
// thread (the worker pool decodes here); the phone map's loader (`Phone::pictures_of`) and the far
// field's picture warming, which makes the layers of one file a batch at a time, both read here.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/render_types.h"
#include "world/phone_cell.h"

namespace kiv {

class PhonePictures {
 public:
  static constexpr int RGBA8 = PhoneCell::PIC_RGBA8;
  static constexpr int BC7 = PhoneCell::PIC_BC7;
  static constexpr int ASTC_4X4 = PhoneCell::PIC_ASTC_4X4;
  static constexpr int ASTC_8X8 = PhoneCell::PIC_ASTC_8X8;
  static constexpr int EDGE_MOST = 4096;
  static constexpr int COUNT_MOST = 1024;

  // One layer as made: its levels' bytes in the made format, largest first.
  using Levels = std::vector<std::vector<std::uint8_t>>;

  // Bytes of one level of `side` × `side` texels in the file's format; 0 for a format not known.
  static std::size_t level_bytes(int format, int side);
  // Bytes of a whole mip chain from `edge` down.
  static std::size_t chain_bytes(int format, int edge);
  // The renderer's format of the layers made from a file's format: BC7 stays BC7, every other
  // known format becomes RGBA8.
  static TextureFormat made(int format);
  // The numbers a file may have: a known format, an edge of 1 to EDGE_MOST, 1 to COUNT_MOST layers.
  static bool fits(int count, int edge, int format);
  // Whether a file of `size` bytes is exactly `count` whole chains (a shorter or longer one is
  // still read, but is worth a warning).
  static bool whole(std::size_t size, int count, int edge, int format);

  // Layer `k` of a file of `count` layers, from its own share of the bytes; empty when the
  // numbers do not fit or `k` is not a layer of the file.
  static Levels layer(std::span<const std::uint8_t> file, int count, int edge, int format, int k);
  // Layers 0 to min(count, upto) − 1 of the file; none when the numbers do not fit.
  static std::vector<Levels> layers(std::span<const std::uint8_t> file, int count, int edge, int format,
                                    int upto = COUNT_MOST);
  // The layers as one 2D texture array with all its levels, in the made format (the layers are
  // emptied); a texture with no levels when there are none.
  static TextureData array(std::vector<Levels>& layers, int edge, int format);
  // layers, then array: the whole file as one array; nothing when the numbers do not fit.
  static std::optional<TextureData> file(std::span<const std::uint8_t> file, int count, int edge, int format);
};

}  // namespace kiv
