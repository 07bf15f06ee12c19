/*
 * Turns a finished texture into the bytes of one shelf file and back, and prunes the folder that
 * holds such files. encode joins the mip levels and compresses them as one block; decode works out
 * the level sizes again from the header and cuts the block at those places, so both must agree on
 * level order and rounding. Nothing is kept between calls, and reading and writing the files is
 * left to the caller.
 */
#include "packed_shelf.h"

#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "platform/image.h"
#include "platform/json_in.h"

namespace kiv {
namespace fs = std::filesystem;

namespace {

constexpr int kLevel = 3;

// The byte sizes of the levels a texture of this size and format has.
std::vector<std::size_t> level_sizes(TextureFormat f, int w, int h, bool mipmaps) {
  // Each side is halved and held at 1 until both are 1: 8x2 gives 8x2, 4x1, 2x1 and 1x1, so four
  // sizes.
  std::vector<std::size_t> out{texture_level_bytes(f, w, h, 1)};
  while (mipmaps && (w > 1 || h > 1)) {
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
    out.push_back(texture_level_bytes(f, w, h, 1));
  }
  return out;
}

}  // namespace

// Id and kind must hold no point, because upkeep takes any name with one for an unfinished write.
// Id "ab" and kind "m" on a phone give "abm3p".
std::string PackedShelf::name(std::string_view id, std::string_view kind, bool phone) {
  std::string n(id);
  n += kind;
  n += SORT;
  if (phone) n += "p";
  return n;
}

std::string PackedShelf::encode(const TextureImage& image) {
  const TextureData& d = image.data;
  std::vector<std::uint8_t> pixels;
  pixels.reserve(image.bytes());
  for (const auto& l : d.levels) pixels.insert(pixels.end(), l.begin(), l.end());
  // decode reads these seven values by position, so their order is part of the format.
  const nlohmann::json head = {
      d.width,     d.height, d.levels.size() > 1, static_cast<int>(d.format), pixels.size(),
      image.solid, image.mid};
  const std::string h = head.dump();
  if (h.size() > MOST_HEADER) return {};
  // Sized for the worst case zstd can produce, then cut to the real length after compressing.
  std::string out(4 + h.size() + ZSTD_compressBound(pixels.size()), '\0');
  const auto n = static_cast<std::uint32_t>(h.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  std::memcpy(out.data() + 4, h.data(), h.size());
  const std::size_t z = ZSTD_compress(out.data() + 4 + h.size(), out.size() - 4 - h.size(), pixels.data(),
                                      pixels.size(), kLevel);
  if (ZSTD_isError(z)) return {};
  out.resize(4 + h.size() + z);
  return out;
}

std::optional<TextureImage> PackedShelf::decode(std::string_view file) {
  // Also keeps the subtraction of 4 below from wrapping round.
  if (file.size() < 8) return std::nullopt;
  std::uint32_t hl = 0;
  for (int i = 0; i < 4; ++i)
    hl |= static_cast<std::uint32_t>(static_cast<unsigned char>(file[i])) << (8 * i);
  if (hl > MOST_HEADER || file.size() - 4 < hl) return std::nullopt;
  const auto parsed = json_in::parse(file.substr(4, hl));
  if (!parsed || !parsed->is_array() || parsed->size() < 7) return std::nullopt;
  const nlohmann::json& head = *parsed;
  // Types are checked before any get, which would throw on a value of another kind.
  if (!head[0].is_number_integer() || !head[1].is_number_integer() || !head[2].is_boolean() ||
      !head[3].is_number_integer() || !head[4].is_number_unsigned() || !head[5].is_boolean() ||
      !head[6].is_number())
    return std::nullopt;
  // Read as 64 bits and limited before the cast to int; otherwise 4294967297 would narrow to a
  // width of 1.
  const auto w = head[0].get<std::int64_t>(), h = head[1].get<std::int64_t>();
  if (w < 1 || h < 1 || w > ImageCodec::kMaxSide || h > ImageCodec::kMaxSide) return std::nullopt;
  const auto format = head[3].get<std::int64_t>();
  if (format != static_cast<int>(TextureFormat::rgba8) && format != static_cast<int>(TextureFormat::bc7))
    return std::nullopt;
  TextureImage t;
  t.data.format = static_cast<TextureFormat>(format);
  t.data.width = static_cast<int>(w);
  t.data.height = static_cast<int>(h);
  t.data.mipmaps = head[2].get<bool>();
  t.solid = head[5].get<bool>();
  t.mid = head[6].get<float>();
  const auto sizes = level_sizes(t.data.format, t.data.width, t.data.height, t.data.mipmaps);
  std::size_t total = 0;
  for (std::size_t s : sizes) total += s;
  // The recorded size must be the one the texture calls for: nothing else can be drawn.
  if (head[4].get<std::uint64_t>() != total) return std::nullopt;
  const std::string_view frame = file.substr(4 + hl);
  // zstd reports an unknown size or a broken frame as huge special values, which cannot equal
  // `total`, so this comparison refuses them too, before the pixels are allocated.
  const unsigned long long content = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (content != total) return std::nullopt;
  std::vector<std::uint8_t> pixels(total);
  const std::size_t got = ZSTD_decompress(pixels.data(), pixels.size(), frame.data(), frame.size());
  if (ZSTD_isError(got) || got != total) return std::nullopt;
  std::size_t at = 0;
  for (std::size_t s : sizes) {
    t.data.levels.emplace_back(pixels.begin() + static_cast<std::ptrdiff_t>(at),
                               pixels.begin() + static_cast<std::ptrdiff_t>(at + s));
    at += s;
  }
  return t;
}

int PackedShelf::upkeep(const fs::path& dir, std::int64_t room, fs::file_time_type now) {
  struct Found {
    fs::path path;
    fs::file_time_type time;
    std::uintmax_t size;
  };
  std::vector<Found> found;
  std::error_code ec;
  // A missing folder sets `ec` and the answer is 0. Errors on a single file go to `e` instead, so
  // a file that vanishes meanwhile is skipped and the scan goes on.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (!it->is_regular_file(e) || e) continue;
    const auto t = it->last_write_time(e);
    if (e) continue;
    const auto size = it->file_size(e);
    if (e) continue;
    found.push_back({it->path(), t, size});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.time > b.time; });
  const std::string own = "." + std::to_string(::getpid());
  std::int64_t total = 0;
  int removed = 0;
  for (const Found& f : found) {
    // Deleted files stay in the total. With room 100 and sizes 60, 50, 10 from newest to oldest,
    // the totals are 60, 110 and 120, so the last two both go.
    total += static_cast<std::int64_t>(f.size);
    const std::string n = f.path.filename().string();
    // A write of this process may be under way: its temporary is renamed into place shortly.
    if (n.ends_with(own)) continue;
    const bool unfinished = n.find('.') != std::string::npos;
    if (total > room || now - f.time > KEEP || unfinished) {
      std::error_code e;
      if (fs::remove(f.path, e)) ++removed;
    }
  }
  return removed;
}

}  // namespace kiv
