#pragma once
// Cooking of texture images: decoding a source file, filling the colour under cut-out holes,
// limiting the size, making mipmaps that keep the coverage of cut-outs, and block compression
// through the packer when one is given. Pure data work on any thread; the bytes come from
// servers, so anything damaged answers nothing.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/image.h"
#include "texture_image.h"

namespace kiv {

class TexturePacker;

class TextureCook {
 public:
  static constexpr int EDGE = 1024;          // longest side on desktops
  static constexpr int FAR_SIDE = 4 * EDGE;  // a source claiming a longer side is refused undecoded
  static constexpr int LEAST_SIDE = 4;       // no side is scaled below this
  static constexpr int PACK_LEAST = 4096;    // pixels a texture needs before it is packed
  static constexpr int LEAST_BYTES = 16;     // shorter sources are damaged
  static constexpr int COLOURED = 24;        // hole fill: a pixel this opaque has colour
  static constexpr int COUNTED = 32;         // hole fill: a pixel this opaque counts to the mean
  static constexpr int BARE = 8;             // hole fill: below this a colourless pixel takes the mean
  static constexpr int ALPHA_TEST = 128;     // the cut-out test the coverage is kept for
  static constexpr double COVER_SLACK = 0.02;

  // How this run finishes images: the packer when packing is possible, and on phones the
  // phone profile's shrinking in place of the desktop size limit.
  struct Setup {
    std::shared_ptr<TexturePacker> packer;
    bool phone = false;
    std::function<void(Image&)> shrink;
  };

  // Decodes bytes into an image in the source's own layout. False for fewer than 16 bytes, a
  // file that does not decode, a header claiming a side beyond FAR_SIDE, or a claim the
  // session's pixel budget (`PixelBudget`) cannot pay; both refusals come before decoding.
  static bool read(Image& image, std::span<const std::uint8_t> bytes);

  // Converts, sizes, mipmaps and (unless plain, or packing is not possible) packs an image.
  // `holes`: a texture with cut-outs, whose hidden colour is filled and whose coverage is kept.
  static TextureImage finish(Image image, bool holes, bool plain, const Setup& setup);

  // Packs a finished RGBA8 image (all its levels, largest first) to BC7 in place through the
  // setup's packer. False, the image unchanged, without a packer or when its answer does not hold
  // exactly the levels the size calls for.
  static bool pack(TextureImage& image, const Setup& setup);

  // read, note "solid", finish. Nothing when the bytes do not decode.
  static std::optional<TextureImage> cook(std::span<const std::uint8_t> bytes, bool holes, bool plain,
                                          const Setup& setup);
  // The source flattened over an opaque colour (red, green, blue, alpha; the alpha is ignored),
  // finished without holes.
  static std::optional<TextureImage> over(std::span<const std::uint8_t> bytes,
                                          std::array<std::uint8_t, 4> colour, const Setup& setup);

  // Fills the colour under transparent pixels; alpha is untouched. Images without alpha are
  // left alone; others become RGBA.
  static void fill(Image& image);
  // The mip chain of an RGBA image, largest first, down to 1 × 1.
  static std::vector<Image> mipmaps(const Image& image);
  static std::vector<Image> mipmaps(Image&& image);  // the same, taking the image as the first level
  // Rescales the alpha of every level below the first so that an alpha test at 128 covers the
  // share of pixels it covers on the first.
  static void full(std::vector<Image>& levels);
  // The size step 3 of finishing gives a width × height image on a desktop.
  static std::array<int, 2> fit(int width, int height, bool packing, bool plain);
};

}  // namespace kiv
