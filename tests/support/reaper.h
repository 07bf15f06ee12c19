#pragma once
// Ends a process that a test did not start itself (a client that the client under test started
// with its own spawn) when the test is done with it, and even when the test process dies first:
// a small watchdog process forked here waits on a pipe that only this process holds, and kills
// the process when the pipe ends. Make it as soon as the process id is known.
#include <sys/types.h>

#include <chrono>

namespace kiv {

// The process has ended: it does not exist, or it is a zombie that nobody has reaped yet.
bool process_ended(pid_t pid);

class Reaper {
 public:
  explicit Reaper(pid_t pid);
  // SIGTERM, then SIGKILL after `kStop`; waits until the process is gone (whoever reaps it).
  ~Reaper();
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  pid_t pid() const { return pid_; }
  // The process still exists (and is no zombie).
  bool alive() const;

  static constexpr auto kStop = std::chrono::seconds(5);

 private:
  pid_t pid_;
  pid_t watchdog_ = -1;
  int hold_ = -1;  // the pipe's write end; the watchdog acts when it closes
};

}  // namespace kiv
