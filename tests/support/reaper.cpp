/*
 * Stops a foreign process by signals and polls /proc for its end, as waitpid works just for one's
 * own children. The forked watchdog sleeps in a read that returns when the pipe's last write end
 * closes.
 */
#include "support/reaper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

namespace kiv {

Reaper::Reaper(pid_t pid) : pid_(pid) {
  int fds[2];
  // Without O_CLOEXEC a program started later would inherit the write end and keep the watchdog
  // waiting.
  if (pid_ <= 0 || ::pipe2(fds, O_CLOEXEC) != 0) return;
  watchdog_ = ::fork();
  if (watchdog_ == 0) {
    // Only async-signal-safe calls here: the test process has other threads.
    ::close(fds[1]);
    char c;
    while (::read(fds[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::kill(pid, SIGKILL);
    ::_exit(0);
  }
  ::close(fds[0]);
  if (watchdog_ < 0) {
    ::close(fds[1]);
    return;
  }
  hold_ = fds[1];
}

bool process_ended(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The name in brackets may itself hold ')', so the last one counts: in "12 (a) b) Z 1" the state
  // is Z.
  const auto end = line.rfind(')');
  return end == std::string::npos || end + 2 >= line.size() || line[end + 2] == 'Z';
}

bool Reaper::alive() const { return !process_ended(pid_); }

Reaper::~Reaper() {
  if (pid_ > 0 && alive()) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStop;
    while (alive() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (alive()) {
      ::kill(pid_, SIGKILL);
      for (int i = 0; i < 200 && alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Close before waiting, or the watchdog would never end.
  if (hold_ >= 0) ::close(hold_);
  if (watchdog_ > 0) {
    int status = 0;
    while (::waitpid(watchdog_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace kiv
