// The client program itself, as a user starts it: --help and unknown options end at once, SIGTERM
// ends it cleanly, and a display that goes away (a private Xvfb, killed) ends it promptly
// instead of leaving it hung on the dead connection.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <SDL2/SDL.h>

#include "platform/input.h"
#include "platform/window.h"

extern char** environ;

namespace kiv {
namespace {

using namespace std::chrono_literals;

// A child process with its output in a file; killed and reaped when it goes.
class Child {
 public:
  Child(const std::string& exe, std::vector<std::string> args, std::vector<std::string> env_changes = {},
        int extra_fd = -1) {
    out_ = std::filesystem::temp_directory_path() /
           ("kiv-cli-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + ".log");
    std::vector<std::string> argv_s{exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment, with DISPLAY and the like replaced or removed ("NAME" alone removes it).
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      std::string name = kv.substr(0, kv.find('='));
      bool changed = false;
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
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
    if (::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0 && !code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove(out_, ec);
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The exit code (or 128 + the signal) once it ended within the time; none while it runs.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!code_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(10ms);
    }
    return code_;
  }
  std::string output() const {
    std::ifstream in(out_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits until the output holds the text, or the child ended, or the time ran out.
  bool says(const std::string& text, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (output().find(text) != std::string::npos) return true;
      if (wait(0ms)) return output().find(text) != std::string::npos;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  pid_t pid_ = -1;
  std::optional<int> code_;
  std::filesystem::path out_;
};

TEST(ClientProgram, HelpAndUnknownOptionsEndAtOnce) {
  Child help(KIV_CLIENT_BIN, {"--help"}, {"DISPLAY", "WAYLAND_DISPLAY"});
  ASSERT_TRUE(help.started());
  EXPECT_EQ(help.wait(5s), 0) << help.output();
  EXPECT_NE(help.output().find("  --headless "), std::string::npos);
  EXPECT_NE(help.output().find("  --server ADDRESS "), std::string::npos);
  EXPECT_EQ(help.output().find("started"), std::string::npos) << "nothing started";

  Child bad(KIV_CLIENT_BIN, {"--headless", "--bogus"}, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(bad.wait(5s), 2);
  EXPECT_NE(bad.output().find("unknown option --bogus"), std::string::npos) << bad.output();
}

TEST(ClientProgram, SigtermEndsItCleanly) {
  Child kiv(KIV_CLIENT_BIN, {"--headless"}, {"DISPLAY", "WAYLAND_DISPLAY"});
  ASSERT_TRUE(kiv.says("started", 10s)) << kiv.output();
  ::kill(kiv.pid(), SIGTERM);
  EXPECT_EQ(kiv.wait(5s), 0) << kiv.output();
  EXPECT_NE(kiv.output().find("asked to quit by a signal"), std::string::npos);
}

// A private X server on a display number of its own choosing.
struct PrivateX {
  std::unique_ptr<Child> x;
  std::string number;
  PrivateX() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
    int ready[2];
    if (::pipe(ready) != 0) return;
    x = std::make_unique<Child>("/usr/bin/Xvfb",
                                std::vector<std::string>{"-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                                                         "640x480x24"},
                                std::vector<std::string>{}, ready[1]);
    ::close(ready[1]);
    // Xvfb writes its display number once it accepts clients.
    char c = 0;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
  }
  bool up() const { return x && x->started() && !number.empty(); }
  void kill() {
    ::kill(x->pid(), SIGKILL);
    x->wait(5s);
  }
};

TEST(ClientProgram, EndsPromptlyWhenItsDisplayGoesAway) {
  PrivateX x;
  if (!x.up()) GTEST_SKIP() << "no Xvfb (scripts/setup installs it)";
  Child kiv(KIV_CLIENT_BIN, {}, {"DISPLAY=:" + x.number, "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
  ASSERT_TRUE(kiv.says("started", 20s)) << kiv.output();
  ASSERT_EQ(kiv.output().find("offscreen"), std::string::npos) << "it drew in a window: " << kiv.output();
  x.kill();
  EXPECT_EQ(kiv.wait(5s), 0) << kiv.output();
  EXPECT_NE(kiv.output().find("the display went away"), std::string::npos) << kiv.output();
}

TEST(ClientProgram, SigtermEndsAWindowedClientCleanly) {
  PrivateX x;
  if (!x.up()) GTEST_SKIP() << "no Xvfb (scripts/setup installs it)";
  Child kiv(KIV_CLIENT_BIN, {}, {"DISPLAY=:" + x.number, "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
  ASSERT_TRUE(kiv.says("started", 20s)) << kiv.output();
  ::kill(kiv.pid(), SIGTERM);
  EXPECT_EQ(kiv.wait(5s), 0) << kiv.output();
  EXPECT_NE(kiv.output().find("asked to quit by a signal"), std::string::npos) << kiv.output();
}

TEST(ClientWindow, GoingToTheBackgroundAndBackIsToldOnce) {
  PrivateX x;
  if (!x.up()) GTEST_SKIP() << "no Xvfb (scripts/setup installs it)";
  ::setenv("DISPLAY", (":" + x.number).c_str(), 1);
  {
    auto w = Window::open({});
    ASSERT_NE(w, nullptr);
    Input input;
    w->poll(input);  // the window's own showing is no return from the background
    EXPECT_FALSE(w->take_background());
    auto push = [](Uint32 type, Uint8 window_event = 0) {
      SDL_Event e{};
      e.type = type;
      e.window.event = window_event;
      SDL_PushEvent(&e);
    };
    push(SDL_WINDOWEVENT, SDL_WINDOWEVENT_MINIMIZED);
    w->poll(input);
    EXPECT_EQ(w->take_background(), true);
    EXPECT_FALSE(w->take_background()) << "taken once";
    push(SDL_WINDOWEVENT, SDL_WINDOWEVENT_RESTORED);
    push(SDL_WINDOWEVENT, SDL_WINDOWEVENT_SHOWN);
    w->poll(input);
    EXPECT_EQ(w->take_background(), false);
    push(SDL_APP_DIDENTERBACKGROUND);
    w->poll(input);
    EXPECT_EQ(w->take_background(), true);
  }
  ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace kiv
