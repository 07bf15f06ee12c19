#pragma once
// A program of the build (usually the client, `kiv`) started as a user would start it, with its
// stdout and stderr in a file; killed and reaped when it goes. The environment is the test's,
// with the given changes ("NAME=VALUE" sets, "NAME" alone removes).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kiv {

class ClientProcess {
 public:
  // `extra_fd`, when not -1, becomes the child's fd 3.
  ClientProcess(const std::string& exe, std::vector<std::string> args,
                std::vector<std::string> env_changes = {}, int extra_fd = -1);
  ~ClientProcess();
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The exit code (or 128 + the signal) once it ended within the time; none while it runs.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // Everything it printed so far.
  std::string output() const;
  // Waits until the output holds the text, or the program ended, or the time ran out.
  bool says(const std::string& text, std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> code_;
  std::filesystem::path out_;
};

}  // namespace kiv
