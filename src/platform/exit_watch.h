#pragma once
// A thread that sees a request to end the program while the main thread cannot: a frame drawn by
// a software rasteriser, or shaders being compiled, can keep the main thread away from its loop
// for seconds, and SIGINT, SIGTERM, --quit-after's time or the loss of the display would wait
// for that frame to end.
//
// The watcher only acts when the main thread is held up. A request (a signal, the time, a hang-up
// on the display's connection, or `arm` from the main thread's own close) starts the watch; from
// then on, while the main thread keeps coming round its loop (`beat`), the close runs there in
// its orderly way. When the main thread has not come round for `stall` (for `finish_stall` in
// one step of the tear-down after the loop), or the close has run for `most` in all, `end` is
// called with the exit code on the watcher's thread. The program's `end` closes its sockets,
// tells the log and ends the process there and then, without waiting for the frame or for the
// graphics' tear-down.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

namespace kiv {

class ExitWatch {
 public:
  using Clock = std::chrono::steady_clock;
  struct Plan {
    int display_fd = -1;                       // the display connection's socket; -1 without one
    std::optional<Clock::time_point> quit_at;  // when the run's time is up; none without a limit
    std::chrono::milliseconds stall{200};
    std::chrono::milliseconds finish_stall{1000};
    std::chrono::milliseconds most{3000};
    std::function<void(int code)> end;   // on the watcher's thread; may end the process
    std::function<void()> display_gone;  // on the watcher's thread, once, at the hang-up
  };

  explicit ExitWatch(Plan plan);
  // Stops and joins the watcher (a watch that has ended the program never gets here).
  ~ExitWatch();
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;

  // For a signal handler (async-signal-safe): starts the watch of the ExitWatch that is running.
  static void signalled();

  // Main thread. A close has begun (whatever asked for it).
  void arm();
  // The main thread is in its loop (call it between the steps of a frame).
  void beat();
  // The loop has ended: the tear-down runs, watched as a close is, and a step of it that is held
  // up for `finish_stall` ends the program with `code`.
  void finishing(int code);
  // The watch has started (a request came or `arm` was called).
  bool armed() const { return armed_; }

 private:
  void run();
  void start_watch();
  static std::int64_t now_ns();

  Plan plan_;
  int wake_[2] = {-1, -1};  // wakes the watcher: arm, stop
  std::atomic<bool> stop_{false};
  std::atomic<bool> armed_{false};
  std::atomic<std::int64_t> armed_at_{0};
  std::atomic<std::int64_t> last_beat_{0};
  std::atomic<bool> finishing_{false};
  std::atomic<int> code_{0};
  std::thread thread_;
};

}  // namespace kiv
