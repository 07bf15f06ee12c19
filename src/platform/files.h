#pragma once
// The user data folder and the file operations the client needs. Nothing here throws: every
// operation answers empty, false or nothing when the file system refuses.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

class Files {
 public:
  // $KIV_USER_DIR when set, else $XDG_DATA_HOME/kiv, else ~/.local/share/kiv. Created when
  // missing; the path is answered even when it cannot be created (later writes then fail).
  static std::filesystem::path user_dir();

  // The whole file; nothing when it is missing, unreadable or not a regular file.
  static std::optional<std::string> read(const std::filesystem::path& path);

  // Writes `<path>.<pid>`, flushes it to disk and renames it over `path`, so readers see the
  // old content or the new, never a part. On failure the old file is untouched and the
  // temporary is gone. A new file gets `mode` (less the umask); an existing one is replaced by
  // a fresh file, so its old permissions do not carry over. Writes of one path from several
  // threads take turns, since they share the temporary's name.
  static bool write_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

  static bool exists(const std::filesystem::path& path);
  // True when nothing is left at `path` afterwards: a file or an empty folder was removed, or
  // there was nothing to remove.
  static bool remove(const std::filesystem::path& path);
  // Replaces `to` when it is a file. Both paths must be on one file system.
  static bool rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // Creates the folder and its missing parents; true when the folder exists afterwards.
  static bool make_dirs(const std::filesystem::path& path);
  // Every entry of the folder (files and folders, full paths), sorted; empty when unreadable.
  static std::vector<std::filesystem::path> list(const std::filesystem::path& dir);
  // Size in bytes of a regular file.
  static std::optional<std::uintmax_t> size(const std::filesystem::path& path);
  // Sets the permission bits, as in chmod (0600: owner read and write only).
  static bool set_permissions(const std::filesystem::path& path, unsigned mode);
};

}  // namespace kiv
