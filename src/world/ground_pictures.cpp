/*
 * Turns picture bytes into square RGBA8 images, measures their brightness, has TextureCook finish
 * them, and joins the results into one layered texture. A picture is made by prepare, while fits
 * judges whether a stored copy may stand in for one. The whole list then goes to array, which
 * changes entries in place until all share one shape. A failed picture is blanked and never taken
 * out of the list, so list position and layer number stay the same.
 */
#include "world/ground_pictures.h"

#include <algorithm>
#include <array>
#include <cmath>


namespace kiv {
namespace {

// Pictures can be layers of one array only when all four fields agree, which is why shapes are
// compared whole.
struct Shape {
  TextureFormat format = TextureFormat::rgba8;
  int width = 0, height = 0;
  std::size_t levels = 0;
  bool operator==(const Shape&) const = default;
};

Shape shape_of(const TextureImage& t) {
  return {t.data.format, t.data.width, t.data.height, t.data.levels.size()};
}

// Sides halve with each level and stop at 1: an edge of 1024 is 128 at level 3 and 1 at level 10.
std::size_t level_bytes(const Shape& s, std::size_t l) {
  const int w = std::max(1, s.width >> l), h = std::max(1, s.height >> l);
  return texture_level_bytes(s.format, w, h, 1);
}

// Whether every level holds the bytes its size calls for.
bool whole(const TextureImage& t) {
  const Shape s = shape_of(t);
  if (s.width < 1 || s.height < 1 || s.levels == 0) return false;
  for (std::size_t l = 0; l < s.levels; ++l)
    if (t.data.levels[l].size() != level_bytes(s, l)) return false;
  return true;
}

// The number of levels of a whole chain down to 1 × 1.
std::size_t chain(int w, int h) {
  // The full-size level counts too, so 512 × 512 gives 10 and 4 × 2 gives 3 (4 × 2, 2 × 1, 1 × 1).
  std::size_t n = 1;
  while (w > 1 || h > 1) w = std::max(1, w / 2), h = std::max(1, h / 2), ++n;
  return n;
}

}  // namespace

float GroundPictures::to_linear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

GroundPicture GroundPictures::prepare(std::span<const std::uint8_t> bytes, int edge,
                                      const TextureCook::Setup& setup) {
  GroundPicture out;
  edge = std::clamp(edge, 1, ImageCodec::kMaxSide);
  Image img;
  if (auto d = ImageCodec::decode(bytes, 4); d && d->width > 0 && d->height > 0) {
    img = std::move(*d);
    out.decoded = true;
    if (img.width != edge || img.height != edge) img = ImageCodec::resize_lanczos(img, edge, edge);
    // Catches a resize that did not give the asked size; the picture then becomes the blank below.
    if (img.width != edge || img.height != edge || img.channels != 4) out.decoded = false;
  }
  if (!out.decoded) {
    img = Image{edge, edge, 4, std::vector<std::uint8_t>(std::size_t(edge) * std::size_t(edge) * 4, 0)};
  }
  // The mean brightness of the picture's average colour in linear light (what its mip chain
  // reduced to one pixel holds).
  std::array<std::uint64_t, 3> sum{};
  // The stored bytes are averaged first and only the mean is made linear. An even grey of 128
  // averages 0.502, which gives a mid of about 0.216; a blank picture gives LEAST_MID.
  const std::size_t pixels = img.pixels.size() / 4;
  for (std::size_t p = 0; p < pixels; ++p)
    for (std::size_t c = 0; c < 3; ++c) sum[c] += img.pixels[p * 4 + c];
  float mid = LEAST_MID;
  if (pixels > 0) {
    auto mean = [&](std::size_t c) { return to_linear(float(double(sum[c]) / double(pixels) / 255.0)); };
    mid = std::max(0.3f * mean(0) + 0.6f * mean(1) + 0.1f * mean(2), LEAST_MID);
  }
  // The pixels are moved away here, so the sums must be taken before. The mid and solid fields are
  // set after, because the assignment replaces the whole image.
  out.image = TextureCook::finish(std::move(img), false, false, setup);
  out.image.mid = mid;
  out.image.solid = false;
  return out;
}

bool GroundPictures::fits(const TextureImage& image, int edge, const TextureCook::Setup& setup) {
  const TextureData& d = image.data;
  // A file that lost its last levels can still pass whole(), so the count is checked as well: an
  // edge of 1024 needs 11 levels.
  if (d.width != d.height || !whole(image) || d.levels.size() != chain(d.width, d.height)) return false;
  if (d.format != TextureFormat::rgba8 && d.format != TextureFormat::bc7) return false;
  return (setup.phone && setup.shrink) || d.width == edge;
}

TextureData GroundPictures::array(std::vector<GroundPicture>& pictures, bool colour,
                                  const TextureCook::Setup& setup) {
  TextureData t;
  t.type = TextureType::array;
  t.format = TextureFormat::rgba8;
  t.srgb = colour;
  t.mipmaps = true;
  // The shape most pictures share (the first of equals) is the array's.
  std::vector<std::pair<Shape, int>> counts;
  for (const GroundPicture& p : pictures) {
    if (!whole(p.image)) continue;
    const Shape s = shape_of(p.image);
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == s; });
    if (it == counts.end())
      counts.emplace_back(s, 1);
    else
      ++it->second;
  }
  if (counts.empty()) return t;
  // Shapes are counted in order of first appearance and max_element keeps the first of equals, so
  // with two pictures of each of two shapes the one met first wins.
  const Shape ref =
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
          ->first;
  for (GroundPicture& p : pictures) {
    if (whole(p.image) && shape_of(p.image) == ref) continue;
    Shape as_rgba = ref;
    as_rgba.format = TextureFormat::rgba8;
    // An RGBA8 picture of the right size is packed in place when the array is BC7. The opposite
    // case is not converted: an RGBA8 array blanks a BC7 picture.
    if (ref.format == TextureFormat::bc7 && whole(p.image) && shape_of(p.image) == as_rgba &&
        TextureCook::pack(p.image, setup))
      continue;
    // Nothing to make it match with: a blank layer (zero bytes are transparent in both formats).
    p.decoded = false;
    p.image.mid = LEAST_MID;
    p.image.data.format = ref.format;
    p.image.data.width = ref.width;
    p.image.data.height = ref.height;
    p.image.data.levels.clear();
    // The blank gets every level at its exact size, since the joining below copies layers end to
    // end and one short layer would shift all that follow.
    for (std::size_t l = 0; l < ref.levels; ++l) p.image.data.levels.emplace_back(level_bytes(ref, l), 0);
  }
  t.format = ref.format;
  t.width = ref.width;
  t.height = ref.height;
  t.depth = int(pictures.size());
  for (std::size_t l = 0; l < ref.levels; ++l) {
    std::vector<std::uint8_t> level;
    level.reserve(level_bytes(ref, l) * pictures.size());
    for (const GroundPicture& p : pictures)
      level.insert(level.end(), p.image.data.levels[l].begin(), p.image.data.levels[l].end());
    t.levels.push_back(std::move(level));
  }
  return t;
}

}  // namespace kiv
