#pragma once
// The packed-texture shelf: finished textures kept in the user data folder (`packed/`) so that
// later runs load them ready-made. One file per texture, named after its source's content id,
// its cooking kind and the format mark. A file, integers little-endian:
//   u32 header length H (at most 200);
//   H bytes of header: a compact JSON list [width, height, has mipmaps, pixel format (the
//     render world's format number), pixel data size, solid, mid];
//   the pixel data of all mip levels, largest first, as one Zstandard frame.
// A changed header encoding calls for a new SORT mark. Files on the shelf were written by this
// client but may be torn or stale, so a read checks everything and answers nothing on doubt.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "texture_image.h"

namespace kiv {

class PackedShelf {
 public:
  static constexpr std::string_view SHELF = "packed";
  static constexpr std::string_view SORT = "3";
  static constexpr std::int64_t ROOM = std::int64_t{600} << 20;
  static constexpr std::uint32_t MOST_HEADER = 200;
  static constexpr std::chrono::hours KEEP{24 * 30};

  // The shelf name of a source with this content id, cooked as `kind`.
  static std::string name(std::string_view id, std::string_view kind, bool phone);
  // The file's bytes; empty when the header does not fit.
  static std::string encode(const TextureImage& image);
  // Nothing when the file is shorter than 8 bytes, its header is too long or not a list of at
  // least seven fitting values, or the pixels do not decompress to the size the header records
  // and the texture's size calls for.
  static std::optional<TextureImage> decode(std::string_view file);

  // Tidies the folder: newest first, deletes every file at which the running size total
  // exceeds `room`, every file older than KEEP, and every unfinished write (a name with a
  // point) except this process's own writes in flight. Answers the number deleted.
  static int upkeep(const std::filesystem::path& dir, std::int64_t room = ROOM,
                    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());
};

}  // namespace kiv
