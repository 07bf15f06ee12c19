#include "tool_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace kiv {
namespace {

// A tool that started says where it listens at once and one that died ends its output, so only a
// hung tool waits this long; a sanitized test server baking a large map's cells takes seconds.
constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr auto kStopTimeout = std::chrono::seconds(3);
constexpr std::string_view kListening = "listening on http://127.0.0.1:";
constexpr std::string_view kListeningTls = "listening on https://127.0.0.1:";

}  // namespace

ToolProcess::ToolProcess(const char* bin, const char* name, std::vector<std::string> args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "%s: pipe: %s\n", name, std::strerror(errno));
    return;
  }
  // The tool ends with this process even when a crash skips the destructor.
  std::vector<std::string> argv_s{bin, "--port", "0", "--parent", std::to_string(::getpid())};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copy, so only the child's stdout stays open in the child.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  int rc = ::posix_spawn(&pid_, bin, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    std::fprintf(stderr, "%s: cannot start %s: %d\n", name, bin, rc);
    pid_ = -1;
    ::close(fds[0]);
    return;
  }
  reader_ = std::thread([this, fd = fds[0]] { read_output(fd); });

  std::unique_lock lock(lines_mutex_);
  line_added_.wait_for(lock, kStartTimeout, [&] { return !lines_.empty() || output_ended_; });
  tls_ = !lines_.empty() && lines_.front().starts_with(kListeningTls);
  if (!lines_.empty() && (tls_ || lines_.front().starts_with(kListening))) {
    taken_.front() = true;
    auto prefix = tls_ ? kListeningTls.size() : kListening.size();
    port_ = static_cast<std::uint16_t>(std::stoi(lines_.front().substr(prefix)));
  } else {
    std::fprintf(stderr, "%s: no listening line from %s\n", name, bin);
  }
}

ToolProcess::~ToolProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    int status = 0;
    for (;;) {
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || (r < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      ::usleep(2000);
    }
  }
  // The pipe ends with the process, so the reader stops by itself.
  if (reader_.joinable()) reader_.join();
}

void ToolProcess::read_output(int fd) {
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      {
        std::lock_guard lock(lines_mutex_);
        lines_.push_back(pending.substr(0, nl));
        taken_.push_back(false);
      }
      line_added_.notify_all();
      pending.erase(0, nl + 1);
    }
  }
  ::close(fd);
  {
    std::lock_guard lock(lines_mutex_);
    output_ended_ = true;
  }
  line_added_.notify_all();
}

bool ToolProcess::wait_line(std::string_view prefix, std::chrono::milliseconds timeout) {
  std::unique_lock lock(lines_mutex_);
  return line_added_.wait_for(lock, timeout, [&] {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (!taken_[i] && lines_[i].starts_with(prefix)) {
        taken_[i] = true;
        return true;
      }
    }
    return false;
  });
}

std::vector<std::string> ToolProcess::lines() const {
  std::lock_guard lock(lines_mutex_);
  return lines_;
}

}  // namespace kiv
