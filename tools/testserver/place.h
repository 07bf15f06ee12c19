#pragma once
// The place folder the server serves. Paths come from clients, so a path that leaves the folder
// in any way (a ".." segment, an absolute path, a symbolic link pointing out) finds nothing.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::testserver {

class Place {
 public:
  explicit Place(const std::filesystem::path& dir);
  bool ok() const { return !root_.empty(); }
  const std::filesystem::path& root() const { return root_; }

  // The file at a request path ("/data/world.json"), already percent-decoded; nothing for a
  // path outside the folder, a folder, a missing file or one larger than `kMaxFile`.
  std::optional<std::string> read(std::string_view path) const;
  // Serves `bytes` at a request path ("/data/world.json") that the folder does not hold (the
  // generated sample town). Call before serving starts: requests read it without a lock.
  void provide(std::string path, std::string bytes);

  static constexpr std::size_t kMaxFile = std::size_t{256} << 20;

 private:
  std::filesystem::path root_;  // canonical; empty when the folder is unusable
  std::map<std::string, std::string, std::less<>> provided_;
};

}  // namespace kiv::testserver
