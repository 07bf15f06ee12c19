#pragma once
// The content file list a game server publishes: store name → content id and size, or a file
// delivered in parts. The list comes from the server, so nothing in it is trusted: an entry
// whose id is not a content id, whose sizes are out of range or whose parts do not fit inside
// the whole file is skipped (and logged), never used.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

class FileList {
 public:
  // Largest file the client accepts from a server, whole or as parts: what a server may make it
  // allocate for one file.
  static constexpr std::int64_t MOST = std::int64_t{1} << 30;

  struct Part {
    std::int64_t offset = 0;
    std::int64_t size = 0;
    std::string id;
  };
  struct Entry {
    std::string id;
    std::int64_t size = 0;
    std::vector<Part> parts;  // empty for a single file
    bool multi() const { return !parts.empty(); }
  };

  // A JSON object of entries; nothing when the text is not one.
  static std::optional<FileList> parse(std::string_view text);
  // 32 lower-case hex digits.
  static bool is_id(std::string_view s);
  // The content id of bytes: the first 16 bytes of their SHA-256 digest, in hex.
  static std::string id_of(std::string_view bytes);

  const Entry* find(std::string_view name) const;
  bool empty() const { return entries.empty(); }
  std::size_t size() const { return entries.size(); }
  void clear() { entries.clear(); }

  std::map<std::string, Entry, std::less<>> entries;
};

}  // namespace kiv
