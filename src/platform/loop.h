#pragma once
// The main thread's queue. Other threads never touch nodes: they post work here, and the scene
// tree runs it at the start of each frame.
#include <chrono>
#include <cstddef>
#include <functional>

namespace kiv {

class Loop {
 public:
  // Any thread. Queued work runs on the main thread in the order it was posted.
  static void post(std::function<void()> fn);
  // Main thread: runs what was queued before the call (work posted meanwhile waits for the next
  // call, so a task that re-posts itself cannot starve the frame). Answers how many ran.
  static std::size_t run_pending();
  // Main thread: blocks until something is queued or the time-out passes; true when work waits.
  // Taken to the microsecond, so that a frame's pause ends when it is due, not at the next whole
  // millisecond.
  static bool wait(std::chrono::microseconds timeout);
  // Drops everything queued without running it (shutdown and tests).
  static void clear();
  static std::size_t queued();

  // The thread that calls this becomes the main thread.
  static void set_main_thread();
  static bool is_main_thread();
};

}  // namespace kiv
