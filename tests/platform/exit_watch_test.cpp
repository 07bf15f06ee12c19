// The exit watch: every kind of request (a close begun, a signal, the run's time, the display's
// hang-up) ends a main thread that stays held up, within its stall time; a main thread that keeps
// coming round is left to close in its own way unless the close runs too long; the tear-down
// ends with the run's code; and nothing happens without a request.
#include "platform/exit_watch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/loop.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A watch whose end is only noted.
struct Watched {
  std::atomic<int> code{-1};
  std::atomic<bool> ended{false};
  Steady::time_point ended_at;
  std::unique_ptr<ExitWatch> watch;

  explicit Watched(ExitWatch::Plan plan) {
    plan.end = [this](int c) {
      ended_at = Steady::now();
      code = c;
      ended = true;
    };
    watch = std::make_unique<ExitWatch>(std::move(plan));
  }
  ~Watched() {
    watch.reset();
    Loop::clear();  // the watcher's wake-ups for the main thread
  }
  bool wait_end(std::chrono::milliseconds most) {
    for (auto until = Steady::now() + most; !ended && Steady::now() < until;)
      std::this_thread::sleep_for(2ms);
    return ended;
  }
};

ExitWatch::Plan plan_with(std::chrono::milliseconds stall) {
  ExitWatch::Plan p;
  p.stall = stall;
  return p;
}

TEST(ExitWatch, EveryKindOfRequestEndsAHeldUpMainThread) {
  enum class By { arm, signal, time, display };
  for (By by : {By::arm, By::signal, By::time, By::display}) {
    SCOPED_TRACE(static_cast<int>(by));
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ExitWatch::Plan plan = plan_with(150ms);
    plan.display_fd = pair[0];
    std::atomic<int> gone{0};
    plan.display_gone = [&] { ++gone; };
    const auto time_up = Steady::now() + 400ms;
    if (by == By::time) plan.quit_at = time_up;
    Watched w(std::move(plan));
    std::this_thread::sleep_for(300ms);  // held up long before the request: still nothing
    EXPECT_FALSE(w.ended);
    const auto asked = by == By::time ? time_up : Steady::now();
    if (by == By::arm) w.watch->arm();
    if (by == By::signal) ExitWatch::signalled();
    if (by == By::display) ::close(pair[1]);
    // The main thread has not come round for longer than the stall: it ends at once, except
    // the armed one, which came round as it armed.
    ASSERT_TRUE(w.wait_end(2s));
    EXPECT_EQ(w.code, 0);
    EXPECT_LT(w.ended_at - asked, by == By::arm ? 1s : 500ms);
    if (by == By::arm) {
      EXPECT_GE(w.ended_at - asked, 140ms) << "the stall is counted from the last beat";
    }
    EXPECT_EQ(gone, by == By::display ? 1 : 0);
    ::close(pair[0]);
    if (by != By::display) ::close(pair[1]);
  }
}

TEST(ExitWatch, AMainThreadThatComesRoundClosesInItsOwnWay) {
  Watched w(plan_with(200ms));
  w.watch->arm();
  for (auto until = Steady::now() + 700ms; Steady::now() < until;) {
    w.watch->beat();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(w.ended) << "a beating main thread is left alone";
  const auto stopped = Steady::now();
  ASSERT_TRUE(w.wait_end(2s));
  EXPECT_GE(w.ended_at - stopped, 190ms);
}

TEST(ExitWatch, ACloseThatRunsTooLongEndsEvenWhileTheMainThreadComesRound) {
  ExitWatch::Plan plan = plan_with(10s);
  plan.most = 300ms;
  Watched w(std::move(plan));
  const auto armed = Steady::now();
  w.watch->arm();
  while (!w.ended && Steady::now() - armed < 3s) {
    w.watch->beat();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(w.ended);
  EXPECT_GE(w.ended_at - armed, 290ms);
  EXPECT_LT(w.ended_at - armed, 1500ms);
}

TEST(ExitWatch, AHeldUpTearDownEndsWithTheRunsCode) {
  ExitWatch::Plan plan = plan_with(10s);
  plan.finish_stall = 150ms;
  Watched w(std::move(plan));
  w.watch->finishing(7);
  ASSERT_TRUE(w.wait_end(2s));
  EXPECT_EQ(w.code, 7);
}

TEST(ExitWatch, DataOnTheDisplaysConnectionIsNoHangUp) {
  int pair[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ExitWatch::Plan plan = plan_with(50ms);
  plan.display_fd = pair[0];
  std::atomic<bool> gone{false};
  plan.display_gone = [&] { gone = true; };
  {
    Watched w(std::move(plan));
    ASSERT_EQ(::write(pair[1], "event", 5), 5);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(w.ended);
    EXPECT_FALSE(gone);
    char buf[8];
    EXPECT_EQ(::read(pair[0], buf, sizeof buf), 5) << "the data stays for the display's own reader";
  }
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace kiv
