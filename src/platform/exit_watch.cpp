#include "platform/exit_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/log.h"
#include "platform/loop.h"

namespace kiv {

namespace {

// The signal handler's way to the watcher: made once per process and never closed, so a signal
// that comes at any moment writes to a pipe that exists.
std::atomic<int> g_signal_write{-1};
int g_signal_read = -1;
std::once_flag g_signal_pipe_once;

// How often a started watch looks at the main thread.
constexpr int kLookMs = 20;

bool make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) return true;
  fds[0] = fds[1] = -1;
  return false;
}

void drain(int fd) {
  char buf[64];
  while (fd >= 0 && ::read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

std::int64_t ExitWatch::now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

ExitWatch::ExitWatch(Plan plan) : plan_(std::move(plan)) {
  std::call_once(g_signal_pipe_once, [] {
    int fds[2];
    if (!make_pipe(fds)) return;
    g_signal_read = fds[0];
    g_signal_write = fds[1];
  });
  drain(g_signal_read);  // a signal of an earlier run is no request to this one
  last_beat_ = now_ns();
  if (!make_pipe(wake_)) log::warning("engine: cannot make the exit watch's pipe; it looks every few ms");
  thread_ = std::thread([this] { run(); });
}

ExitWatch::~ExitWatch() {
  stop_ = true;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "s", 1);
  if (thread_.joinable()) thread_.join();
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void ExitWatch::signalled() {
  const int fd = g_signal_write.load(std::memory_order_relaxed);
  if (fd >= 0) (void)!::write(fd, "q", 1);
}

void ExitWatch::arm() {
  beat();
  if (armed_.exchange(true)) return;
  armed_at_ = now_ns();
  if (wake_[1] >= 0) (void)!::write(wake_[1], "a", 1);
}

void ExitWatch::beat() { last_beat_ = now_ns(); }

void ExitWatch::finishing(int code) {
  code_ = code;
  finishing_ = true;
  arm();
  if (wake_[1] >= 0) (void)!::write(wake_[1], "f", 1);
}

void ExitWatch::start_watch() {
  if (armed_.exchange(true)) return;
  armed_at_ = now_ns();
  // The main thread may be waiting for its next frame: it looks at once.
  Loop::post([] {});
}

void ExitWatch::run() {
  bool watch_display = plan_.display_fd >= 0;
  std::optional<Clock::time_point> quit_at = plan_.quit_at;
  while (!stop_) {
    pollfd fds[3];
    nfds_t n = 0;
    auto add = [&](int fd, short events) -> pollfd* {
      if (fd < 0) return nullptr;
      fds[n] = pollfd{fd, events, 0};
      return &fds[n++];
    };
    add(wake_[0], POLLIN);
    add(g_signal_read, POLLIN);
    // Only a hang-up: the display's data belongs to the main thread's reader.
    if (finishing_) watch_display = false;  // the tear-down closes the connection itself
    pollfd* display = watch_display ? add(plan_.display_fd, POLLRDHUP) : nullptr;
    int timeout = -1;
    if (armed_ || wake_[0] < 0) {
      timeout = kLookMs;
    } else if (quit_at) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*quit_at - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    const int ready = ::poll(fds, n, timeout);
    if (stop_) return;
    if (ready < 0 && errno != EINTR) {
      log::warning("engine: the exit watch cannot wait; it looks every few ms");
      std::this_thread::sleep_for(std::chrono::milliseconds(kLookMs));
    }
    for (nfds_t i = 0; ready > 0 && i < n; ++i) {
      if (!fds[i].revents) continue;
      if (&fds[i] == display) {
        watch_display = false;
        // An fd closed under the poll is no news of the display.
        if (fds[i].revents & POLLNVAL) continue;
        if (plan_.display_gone) plan_.display_gone();
        start_watch();
      } else if (fds[i].fd == g_signal_read) {
        drain(g_signal_read);
        start_watch();
      } else {
        drain(fds[i].fd);
      }
    }
    if (quit_at && Clock::now() >= *quit_at) {
      quit_at.reset();
      start_watch();
    }
    if (!armed_) continue;
    const std::int64_t now = now_ns();
    const auto stall = finishing_ ? plan_.finish_stall : plan_.stall;
    const bool held = now - last_beat_ > std::chrono::nanoseconds(stall).count();
    const bool too_long = now - armed_at_ > std::chrono::nanoseconds(plan_.most).count();
    if (held || too_long) {
      if (plan_.end) plan_.end(code_);
      return;
    }
  }
}

}  // namespace kiv
