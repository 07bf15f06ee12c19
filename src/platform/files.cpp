/*
 * Reads, replaces and manages files for the program, and picks the folder its own data lives in.
 * Failures come back as false, an empty optional or a shorter list rather than as exceptions from
 * the filesystem calls; only a failed write or a user folder that cannot be made is also logged.
 * Writes go to a temporary beside the target and are renamed over it, with a process-wide set of
 * names in use making writers of one path take turns.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/log.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// An empty HOME counts as unset, and the password database is asked next. The path is empty when
// neither knows a folder, which callers must check.
fs::path home_dir() {
  if (std::string home = env("HOME"); !home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

// Writes of one path share the temporary's name, so they must not overlap within this process.
std::mutex in_flight_mutex;
std::condition_variable in_flight_done;
std::set<std::string> in_flight;

// Holds a name for the object's lifetime; a second holder blocks in the constructor until the
// first is destroyed. A thread that already holds a name must not ask for it again, or it waits on
// itself.
class InFlight {
 public:
  explicit InFlight(std::string name) : name_(std::move(name)) {
    std::unique_lock lock(in_flight_mutex);
    in_flight_done.wait(lock, [&] { return !in_flight.contains(name_); });
    in_flight.insert(name_);
  }
  ~InFlight() {
    {
      std::lock_guard lock(in_flight_mutex);
      in_flight.erase(name_);
    }
    // Waiters for different names share this condition, so waking just one could pick a thread
    // whose name is still taken.
    in_flight_done.notify_all();
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  std::string name_;
};

// A write may take only part of the bytes, so the rest is offered again until none is left. On
// failure errno is still set for the caller.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void warn_write(const fs::path& path, int err) {
  log::warning("could not write " + path.string() + ": " + std::strerror(err));
}

}  // namespace

fs::path Files::user_dir() {
  fs::path dir;
  if (std::string own = env("KIV_USER_DIR"); !own.empty()) {
    // A relative XDG_DATA_HOME is passed over, while KIV_USER_DIR is taken as it stands.
    dir = own;
  } else if (std::string data = env("XDG_DATA_HOME"); !data.empty() && fs::path(data).is_absolute()) {
    dir = fs::path(data) / "kiv";
  } else if (fs::path home = home_dir(); !home.empty()) {
    dir = home / ".local" / "share" / "kiv";
  } else {
    std::error_code ec;
    dir = fs::temp_directory_path(ec) / "kiv";
  }
  if (!make_dirs(dir)) log::warning("could not create the user folder " + dir.string());
  return dir;
}

std::optional<std::string> Files::read(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  // The size is only a hint for the allocation: the loop reads to the end, so a file that grows or
  // reports 0 bytes still comes back whole.
  out.reserve(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool Files::write_atomic(const fs::path& path, std::string_view bytes, unsigned mode) {
  fs::path temp = path;
  // With process id 42, "a.cfg" is written through "a.cfg.42" in the same folder, which keeps the
  // rename within one directory.
  temp += "." + std::to_string(::getpid());
  InFlight turn(temp.string());

  // A regular file under the temporary's name is a leftover of an earlier process that had our
  // id and died mid-write: ours to replace. Anything else there (a folder, a link) is not, and
  // O_EXCL makes the write fail rather than follow or clobber it.
  struct stat st {};
  if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode & 07777));
  if (fd < 0) {
    warn_write(path, errno);
    return false;
  }
  // The data is flushed before the rename, so the new name does not reach the disk ahead of its
  // contents.
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  // Saved at once, because the close below may overwrite errno.
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok) {
    if (::rename(temp.c_str(), path.c_str()) == 0) return true;
    err = errno;
  }
  ::unlink(temp.c_str());
  warn_write(path, err);
  return false;
}

bool Files::exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool Files::remove(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);  // no error when nothing was there
  return !ec;
}

bool Files::rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return !ec;
}

bool Files::make_dirs(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // Asks whether the folder is there now, since create_directories also answers false when it
  // already existed.
  return fs::is_directory(path, ec);
}

std::vector<fs::path> Files::list(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) out.push_back(it->path());
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::uintmax_t> Files::size(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::uintmax_t n = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return n;
}

bool Files::set_permissions(const fs::path& path, unsigned mode) {
  std::error_code ec;
  fs::permissions(path, static_cast<fs::perms>(mode) & fs::perms::mask, fs::perm_options::replace, ec);
  return !ec;
}

}  // namespace kiv
