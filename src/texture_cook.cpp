#include "texture_cook.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "pixel_budget.h"
#include "platform/log.h"
#include "texture_packer.h"

namespace kiv {
namespace {

bool has_alpha(const Image& im) { return im.channels == 2 || im.channels == 4; }

std::size_t pixel_count(const Image& im) {
  return static_cast<std::size_t>(im.width) * static_cast<std::size_t>(im.height);
}

int round_side(double v) { return std::max(TextureCook::LEAST_SIDE, static_cast<int>(std::lround(v))); }

// The data of all levels back to back, as the packer takes it.
std::vector<std::uint8_t> joined(const std::vector<std::vector<std::uint8_t>>& levels) {
  std::vector<std::uint8_t> out;
  std::size_t n = 0;
  for (const auto& l : levels) n += l.size();
  out.reserve(n);
  for (const auto& l : levels) out.insert(out.end(), l.begin(), l.end());
  return out;
}

TextureImage as_texture(std::vector<Image> levels) {
  TextureImage t;
  t.data.format = TextureFormat::rgba8;
  t.data.width = levels.front().width;
  t.data.height = levels.front().height;
  t.data.mipmaps = levels.size() > 1;
  for (Image& l : levels) t.data.levels.push_back(std::move(l.pixels));
  return t;
}

// The packer's answer split into BC7 levels of a width × height chain of `count` levels;
// nothing when it does not hold exactly the levels the size calls for (an empty answer included),
// so the texture stays RGBA8.
std::optional<std::vector<std::vector<std::uint8_t>>> split_bc7(const std::vector<std::uint8_t>& packed, int width,
                                                                int height, std::size_t count) {
  if (packed.empty()) return std::nullopt;
  std::vector<std::size_t> sizes;
  for (int w = width, h = height; sizes.size() < count; w = std::max(1, w / 2), h = std::max(1, h / 2))
    sizes.push_back(texture_level_bytes(TextureFormat::bc7, w, h, 1));
  std::size_t need = 0;
  for (std::size_t n : sizes) need += n;
  if (packed.size() != need) {
    log::warning("texture packer answered " + std::to_string(packed.size()) + " bytes, not " +
                 std::to_string(need) + "; kept unpacked");
    return std::nullopt;
  }
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t at = 0;
  for (std::size_t n : sizes) {
    out.emplace_back(packed.begin() + static_cast<std::ptrdiff_t>(at),
                     packed.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return out;
}

}  // namespace

bool TextureCook::read(Image& image, std::span<const std::uint8_t> bytes) {
  if (bytes.size() < static_cast<std::size_t>(LEAST_BYTES)) return false;
  // What the header claims is judged before a pixel is decoded: a texture is cut to EDGE anyway,
  // so a claim far beyond it buys nothing but the decoder's time and memory.
  const auto claim = ImageCodec::measure(bytes);
  if (!claim) return false;
  const auto [width, height] = *claim;
  const std::string size = std::to_string(width) + " \u00d7 " + std::to_string(height);
  if (std::max(width, height) > FAR_SIDE) {
    log::warning_limited("texture-claim",
                         "TEXTURE a picture of " + size + " is far larger than a texture; refused");
    return false;
  }
  if (!PixelBudget::spend(static_cast<std::int64_t>(width) * height)) {
    log::warning_limited("texture-budget", "TEXTURE a picture of " + size +
                                               " was refused: this session decoded its share of pixels");
    return false;
  }
  auto decoded = ImageCodec::decode(bytes, 0);
  if (!decoded) return false;
  image = std::move(*decoded);
  return true;
}

std::array<int, 2> TextureCook::fit(int width, int height, bool packing, bool plain) {
  int w = width, h = height;
  const int longer = std::max(w, h);
  if (longer > EDGE) {
    const double f = static_cast<double>(EDGE) / longer;
    w = round_side(w * f);
    h = round_side(h * f);
  }
  if (packing && !plain && static_cast<long long>(w) * h >= PACK_LEAST && (w % 4 != 0 || h % 4 != 0)) {
    auto to4 = [](int side) { return std::clamp((side + 2) / 4 * 4, LEAST_SIDE, EDGE); };
    w = to4(w);
    h = to4(h);
  }
  return {w, h};
}

TextureImage TextureCook::finish(Image image, bool holes, bool plain, const Setup& setup) {
  const bool alpha = has_alpha(image);
  // The render world holds no grey or three-channel colour formats, so every image becomes
  // RGBA8 here; "solid" keeps the knowledge that the source had no alpha.
  if (image.channels != 4) image = ImageCodec::convert(image, 4);
  if (holes && alpha) fill(image);

  const bool packing = setup.packer != nullptr;
  if (setup.phone && setup.shrink) {
    setup.shrink(image);
  } else {
    // Phones without the profile's shrinking keep the desktop limit rather than none.
    auto [w, h] = fit(image.width, image.height, packing, plain);
    if (w != image.width || h != image.height) {
      Image scaled = ImageCodec::resize_lanczos(image, w, h);
      if (!scaled.pixels.empty()) image = std::move(scaled);
    }
  }

  const int width = image.width, height = image.height;
  std::vector<Image> levels = mipmaps(std::move(image));
  if (holes && alpha) full(levels);
  const bool small = static_cast<long long>(width) * height < PACK_LEAST;
  if (plain || !packing || small || width % 4 != 0 || height % 4 != 0) return as_texture(std::move(levels));

  TextureImage t = as_texture(std::move(levels));
  pack(t, setup);
  return t;
}

bool TextureCook::pack(TextureImage& image, const Setup& setup) {
  TextureData& d = image.data;
  if (!setup.packer || d.format != TextureFormat::rgba8 || d.levels.empty()) return false;
  auto packed = split_bc7(setup.packer->squeeze(joined(d.levels), d.width, d.height), d.width, d.height,
                          d.levels.size());
  if (!packed) return false;
  d.format = TextureFormat::bc7;
  d.levels = std::move(*packed);
  return true;
}

std::optional<TextureImage> TextureCook::cook(std::span<const std::uint8_t> bytes, bool holes, bool plain,
                                              const Setup& setup) {
  Image image;
  if (!read(image, bytes)) return std::nullopt;
  const bool solid = !has_alpha(image);
  TextureImage t = finish(std::move(image), holes, plain, setup);
  t.solid = solid;
  return t;
}

std::optional<TextureImage> TextureCook::over(std::span<const std::uint8_t> bytes,
                                              std::array<std::uint8_t, 4> colour, const Setup& setup) {
  Image image;
  if (!read(image, bytes)) return std::nullopt;
  image = ImageCodec::convert(image, 4);
  if (image.pixels.empty()) return std::nullopt;
  Image flat{image.width, image.height, 3, std::vector<std::uint8_t>(pixel_count(image) * 3)};
  for (std::size_t p = 0; p < pixel_count(image); ++p) {
    const std::uint8_t* s = &image.pixels[p * 4];
    const int a = s[3];
    for (int c = 0; c < 3; ++c)
      flat.pixels[p * 3 + c] = static_cast<std::uint8_t>((s[c] * a + colour[c] * (255 - a) + 127) / 255);
  }
  TextureImage t = finish(std::move(flat), false, false, setup);
  t.solid = true;  // nothing shows through a flattened texture
  return t;
}

void TextureCook::fill(Image& image) {
  if (!has_alpha(image) || image.pixels.empty()) return;
  if (image.channels != 4) image = ImageCodec::convert(image, 4);
  const int w = image.width, h = image.height;
  std::uint8_t* px = image.pixels.data();

  // The fill gives a pixel below COLOURED the mean colour of its coloured neighbours, in two
  // passes (the second also reads what the first coloured), and a bare pixel still without
  // colour the mean of the counted ones. The edge fix then overwrites every pixel below
  // kEdgeAlpha that a pixel of at least kEdgeAlpha reaches, and everything the passes colour
  // lies within two steps of a coloured pixel, so it is reached. So the passes matter only for
  // pixels of kEdgeAlpha … COLOURED - 1 (which the edge fix reads as sources), and the mean only
  // for bare pixels nothing reaches; both are done here without the passes over the image.
  static_assert(ImageCodec::kEdgeAlpha <= COLOURED && BARE <= ImageCodec::kEdgeAlpha &&
                ImageCodec::kEdgeReach >= 2);
  std::uint64_t sum[3] = {0, 0, 0}, counted = 0;
  bool open = false;
  // Where the soft pixels are, appended without a branch: every pixel writes its place, and
  // only soft ones advance past it (so never beyond pixel i at pixel i). Left uncleared, as
  // only the entries kept are read.
  const std::size_t n = pixel_count(image);
  std::unique_ptr<std::uint32_t[]> soft(new std::uint32_t[n]);
  std::size_t softs = 0;
  for (int y = 0; y < h; ++y) {
    // Per row in 32 bits (a row of 16384 pixels sums to less than 2^22 a channel), branch-free.
    std::uint32_t s0 = 0, s1 = 0, s2 = 0, k = 0, shut = 1;
    const std::uint8_t* q = px + static_cast<std::size_t>(y) * w * 4;
    const std::uint32_t row = static_cast<std::uint32_t>(y) * static_cast<std::uint32_t>(w);
    for (int x = 0; x < w; ++x, q += 4) {
      const std::uint8_t a = q[3];
      shut &= a >= COLOURED;
      soft[softs] = row + static_cast<std::uint32_t>(x);
      softs += static_cast<unsigned>(a) - ImageCodec::kEdgeAlpha < COLOURED - ImageCodec::kEdgeAlpha;
      const std::uint32_t m = 0u - static_cast<std::uint32_t>(a >= COUNTED);
      s0 += q[0] & m;
      s1 += q[1] & m;
      s2 += q[2] & m;
      k += m & 1u;
    }
    sum[0] += s0, sum[1] += s1, sum[2] += s2, counted += k;
    open |= shut == 0;
  }
  if (counted == 0) return;
  // Every pixel already coloured: nothing to fill, and the edge fix has no pixel to change.
  if (!open) return;
  std::array<std::uint8_t, 3> mean;
  for (int c = 0; c < 3; ++c) mean[c] = static_cast<std::uint8_t>(sum[c] / counted);

  auto coloured = [&](int x, int y) { return px[(static_cast<std::size_t>(y) * w + x) * 4 + 3] >= COLOURED; };
  // The first pass's colour of (x, y), which is below COLOURED: the mean of its coloured
  // neighbours, none of which any step here changes. False when it has none.
  auto first = [&](int x, int y, int out[3]) {
    int k = 0, total[3] = {0, 0, 0};
    auto take = [&](int xx, int yy) {
      if (xx < 0 || yy < 0 || xx >= w || yy >= h || !coloured(xx, yy)) return;
      const std::uint8_t* q = &px[(static_cast<std::size_t>(yy) * w + xx) * 4];
      for (int c = 0; c < 3; ++c) total[c] += q[c];
      ++k;
    };
    take(x - 1, y), take(x + 1, y), take(x, y - 1), take(x, y + 1);
    if (k == 0) return false;
    for (int c = 0; c < 3; ++c) out[c] = total[c] / k;
    return true;
  };
  for (std::size_t i = 0; i < softs; ++i) {
    const int x = static_cast<int>(soft[i] % static_cast<std::uint32_t>(w));
    const int y = static_cast<int>(soft[i] / static_cast<std::uint32_t>(w));
    {
      std::uint8_t* p = &px[static_cast<std::size_t>(soft[i]) * 4];
      int c1[3];
      if (first(x, y, c1)) {
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(c1[c]);
        continue;
      }
      // The second pass: the neighbours the first coloured (none of them is coloured itself).
      int k = 0, total[3] = {0, 0, 0};
      const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
      for (int i = 0; i < 4; ++i) {
        if (nx[i] < 0 || ny[i] < 0 || nx[i] >= w || ny[i] >= h) continue;
        int c2[3];
        if (!first(nx[i], ny[i], c2)) continue;
        for (int c = 0; c < 3; ++c) total[c] += c2[c];
        ++k;
      }
      if (k == 0) continue;  // not bare, so it keeps its own colour
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(total[c] / k);
    }
  }
  ImageCodec::fix_alpha_edges(image, mean, BARE);
}

std::vector<Image> TextureCook::mipmaps(const Image& image) { return mipmaps(Image(image)); }

std::vector<Image> TextureCook::mipmaps(Image&& image) {
  std::vector<Image> levels;
  levels.push_back(std::move(image));
  while (levels.back().width > 1 || levels.back().height > 1) {
    const Image& last = levels.back();
    Image next = ImageCodec::resize(last, std::max(1, last.width / 2), std::max(1, last.height / 2));
    if (next.pixels.empty()) break;
    levels.push_back(std::move(next));
  }
  return levels;
}

void TextureCook::full(std::vector<Image>& levels) {
  if (levels.empty() || levels.front().channels != 4) return;
  auto passing = [](const Image& im) {
    std::size_t k = 0;
    for (std::size_t p = 0; p < pixel_count(im); ++p) k += im.pixels[p * 4 + 3] >= ALPHA_TEST;
    return k;
  };
  const Image& top = levels.front();
  if (pixel_count(top) == 0) return;
  const double share = static_cast<double>(passing(top)) / static_cast<double>(pixel_count(top));
  for (std::size_t i = 1; i < levels.size(); ++i) {
    Image& im = levels[i];
    if (im.channels != 4) continue;
    const std::size_t n = pixel_count(im);
    std::size_t count[256] = {};
    for (std::size_t p = 0; p < n; ++p) ++count[im.pixels[p * 4 + 3]];
    const double want = share * static_cast<double>(n);
    // at_least[c]: pixels with alpha of at least c.
    std::size_t at_least[257] = {};
    for (int c = 255; c >= 0; --c) at_least[c] = at_least[c + 1] + count[c];
    int c = 255;
    while (c > 1 && static_cast<double>(at_least[c]) < want) --c;
    if (c < 255) {
      const double over = static_cast<double>(at_least[c]) - want;
      const double short_by = want - static_cast<double>(at_least[c + 1]);
      if (over > short_by) ++c;
    }
    const double f = static_cast<double>(ALPHA_TEST) / c;
    if (std::abs(f - 1.0) <= COVER_SLACK) continue;
    for (std::size_t p = 0; p < n; ++p) {
      std::uint8_t& a = im.pixels[p * 4 + 3];
      a = static_cast<std::uint8_t>(std::min(255L, std::lround(a * f)));
    }
  }
}

}  // namespace kiv
