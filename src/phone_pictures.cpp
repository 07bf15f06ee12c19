/*
 * Cuts a picture file into equal shares, one per layer, and turns each share into a mip chain,
 * then regroups the chains level by level into one texture. `fits` guards the entry points before
 * any division by the count or any allocation, and the size helpers tell `make_layer` how far to
 * step through a share. A decoder is opened only for ASTC, once per call, and is passed down to
 * the layers made in that call.
 */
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

// A zero size marks a format without blocks, which lets `level_bytes` answer 0 for a code it does
// not know.
struct Block {
  int x = 0, y = 0;
};

// The block of a compressed format; none for plain pixels.
Block block_of(int format) {
  if (format == PhonePictures::ASTC_4X4 || format == PhonePictures::BC7) return {4, 4};
  if (format == PhonePictures::ASTC_8X8) return {8, 8};
  return {};
}

bool astc(int format) { return format == PhonePictures::ASTC_4X4 || format == PhonePictures::ASTC_8X8; }

struct AstcFree {
  void operator()(astcenc_context* c) const { astcenc_context_free(c); }
};
using AstcContext = std::unique_ptr<astcenc_context, AstcFree>;

// Null when either library step fails; callers then give no layers at all. The context is made for
// one thread, so two threads must not decode with the same one.
AstcContext astc_context(Block b) {
  astcenc_config config{};
  if (astcenc_config_init(ASTCENC_PRF_LDR, unsigned(b.x), unsigned(b.y), 1, ASTCENC_PRE_FASTEST,
                          ASTCENC_FLG_DECOMPRESS_ONLY, &config) != ASTCENC_SUCCESS)
    return nullptr;
  astcenc_context* c = nullptr;
  if (astcenc_context_alloc(&config, 1, &c) != ASTCENC_SUCCESS) return nullptr;
  return AstcContext(c);
}

// Layer k from its share; `ctx` is the ASTC decoder for ASTC files.
PhonePictures::Levels make_layer(std::span<const std::uint8_t> file, int count, int edge, int format, int k,
                                 astcenc_context* ctx) {
  // The division rounds down: 100 bytes in 3 layers give shares of 33, layer 2 starts at byte 66
  // and the last byte belongs to no layer.
  const std::size_t share = file.size() / std::size_t(count);
  const std::span<const std::uint8_t> own = file.subspan(std::size_t(k) * share, share);
  const TextureFormat out_format = PhonePictures::made(format);
  PhonePictures::Levels levels;
  std::size_t at = 0;
  // Odd sides round down, so an edge of 6 gives levels of 6, 3 and 1.
  for (int side = edge; side >= 1; side /= 2) {
    std::vector<std::uint8_t> level(texture_level_bytes(out_format, side, side, 1), 0);
    const std::size_t need = PhonePictures::level_bytes(format, side);
    // `at` moves on even past a level that did not fit, so after the first miss every smaller
    // level misses too and stays zero.
    if (at + need <= own.size()) {
      const std::uint8_t* src = own.data() + at;
      if (!astc(format)) {
        std::memcpy(level.data(), src, std::min(need, level.size()));
      } else {
        void* slice = level.data();
        astcenc_image img{unsigned(side), unsigned(side), 1, ASTCENC_TYPE_U8, &slice};
        const astcenc_swizzle swz{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
        // A failed decode may leave part of the level written, so it is cleared again; the layer
        // keeps its full number of levels.
        if (astcenc_decompress_image(ctx, src, need, &img, &swz, 0) != ASTCENC_SUCCESS)
          std::fill(level.begin(), level.end(), std::uint8_t(0));
        // The context must be reset between images, or it would not decode the next level.
        astcenc_decompress_reset(ctx);
      }
    }
    at += need;
    levels.push_back(std::move(level));
  }
  return levels;
}

}  // namespace

std::size_t PhonePictures::level_bytes(int format, int side) {
  if (side <= 0) return 0;
  if (format == RGBA8) return std::size_t(side) * std::size_t(side) * 4;
  const Block b = block_of(format);
  if (b.x == 0) return 0;
  // Sides round up to whole blocks of 16 bytes: side 10 in 8 × 8 blocks takes 2 × 2 blocks, 64
  // bytes, and side 1 still takes a full block.
  return std::size_t((side + b.x - 1) / b.x) * std::size_t((side + b.y - 1) / b.y) * 16;
}

std::size_t PhonePictures::chain_bytes(int format, int edge) {
  std::size_t n = 0;
  // For BC7 from edge 8: 64 + 16 + 16 + 16 = 112 bytes, since the levels below 4 cost one block
  // each.
  for (int side = edge; side >= 1; side /= 2) n += level_bytes(format, side);
  return n;
}

TextureFormat PhonePictures::made(int format) {
  return format == BC7 ? TextureFormat::bc7 : TextureFormat::rgba8;
}

bool PhonePictures::fits(int count, int edge, int format) {
  // A level of side 1 has bytes in every known format, so a size of 0 here means an unknown one.
  return edge >= 1 && edge <= EDGE_MOST && count >= 1 && count <= COUNT_MOST && level_bytes(format, 1) != 0;
}

bool PhonePictures::whole(std::size_t size, int count, int edge, int format) {
  return fits(count, edge, format) && size == std::size_t(count) * chain_bytes(format, edge);
}

PhonePictures::Levels PhonePictures::layer(std::span<const std::uint8_t> file, int count, int edge,
                                           int format, int k) {
  if (!fits(count, edge, format) || k < 0 || k >= count) return {};
  AstcContext ctx = astc(format) ? astc_context(block_of(format)) : nullptr;
  if (astc(format) && !ctx) return {};
  return make_layer(file, count, edge, format, k, ctx.get());
}

std::vector<PhonePictures::Levels> PhonePictures::layers(std::span<const std::uint8_t> file, int count,
                                                         int edge, int format, int upto) {
  std::vector<Levels> out;
  if (!fits(count, edge, format)) return out;
  AstcContext ctx = astc(format) ? astc_context(block_of(format)) : nullptr;
  if (astc(format) && !ctx) return out;
  const int n = std::clamp(upto, 0, count);
  out.reserve(std::size_t(n));
  for (int k = 0; k < n; ++k) out.push_back(make_layer(file, count, edge, format, k, ctx.get()));
  return out;
}

TextureData PhonePictures::array(std::vector<Levels>& layers, int edge, int format) {
  TextureData t;
  t.type = TextureType::array;
  t.format = made(format);
  t.mipmaps = true;
  t.repeat = true;
  // The first layer sets the number of levels, so all layers must come from the same edge.
  if (layers.empty() || layers[0].empty()) return t;
  t.width = t.height = edge;
  t.depth = static_cast<int>(layers.size());
  // The file keeps each layer's chain together; the renderer wants each level's layers together.
  for (std::size_t level = 0; level < layers[0].size(); ++level) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(layers[0][level].size() * layers.size());
    for (Levels& layer : layers) {
      if (level >= layer.size()) continue;
      bytes.insert(bytes.end(), layer[level].begin(), layer[level].end());
      // Swapping with an empty vector gives the memory back at once, where clear() would keep it;
      // the whole picture is thus never held twice.
      std::vector<std::uint8_t>().swap(layer[level]);
    }
    t.levels.push_back(std::move(bytes));
  }
  return t;
}

std::optional<TextureData> PhonePictures::file(std::span<const std::uint8_t> file, int count, int edge,
                                               int format) {
  if (!fits(count, edge, format)) return std::nullopt;
  auto made_layers = layers(file, count, edge, format);
  // The numbers fit by now, so an empty list means that the ASTC decoder could not be made.
  if (made_layers.empty()) return std::nullopt;
  return array(made_layers, edge, format);
}

}  // namespace kiv
