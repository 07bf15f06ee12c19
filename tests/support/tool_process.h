#pragma once
// Starts one of the build's tool programs (kiv-testserver, kiv-testhub) with "--port 0" on a free
// loopback port, collects what it prints line by line, and ends it (SIGTERM, then SIGKILL) when
// destroyed. The tool also ends when the thread that started it does, so make it on the test's
// own thread. TestServer and TestHub are built on it.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kiv {

class ToolProcess {
 public:
  // `name` labels the messages printed when the tool cannot start; `args` are passed after
  // "--port 0 --parent PID".
  ToolProcess(const char* bin, const char* name, std::vector<std::string> args);
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // The tool printed its listening line in time.
  bool started() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The listening line named https.
  bool tls() const { return tls_; }

  // Waits for a printed line that begins with `prefix` and that no earlier wait took; each line
  // satisfies one wait only, so two sessions' "recv hello" need two waits.
  bool wait_line(std::string_view prefix, std::chrono::milliseconds timeout);
  // Every line printed so far, the listening line first.
  std::vector<std::string> lines() const;

 private:
  void read_output(int fd);

  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  bool tls_ = false;
  std::thread reader_;
  mutable std::mutex lines_mutex_;  // guards lines_, taken_ and output_ended_
  std::condition_variable line_added_;
  std::vector<std::string> lines_;
  std::vector<bool> taken_;
  bool output_ended_ = false;
};

}  // namespace kiv
