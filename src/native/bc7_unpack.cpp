/*
 * Decodes BC7 textures into plain RGBA8. `plain` walks a texture's levels and layers, `image` cuts
 * one layer into 4 × 4 blocks and clips those that overhang the edges, and `block` turns 16 bytes
 * into 16 pixels. Within a block the fields have no markers, so each must be read in stream order
 * with the widths the mode table gives; one wrong width shifts everything after it. Input of the
 * wrong size yields an empty result rather than a partial picture.
 */
#include "native/bc7_unpack.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kiv {
namespace {

// Per mode: subsets, partition bits, rotation bits, index-selection bits, colour bits, alpha
// bits, per-endpoint p-bits, shared p-bits, primary and secondary index bits.
struct Mode {
  // A width of 0 means the mode lacks that field; reading it gives 0 and consumes nothing.
  int subsets, part, rot, isb, cb, ab, epb, spb, ib, ib2;
};
// Indexed by mode number. Each row's fields fill exactly 128 bits: mode 6 has 7 mode bits, 56
// endpoint bits, 2 p-bits and 63 index bits.
constexpr Mode kModes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

// Weights are in 64ths of the way from the first end to the second, so the lowest and highest
// index reproduce the ends exactly.
constexpr int kW2[4] = {0, 21, 43, 64};
constexpr int kW3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr int kW4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

int weight(int bits, int index) { return bits == 2 ? kW2[index] : bits == 3 ? kW3[index] : kW4[index]; }

// The subset of each texel (rows of the block, x first), by partition number.
constexpr const char* kPart2[64] = {
    "0011001100110011", "0001000100010001", "0111011101110111", "0001001100110111", "0000000100010011",
    "0011011101111111", "0001001101111111", "0000000100110111", "0000000000010011", "0011011111111111",
    "0000000101111111", "0000000000010111", "0001011111111111", "0000000011111111", "0000111111111111",
    "0000000000001111", "0000100011101111", "0111000100000000", "0000000010001110", "0111001100010000",
    "0011000100000000", "0000100011001110", "0000000010001100", "0111001100110001", "0011000100010000",
    "0000100010001100", "0110011001100110", "0011011001101100", "0001011111101000", "0000111111110000",
    "0111000110001110", "0011100110011100", "0101010101010101", "0000111100001111", "0101101001011010",
    "0011001111001100", "0011110000111100", "0101010110101010", "0110100101101001", "0101101010100101",
    "0111001111001110", "0001001111001000", "0011001001001100", "0011101111011100", "0110100110010110",
    "0011110011000011", "0110011010011001", "0000011001100000", "0100111001000000", "0010011100100000",
    "0000001001110010", "0000010011100100", "0110110010010011", "0011011011001001", "0110001110011100",
    "0011100111000110", "0110110011001001", "0110001100111001", "0111111010000001", "0001100011100111",
    "0000111100110011", "0011001111110000", "0010001011101110", "0100010001110111",
};
// Mode 0 has only 4 partition bits, so it can reach just the first 16 rows.
constexpr const char* kPart3[64] = {
    "0011001102212222", "0001001122112221", "0000200122112211", "0222002200110111", "0000000011221122",
    "0011001100220022", "0022002211111111", "0011001122112211", "0000000011112222", "0000111111112222",
    "0000111122222222", "0012001200120012", "0112011201120112", "0122012201220122", "0011011211221222",
    "0011200122002220", "0001001101121122", "0111001120012200", "0000112211221122", "0022002200221111",
    "0111011102220222", "0001000122212221", "0000001101220122", "0000110022102210", "0122012200110000",
    "0012001211222222", "0110122112210110", "0000011012211221", "0022110211020022", "0110011020022222",
    "0011012201220011", "0000200022112221", "0000000211221222", "0222002200120011", "0011001200220222",
    "0120012001200120", "0000111122220000", "0120120120120120", "0120201212010120", "0011220011220011",
    "0011112222000011", "0101010122222222", "0000000021212121", "0022112200221122", "0022001100220011",
    "0220122102201221", "0101222222220101", "0000212121212121", "0101010101012222", "0222011102220111",
    "0002111200021112", "0000211221122112", "0222011101110222", "0002111211120002", "0110011001102222",
    "0000000021122112", "0110011022222222", "0022001100110022", "0022112211220022", "0000000000002112",
    "0002000100020001", "0222122202221222", "0101222222222222", "0111201122012220",
};
// The anchor texel of the second subset of two, and of the second and third of three.
constexpr std::uint8_t kAnchor2[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8, 2,  2, 8,
    8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2, 8,  2, 2,
    2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2, 15,
};
// The second subset's anchor may come after the third's: partition 2 has 15 here and 8 in the next
// table.
constexpr std::uint8_t kAnchor3a[64] = {
    3,  3,  15, 15, 8, 3,  15, 15, 8,  8,  6, 6,  6, 5,  3, 3,  3,  3,  8,  15, 3,  3,
    6,  10, 5,  8,  8, 6,  8,  5,  15, 15, 8, 15, 3, 5,  6, 10, 8,  15, 15, 3,  15, 5,
    15, 15, 15, 15, 3, 15, 5,  5,  5,  8,  5, 10, 5, 10, 8, 13, 15, 12, 3,  3,
};
constexpr std::uint8_t kAnchor3b[64] = {
    15, 8, 8, 3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3,  15, 8,
    15, 8, 3, 15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15,
    3,  6, 6, 8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8,
};

// LSB-first reader of one 128-bit block.
struct Reader {
  const std::uint8_t* in;
  int at = 0;
  // The first bit read becomes the lowest of the result. There is no bounds check; the mode
  // table's widths keep `at` within the block.
  int get(int n) {
    int v = 0;
    for (int i = 0; i < n; ++i, ++at) v |= ((in[at >> 3] >> (at & 7)) & 1) << i;
    return v;
  }
};

// A value of n bits (1 … 8) widened to 8 by repeating its top bits below it.
int widen(int v, int n) { return n >= 8 ? v : (v << (8 - n)) | (v >> (2 * n - 8 > 0 ? 2 * n - 8 : 0)); }

}  // namespace

void Bc7Unpack::block(const std::uint8_t* in, std::uint8_t* rgba) {
  // The mode is the number of zero bits below the lowest set bit: a first byte of 0x40 gives mode
  // 6, and reading resumes at bit 7.
  int m = 0;
  while (m < 8 && !((in[0] >> m) & 1)) ++m;
  // No mode bit in the first byte: the block decodes to transparent black.
  if (m == 8) {
    std::memset(rgba, 0, 64);
    return;
  }
  const Mode& md = kModes[m];
  Reader r{in, m + 1};
  const int part = r.get(md.part), rot = r.get(md.rot), isb = r.get(md.isb);
  const int ends = 2 * md.subsets;
  int e[6][4] = {};  // endpoint (subset × 2 + end) × channel, before widening
  // Stored channel by channel: every end's red, then every green, then every blue, with the alphas
  // after them.
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < ends; ++k) e[k][c] = r.get(md.cb);
  for (int k = 0; k < ends; ++k) e[k][3] = md.ab ? r.get(md.ab) : 0;
  int p[6] = {};
  if (md.epb)
    for (int k = 0; k < ends; ++k) p[k] = r.get(1);
  // A shared p-bit serves both ends of its subset.
  if (md.spb)
    for (int s = 0; s < md.subsets; ++s) p[2 * s] = p[2 * s + 1] = r.get(1);
  const int pb = md.epb || md.spb ? 1 : 0;
  int end8[6][4];
  for (int k = 0; k < ends; ++k) {
    // The p-bit becomes the lowest bit before widening. In mode 0, a 4-bit 9 with p-bit 1 is 19 in
    // 5 bits, which widens to 152 | 4 = 156.
    for (int c = 0; c < 3; ++c) end8[k][c] = widen((e[k][c] << pb) | (pb ? p[k] : 0), md.cb + pb);
    end8[k][3] = md.ab ? widen((e[k][3] << pb) | (pb ? p[k] : 0), md.ab + pb) : 255;
  }
  auto subset = [&](int t) -> int {
    if (md.subsets == 2) return kPart2[part][t] - '0';
    if (md.subsets == 3) return kPart3[part][t] - '0';
    return 0;
  };
  // An anchor texel's index is stored without its top bit, which is taken as 0. Missing an anchor
  // would misalign all later indices.
  auto anchor = [&](int t) -> bool {
    if (t == 0) return true;
    if (md.subsets == 2) return t == kAnchor2[part];
    if (md.subsets == 3) return t == kAnchor3a[part] || t == kAnchor3b[part];
    return false;
  };
  int first[16], second[16] = {};
  for (int t = 0; t < 16; ++t) first[t] = r.get(anchor(t) ? md.ib - 1 : md.ib);
  // Only modes 4 and 5 have secondary indices, and both use one subset, so texel 0 is the sole
  // anchor.
  if (md.ib2)
    for (int t = 0; t < 16; ++t) second[t] = r.get(t == 0 ? md.ib2 - 1 : md.ib2);
  for (int t = 0; t < 16; ++t) {
    const int s = subset(t);
    const int* a = end8[2 * s];
    const int* b = end8[2 * s + 1];
    // The colour follows the primary indices and the alpha the secondary ones, unless the
    // index-selection bit swaps them.
    int cbits = md.ib, ci = first[t], abits = md.ib, ai = first[t];
    // In mode 4 the swap also changes precision: colour gets the 3-bit indices and alpha the 2-bit
    // ones.
    if (md.ib2) {
      if (isb) {
        cbits = md.ib2;
        ci = second[t];
      } else {
        abits = md.ib2;
        ai = second[t];
      }
    }
    const int wc = weight(cbits, ci), wa = weight(abits, ai);
    std::uint8_t* out = rgba + 4 * t;
    // Adding 32 rounds to nearest: ends 10 and 200 at weight 21 give (430 + 4200 + 32) >> 6 = 72.
    for (int c = 0; c < 3; ++c) out[c] = std::uint8_t(((64 - wc) * a[c] + wc * b[c] + 32) >> 6);
    out[3] = std::uint8_t(((64 - wa) * a[3] + wa * b[3] + 32) >> 6);
    // Rotation 1, 2 or 3 exchanges alpha with red, green or blue. It must follow the blend, since
    // the channels were interpolated in their stored places.
    if (rot) std::swap(out[3], out[rot - 1]);
  }
}

std::vector<std::uint8_t> Bc7Unpack::image(std::span<const std::uint8_t> blocks, int width, int height) {
  if (width < 1 || height < 1) return {};
  const int bw = (width + 3) / 4, bh = (height + 3) / 4;
  // The exact size check is what keeps `block`, which takes a bare pointer, inside the span.
  if (blocks.size() != std::size_t(bw) * std::size_t(bh) * 16) return {};
  std::vector<std::uint8_t> out(std::size_t(width) * std::size_t(height) * 4);
  std::uint8_t px[64];
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      block(blocks.data() + (std::size_t(by) * std::size_t(bw) + std::size_t(bx)) * 16, px);
      for (int y = 0; y < 4 && by * 4 + y < height; ++y) {
        // An image 6 wide has two blocks per row, and the second contributes only 2 pixels to each
        // line.
        const int w = std::min(4, width - bx * 4);
        std::memcpy(out.data() + (std::size_t(by * 4 + y) * std::size_t(width) + std::size_t(bx * 4)) * 4,
                    px + 16 * y, std::size_t(w) * 4);
      }
    }
  return out;
}

// Works on its own parameter, so a failure at a later level discards the levels already decoded
// instead of returning a mixed texture.
std::optional<TextureData> Bc7Unpack::plain(TextureData t) {
  if (t.format != TextureFormat::bc7) return t;
  // `depth` is used as a layer count that stays the same at every level, so volume textures are
  // refused.
  if (t.type == TextureType::k3d || t.depth < 1) return std::nullopt;
  int w = t.width, h = t.height;
  for (auto& level : t.levels) {
    const std::size_t in_layer = texture_level_bytes(TextureFormat::bc7, w, h, 1);
    // A level holds its layers back to back, each of `in_layer` bytes.
    if (in_layer == 0 || level.size() != in_layer * std::size_t(t.depth)) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(w) * std::size_t(h) * 4 * std::size_t(t.depth));
    for (int l = 0; l < t.depth; ++l) {
      auto px = image(std::span(level).subspan(in_layer * std::size_t(l), in_layer), w, h);
      out.insert(out.end(), px.begin(), px.end());
    }
    // Replaced only after the last layer, because `image` reads from spans into the old bytes.
    level = std::move(out);
    // Sides halve but stop at 1: 8 × 2, 4 × 1, 2 × 1, 1 × 1.
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
  }
  t.format = TextureFormat::rgba8;
  return t;
}

}  // namespace kiv
