/*
 * Turns a request path into bytes, looking first at what was provided in memory and then at the
 * folder on disk. The folder is made canonical once, and each disk lookup is resolved the same way
 * and compared with it. Every failure gives the same empty result, so a caller cannot tell a
 * refused path from a missing file.
 */
#include "place.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace kiv::testserver {

namespace fs = std::filesystem;

Place::Place(const fs::path& dir) {
  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  if (!ec && fs::is_directory(root, ec)) root_ = root;
}

void Place::provide(std::string path, std::string bytes) { provided_[std::move(path)] = std::move(bytes); }

std::optional<std::string> Place::read(std::string_view path) const {
  if (root_.empty() || !path.starts_with('/')) return std::nullopt;
  // Keys keep their leading slash, so this comes before it is removed. A provided entry hides a
  // file of the same path.
  if (auto it = provided_.find(path); it != provided_.end()) return it->second;
  path.remove_prefix(1);
  // A second slash would make the rest absolute, and joining an absolute path to root_ discards
  // root_.
  if (path.empty() || path.starts_with('/')) return std::nullopt;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos)
    return std::nullopt;
  // No segment may climb: checked on the text first, then on the resolved path, which also
  // catches symbolic links that point out of the folder.
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  std::error_code ec;
  fs::path full = fs::canonical(root_ / fs::path(std::string(path)), ec);
  if (ec) return std::nullopt;
  // Compares whole components, so with root /srv/place the path /srv/place2/a does not match.
  auto [root_end, full_it] = std::mismatch(root_.begin(), root_.end(), full.begin(), full.end());
  if (root_end != root_.end() || full_it == full.end()) return std::nullopt;
  if (!fs::is_regular_file(full, ec)) return std::nullopt;
  auto size = fs::file_size(full, ec);
  if (ec || size > kMaxFile) return std::nullopt;
  std::ifstream in(full, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data(static_cast<std::size_t>(size), '\0');
  in.read(data.data(), static_cast<std::streamsize>(size));
  if (static_cast<std::size_t>(in.gcount()) != size) return std::nullopt;
  return data;
}

}  // namespace kiv::testserver
