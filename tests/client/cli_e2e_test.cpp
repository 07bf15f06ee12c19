// The client program itself, as a user starts it: --help and unknown options end at once, SIGTERM
// ends it cleanly, a joined client quits within half a second of SIGTERM or of --quit-after's
// time with its socket closed properly, also while its main thread is held in a long frame, and a
// display that goes away (a private Xvfb, killed), on the launcher or in a session, ends it
// promptly instead of leaving it hung on the dead connection.
#include <SDL2/SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/input.h"
#include "platform/window.h"
#include "support/client_process.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

using Child = ClientProcess;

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

// A joined client quits well within a second of taking the request, by SIGTERM or by
// --quit-after, and the server saw its socket closed with 1000 (--quit-after used to end the
// process with the session still open, which the server saw as 1001).
TEST(ClientProgram, AJoinedClientQuitsAtOnceAndClosesItsSocket) {
  for (bool by_signal : {true, false}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "--quit-after");
    TestServer server({"--parts", "400"});
    ASSERT_TRUE(server.started());
    std::vector<std::string> args{"--server", server.url(), "--auto"};
    // Time for start-up and the join; the welcome below shows the session was up before it.
    constexpr double kAfter = 8;
    if (!by_signal) args.insert(args.end(), {"--quit-after", std::to_string(kAfter)});
    args.push_back("--headless");
    Child kiv(KIV_CLIENT_BIN, args, {"DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_TRUE(kiv.says("SESSION welcome", 20s)) << kiv.output();
    ASSERT_TRUE(server.wait_line("recv hello", 5s));
    if (by_signal) {
      std::this_thread::sleep_for(500ms);  // a few frames of the session
      ::kill(kiv.pid(), SIGTERM);
    }
    ASSERT_TRUE(kiv.says("SESSION quitting", 20s)) << kiv.output();
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(kiv.wait(20s), 0) << kiv.output();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    // Half a second is the aim; a loaded test machine gets the other half.
    EXPECT_LT(took, 1.0) << kiv.output();
    EXPECT_TRUE(server.wait_line("peer-close 1000", 2s)) << kiv.output();
  }
}

// The test seam that holds the client's main thread in every frame, as a software rasteriser's
// slow frame does, while a switch file exists.
struct SlowFrames {
  static constexpr int kFrameMs = 5000;
  std::filesystem::path file;
  SlowFrames() {
    static int made = 0;
    file = std::filesystem::temp_directory_path() /
           ("kiv-slow-frames-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
    std::filesystem::remove(file);
  }
  ~SlowFrames() { std::filesystem::remove(file); }
  std::string env() const { return "KIV_SLOW_FRAMES=" + std::to_string(kFrameMs) + ":" + file.string(); }
  void on() const { std::ofstream(file) << "on"; }
};

using Steady = std::chrono::steady_clock;
double seconds_since(Steady::time_point t) {
  return std::chrono::duration<double>(Steady::now() - t).count();
}

// A joined client whose main thread is held in a five-second frame still quits at once, by
// SIGTERM or by --quit-after, and the server sees its socket closed with 1000 (the request used to
// wait for the frame, and the close for several more).
TEST(ClientProgram, AClientHeldUpInAFrameQuitsAtOnceAndClosesItsSocket) {
  for (bool by_signal : {true, false}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "--quit-after");
    TestServer server({"--parts", "400"});
    ASSERT_TRUE(server.started());
    SlowFrames slow;
    std::vector<std::string> args{"--server", server.url(), "--auto", "--headless"};
    constexpr double kAfter = 12;  // time for start-up, the join and the first slow frame
    if (!by_signal) args.insert(args.end(), {"--quit-after", std::to_string(kAfter)});
    const auto started = Steady::now();
    Child kiv(KIV_CLIENT_BIN, args, {"DISPLAY", "WAYLAND_DISPLAY", slow.env()});
    ASSERT_TRUE(kiv.says("SESSION welcome", 20s)) << kiv.output();
    ASSERT_TRUE(server.wait_line("recv hello", 5s));
    slow.on();
    ASSERT_TRUE(kiv.says("frames are slow", 5s)) << kiv.output();
    std::this_thread::sleep_for(300ms);  // well inside a slow frame
    ASSERT_FALSE(kiv.wait(0ms).has_value()) << "it quit before its frames were slow: " << kiv.output();
    auto asked = Steady::now();
    if (by_signal)
      ::kill(kiv.pid(), SIGTERM);
    else
      asked = started + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(kAfter));
    ASSERT_EQ(kiv.wait(20s), 0) << kiv.output();
    // Half a second is the aim; the rest is for a loaded test machine (and, for --quit-after, the
    // client's own start, which its time counts from).
    EXPECT_LT(seconds_since(asked), 1.5) << kiv.output();
    EXPECT_NE(kiv.output().find("held up in a frame"), std::string::npos) << kiv.output();
    EXPECT_TRUE(server.wait_line("peer-close 1000", 2s)) << kiv.output();
  }
}

// The environment of a client in a window on `display`. The system's desktop libraries under SDL
// (D-Bus) and Mesa's X11 paths keep allocations to the process's end; under the sanitizers, leak
// reports are for our code, so they are off for windowed runs (every other check stays on).
// With no session bus named, D-Bus forks a helper to start one for the display; under the
// sanitizers a fork while another thread allocates can leave that helper stuck on the
// sanitizer's own lock, and the client waiting for it before its first line. A test display has
// no session bus, so the client is pointed at none.
std::vector<std::string> windowed(const std::string& display) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"DISPLAY=:" + display, "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kiv-test-bus",
          "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0"};
}

// A private X server on a display number of its own choosing.
struct PrivateX {
  std::unique_ptr<Child> x;
  std::string number;
  PrivateX() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
    int ready[2];
    if (::pipe(ready) != 0) return;
    x = std::make_unique<Child>(
        "/usr/bin/Xvfb",
        std::vector<std::string>{"-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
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
  Child kiv(KIV_CLIENT_BIN, {}, windowed(x.number));
  ASSERT_TRUE(kiv.says("started", 20s)) << kiv.output();
  ASSERT_EQ(kiv.output().find("offscreen"), std::string::npos) << "it drew in a window: " << kiv.output();
  x.kill();
  EXPECT_EQ(kiv.wait(5s), 0) << kiv.output();
  EXPECT_NE(kiv.output().find("the connection to the display is lost"), std::string::npos) << kiv.output();
}

// The display goes away while the client is in a session drawing its world in a window: it ends
// promptly with its socket closed properly, whether the loss comes between frames or while the
// main thread is held in a long frame (it used to be noticed only when the frame talked to the
// display again, 6 to 8 s later).
TEST(ClientProgram, LosingTheDisplayInASessionEndsItPromptly) {
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "in a long frame" : "between frames");
    PrivateX x;
    if (!x.up()) GTEST_SKIP() << "no Xvfb (scripts/setup installs it)";
    TestServer server({"--parts", "400"});
    ASSERT_TRUE(server.started());
    SlowFrames slow;
    auto env = windowed(x.number);
    env.push_back(slow.env());
    Child kiv(KIV_CLIENT_BIN, {"--server", server.url(), "--auto"}, env);
    ASSERT_TRUE(kiv.says("SESSION welcome", 60s)) << kiv.output();
    ASSERT_EQ(kiv.output().find("offscreen"), std::string::npos) << "it drew in a window: " << kiv.output();
    ASSERT_TRUE(server.wait_line("recv inp", 20s)) << kiv.output();
    std::this_thread::sleep_for(1s);  // frames of the world
    if (held) {
      slow.on();
      ASSERT_TRUE(kiv.says("frames are slow", 10s)) << kiv.output();
      std::this_thread::sleep_for(300ms);
    }
    const auto lost = Steady::now();
    x.kill();
    EXPECT_EQ(kiv.wait(10s), 0) << kiv.output();
    EXPECT_LT(seconds_since(lost), held ? 1.5 : 5.0) << kiv.output();
    EXPECT_NE(kiv.output().find("the connection to the display is lost"), std::string::npos) << kiv.output();
    EXPECT_TRUE(server.wait_line("peer-close 1000", 2s)) << kiv.output();
  }
}

// A client in a session with replicated parts, quitting: its scene goes before the renderer
// its parts are drawn by (under the sanitizers a part's exit on a freed renderer aborts).
TEST(ClientProgram, QuittingFromASessionWithPartsEndsCleanly) {
  TestServer server({"--dm", "1"});
  ASSERT_TRUE(server.started());
  Child kiv(KIV_CLIENT_BIN, {"--headless", "--auto", "--server", server.url(), "--name", "Quinn"},
            {"DISPLAY", "WAYLAND_DISPLAY"});
  ASSERT_TRUE(server.wait_line("recv hello", 60s)) << kiv.output();
  ASSERT_TRUE(server.wait_line("recv inp", 30s)) << kiv.output();
  std::this_thread::sleep_for(1500ms);  // the place's ops arrive and its parts are made
  ::kill(kiv.pid(), SIGTERM);
  EXPECT_EQ(kiv.wait(60s), 0) << kiv.output();
  EXPECT_EQ(kiv.output().find("ERROR: AddressSanitizer"), std::string::npos) << kiv.output();
}

TEST(ClientProgram, SigtermEndsAWindowedClientCleanly) {
  PrivateX x;
  if (!x.up()) GTEST_SKIP() << "no Xvfb (scripts/setup installs it)";
  Child kiv(KIV_CLIENT_BIN, {}, windowed(x.number));
  ASSERT_TRUE(kiv.says("started", 20s)) << kiv.output();
  ::kill(kiv.pid(), SIGTERM);
  EXPECT_EQ(kiv.wait(5s), 0) << kiv.output();
  // The engine's own quit says so; when its first frames on the software rasteriser hold the main
  // thread too long (a slow or sanitized build), the exit watcher ends the run instead, and says
  // that. Either way the signal ended it with a clean status.
  const std::string out = kiv.output();
  EXPECT_TRUE(out.find("asked to quit by a signal") != std::string::npos ||
              out.find("held up in a frame") != std::string::npos)
      << out;
}

// The steps of the window test, run in a child process: SDL's desktop libraries keep what they
// allocate to the process's end, which the sanitizers' leak check must not lay at the tests' door.
// Answers 0, or the number of the first step that went wrong.
int background_steps(const std::string& display) {
  ::setenv("DISPLAY", (":" + display).c_str(), 1);
  auto w = Window::open({});
  if (!w) return 1;
  Input input;
  w->poll(input);  // the window's own showing is no return from the background
  if (w->take_background()) return 2;
  auto push = [](Uint32 type, Uint8 window_event = 0) {
    SDL_Event e{};
    e.type = type;
    e.window.event = window_event;
    SDL_PushEvent(&e);
  };
  push(SDL_WINDOWEVENT, SDL_WINDOWEVENT_MINIMIZED);
  w->poll(input);
  if (w->take_background() != true) return 3;
  if (w->take_background()) return 4;  // taken once
  push(SDL_WINDOWEVENT, SDL_WINDOWEVENT_RESTORED);
  push(SDL_WINDOWEVENT, SDL_WINDOWEVENT_SHOWN);
  w->poll(input);
  if (w->take_background() != false) return 5;
  push(SDL_APP_DIDENTERBACKGROUND);
  w->poll(input);
  if (w->take_background() != true) return 6;
  return 0;
}

// The child's side: runs only in the process the test below starts, and ends it with the answer.
TEST(ClientWindow, StepsInAChildProcess) {
  const char* display = std::getenv("KIV_TEST_WINDOW_DISPLAY");
  if (!display) GTEST_SKIP() << "run by GoingToTheBackgroundAndBackIsToldOnce";
  ::_exit(100 + background_steps(display));  // 100: every step went right
}

TEST(ClientWindow, GoingToTheBackgroundAndBackIsToldOnce) {
  PrivateX x;
  if (!x.up()) GTEST_SKIP() << "no Xvfb (scripts/setup installs it)";
  Child steps("/proc/self/exe", {"--gtest_filter=ClientWindow.StepsInAChildProcess"},
              {"KIV_TEST_WINDOW_DISPLAY=" + x.number, "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
  ASSERT_TRUE(steps.started());
  EXPECT_EQ(steps.wait(20s), 100) << "100 + the step that went wrong; " << steps.output();
}

}  // namespace
}  // namespace kiv
