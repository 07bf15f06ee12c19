#pragma once
// The content the test server hands out through "/files": every file of a folder, known by its
// store name (its path in the folder) and by its content id (the first 16 bytes of its SHA-256,
// in hex). The folder's file list (store name → [id, size]) is itself a content file, whose id
// is the list's version that "/status" names. Files that compress well are also kept as a
// Zstandard frame, which the answer prefers.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace kiv::testserver {

class Content {
 public:
  struct File {
    std::string id;
    std::string bytes;
    std::string packed;  // a Zstandard frame of the bytes, empty when it would not pay
  };
  using FilePtr = std::shared_ptr<const File>;

  // Reads the folder again (and builds the list). False when it is not a folder.
  bool scan(const std::filesystem::path& dir);
  // Adds a file that the folder does not hold (the generated sample town) under its store name,
  // from the next scan on; a file of the same name in the folder takes its place.
  void provide(const std::string& name, std::string bytes);
  // A file by content id, else by store name; nothing for an unknown key.
  FilePtr find(std::string_view key) const;
  // The list's version: "" when the folder holds no files.
  std::string version() const;
  std::size_t count() const;

  // Fills `dir` with `count` files named "asset/1" … of `bytes` bytes in all (sizes vary around
  // the mean; half of them compress well). The same arguments always give the same files.
  static bool generate(const std::filesystem::path& dir, int count, std::int64_t bytes);

  static std::string id_of(std::string_view bytes);

 private:
  mutable std::shared_mutex files_mutex_;  // guards by_id_, by_name_ and version_
  std::map<std::string, FilePtr, std::less<>> by_id_;
  std::map<std::string, FilePtr, std::less<>> by_name_;
  std::string version_;
  std::map<std::string, FilePtr, std::less<>> provided_;  // guarded by files_mutex_
};

}  // namespace kiv::testserver
