/*
 * Mirrors log lines into a small file and counts the error texts among them. `open` registers a
 * hook that hands each line to `add`, which trims it, keeps it in memory and appends it to the
 * file; `take` hands the error counts over. The hook holds a pointer to this object, so `close`
 * must run before the object goes, which the destructor sees to.
 */
#include "diag/log_tail.h"

#include <fcntl.h>
#include <unistd.h>

#include "diag/redact.h"

namespace kiv::diag {

namespace {

std::string_view strip(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

void put(int fd, std::string_view s) {
  while (!s.empty()) {
    // A write may accept only part of the text, so the loop goes on with the remainder; on failure
    // the rest is dropped.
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
    std::lock_guard lock(tail_mutex);
    // O_TRUNC wipes what the previous run left, so that must be read before this call.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    kept_.clear();
  }
  hook_ = log::add_hook([this](log::Level level, std::string_view line) { add(level, line); });
}

void LogTail::close() {
  // The hook goes first, so that no line arrives while the file closes.
  if (hook_ >= 0) log::remove_hook(hook_);
  hook_ = -1;
  std::lock_guard lock(tail_mutex);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void LogTail::add(log::Level level, std::string_view raw) {
  std::string line(cut_chars(strip(raw), LINE_MOST));
  std::lock_guard lock(tail_mutex);
  if (line.empty() || fd_ < 0) return;
  kept_.push_back(line);
  if (kept_.size() > KEEP) kept_.pop_front();
  // The file offset stands for the size, since writes only append. It must return to 0 after the
  // truncation, or the next write would leave a hole of zero bytes. The loop leaves out the newest
  // kept line, which is written below.
  if (::lseek(fd_, 0, SEEK_CUR) > FILE_MOST && ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0)
    for (std::size_t i = 0; i + 1 < kept_.size(); ++i) put(fd_, kept_[i] + "\n");
  put(fd_, line + "\n");
  if (level == log::Level::error) {
    std::string text(cut_chars(line, COUNT_CHARS));
    // Once the table is full, known texts still count up and new ones are dropped.
    if (auto it = errors_.find(text); it != errors_.end())
      ++it->second;
    else if (errors_.size() < ERRORS)
      errors_.emplace(std::move(text), 1);
  }
}

std::map<std::string, int> LogTail::take() {
  std::lock_guard lock(tail_mutex);
  std::map<std::string, int> out;
  out.swap(errors_);
  return out;
}

}  // namespace kiv::diag
