#include "diag/log_tail.h"

#include <fcntl.h>
#include <unistd.h>

#include "diag/redact.h"

namespace kiv::diag {

namespace {

void put(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t w = ::write(fd, s.data(), s.size());
    if (w <= 0) return;
    s.remove_prefix(std::size_t(w));
  }
}

}  // namespace

LogTail::~LogTail() { close(); }

void LogTail::open(const std::filesystem::path& path) {
  close();
  {
    std::lock_guard lock(state_->tail_mutex);
    state_->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    state_->kept.clear();
  }
  hook_ =
      log::add_hook([state = state_](log::Level level, std::string_view line) { state->add(level, line); });
}

void LogTail::close() {
  if (hook_ >= 0) log::remove_hook(hook_);
  hook_ = -1;
  // A line that a copy of the hook still brings is dropped: the file is closed under the lock.
  std::lock_guard lock(state_->tail_mutex);
  if (state_->fd >= 0) ::close(state_->fd);
  state_->fd = -1;
}

void LogTail::add(log::Level level, std::string_view raw) { state_->add(level, raw); }

void LogTail::State::add(log::Level level, std::string_view raw) {
  std::string line(cut_chars(strip(raw), LINE_MOST));
  std::lock_guard lock(tail_mutex);
  if (line.empty() || fd < 0) return;
  kept.push_back(line);
  if (kept.size() > KEEP) kept.pop_front();
  if (::lseek(fd, 0, SEEK_CUR) > FILE_MOST && ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0)
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) put(fd, kept[i] + "\n");
  put(fd, line + "\n");
  if (level == log::Level::error) {
    std::string text(cut_chars(line, COUNT_CHARS));
    if (auto it = errors.find(text); it != errors.end())
      ++it->second;
    else if (errors.size() < ERRORS)
      errors.emplace(std::move(text), 1);
  }
}

std::map<std::string, int> LogTail::take() {
  std::lock_guard lock(state_->tail_mutex);
  std::map<std::string, int> out;
  out.swap(state_->errors);
  return out;
}

}  // namespace kiv::diag
