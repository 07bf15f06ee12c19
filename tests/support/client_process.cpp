/*
 * Spawns a program with its stdout and stderr sent to a log file in the temp directory, and reads
 * that file from the start whenever the output is asked for. `wait` polls for the end and keeps
 * the result in `code_`; `says` calls it between looks at the output. A set `code_` also means
 * that the child is reaped, so from then on its pid must not be signalled or waited for.
 */
#include "support/client_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace kiv {

using namespace std::chrono_literals;

namespace {

// Numbers the log files, so that several children of one test process each get their own.
int& counter() {
  static int n = 0;
  return n;
}

}  // namespace

ClientProcess::ClientProcess(const std::string& exe, std::vector<std::string> args,
                             std::vector<std::string> env_changes, int extra_fd) {
  out_ = std::filesystem::temp_directory_path() /
         ("kiv-cli-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + ".log");
  std::vector<std::string> argv_s{exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string name = kv.substr(0, kv.find('='));
    bool changed = false;
    // An inherited variable goes if any change names it, with or without a value; the loop below
    // adds back just the changes with '='. So {"HOME=/x", "LANG"} replaces HOME and drops LANG.
    for (auto& c : env_changes) changed = changed || c.substr(0, c.find('=')) == name;
    if (!changed) env_s.push_back(kv);
  }
  for (auto& c : env_changes)
    if (c.find('=') != std::string::npos) env_s.push_back(c);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the open above: fd 2 copies whatever fd 1 is at that moment.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
  if (::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ClientProcess::~ClientProcess() {
  if (pid_ > 0 && !code_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove(out_, ec);
}

std::optional<int> ClientProcess::wait(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!code_ && pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // A child ended by SIGKILL (9) gives 137.
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(10ms);
  }
  return code_;
}

std::string ClientProcess::output() const {
  std::ifstream in(out_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool ClientProcess::says(const std::string& text, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (output().find(text) != std::string::npos) return true;
    // The program may print its last words between the look above and its end, so the file is read
    // once more.
    if (wait(0ms)) return output().find(text) != std::string::npos;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace kiv
