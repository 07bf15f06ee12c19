#include "phone_pictures.h"

// Debian's library exports the functions unmangled while its header declares them for C++.
extern "C" {
#include <astcenc.h>
}

#include <algorithm>
#include <cstring>
#include <memory>

namespace kiv {

namespace {

struct Block {
  int x = 0, y = 0;
};

Block block_of(int format) {
  if (format == PhonePictures::ASTC_4X4) return {4, 4};
  if (format == PhonePictures::ASTC_8X8) return {8, 8};
  return {};
}

struct AstcFree {
  void operator()(astcenc_context* c) const { astcenc_context_free(c); }
};
using AstcContext = std::unique_ptr<astcenc_context, AstcFree>;

AstcContext astc_context(Block b) {
  astcenc_config config{};
  if (astcenc_config_init(ASTCENC_PRF_LDR, unsigned(b.x), unsigned(b.y), 1, ASTCENC_PRE_FASTEST,
                          ASTCENC_FLG_DECOMPRESS_ONLY, &config) != ASTCENC_SUCCESS)
    return nullptr;
  astcenc_context* c = nullptr;
  if (astcenc_context_alloc(&config, 1, &c) != ASTCENC_SUCCESS) return nullptr;
  return AstcContext(c);
}

Image blank(int side) {
  Image i;
  i.width = i.height = side;
  i.channels = 4;
  i.pixels.assign(std::size_t(side) * std::size_t(side) * 4, 0);
  return i;
}

}  // namespace

std::size_t PhonePictures::level_bytes(int format, int side) {
  if (side <= 0) return 0;
  if (format == RGBA8) return std::size_t(side) * std::size_t(side) * 4;
  const Block b = block_of(format);
  if (b.x == 0) return 0;
  return std::size_t((side + b.x - 1) / b.x) * std::size_t((side + b.y - 1) / b.y) * 16;
}

std::size_t PhonePictures::chain_bytes(int format, int edge) {
  std::size_t n = 0;
  for (int side = edge; side >= 1; side /= 2) n += level_bytes(format, side);
  return n;
}

std::vector<std::vector<Image>> PhonePictures::layers(std::span<const std::uint8_t> bytes, int count,
                                                      int edge, int format) {
  std::vector<std::vector<Image>> out;
  if (edge < 1 || edge > EDGE_MOST || count < 1 || count > COUNT_MOST || level_bytes(format, 1) == 0)
    return out;
  const Block b = block_of(format);
  AstcContext astc = b.x ? astc_context(b) : nullptr;
  if (b.x && !astc) return out;
  const std::size_t share = bytes.size() / std::size_t(count);
  out.reserve(std::size_t(count));
  for (int layer = 0; layer < count; ++layer) {
    std::span<const std::uint8_t> own = bytes.subspan(std::size_t(layer) * share, share);
    std::vector<Image> levels;
    std::size_t at = 0;
    for (int side = edge; side >= 1; side /= 2) {
      Image level = blank(side);
      const std::size_t need = level_bytes(format, side);
      if (at + need <= own.size()) {
        const std::uint8_t* src = own.data() + at;
        if (!b.x) {
          std::memcpy(level.pixels.data(), src, need);
        } else {
          void* slice = level.pixels.data();
          astcenc_image img{unsigned(side), unsigned(side), 1, ASTCENC_TYPE_U8, &slice};
          const astcenc_swizzle swz{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
          if (astcenc_decompress_image(astc.get(), src, need, &img, &swz, 0) != ASTCENC_SUCCESS)
            std::fill(level.pixels.begin(), level.pixels.end(), std::uint8_t(0));
          astcenc_decompress_reset(astc.get());
        }
      }
      at += need;
      levels.push_back(std::move(level));
    }
    out.push_back(std::move(levels));
  }
  return out;
}

TextureData PhonePictures::array(std::vector<std::vector<Image>>& layers) {
  TextureData t;
  t.type = TextureType::array;
  t.format = TextureFormat::rgba8;
  t.mipmaps = true;
  t.repeat = true;
  if (layers.empty() || layers[0].empty()) return t;
  t.width = t.height = layers[0][0].width;
  t.depth = static_cast<int>(layers.size());
  for (std::size_t level = 0; level < layers[0].size(); ++level) {
    std::vector<std::uint8_t> bytes;
    for (auto& layer : layers) {
      bytes.insert(bytes.end(), layer[level].pixels.begin(), layer[level].pixels.end());
      std::vector<std::uint8_t>().swap(layer[level].pixels);
    }
    t.levels.push_back(std::move(bytes));
  }
  return t;
}

}  // namespace kiv
