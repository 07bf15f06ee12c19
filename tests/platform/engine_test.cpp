// The engine's run loop without drawing: the frame cap paces it whatever the loop's queue does,
// a cap of nothing or nonsense never spins or divides by zero, and SIGTERM closes like the
// window's close button.
#include "platform/engine.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/input.h"
#include "platform/loop.h"
#include "platform/node.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

// Counts the frames it sees.
struct Counter : Node {
  int* frames;
  explicit Counter(int* f) : Node("Counter"), frames(f) {}
  void process(double) override { ++*frames; }
};

// Frames drawn in `seconds` of a headless run with the given cap, while `busy` posts work to the
// loop's queue every half millisecond.
int frames_in(double seconds, double cap, bool busy) {
  const std::string after = std::to_string(seconds);
  const char* argv[] = {"kiv", "--headless", "--quit-after", after.c_str()};
  Engine::set_options(Engine::parse(4, argv));
  Engine::set_frame_cap(cap);
  SceneTree tree;
  int frames = 0;
  tree.set_scene([&] { return std::make_unique<Counter>(&frames); });
  std::atomic<bool> stop{false};
  std::atomic<int> ran{0};
  std::thread poster;
  if (busy)
    poster = std::thread([&] {
      while (!stop) {
        Loop::post([&] { ++ran; });
        std::this_thread::sleep_for(500us);
      }
    });
  EXPECT_EQ(Engine::run(tree), 0);
  stop = true;
  if (poster.joinable()) poster.join();
  if (busy) {
    EXPECT_GT(ran.load(), 100) << "posted work still runs between frames";
  }
  Loop::run_pending();
  return frames;
}

TEST(EngineLoop, TheFrameCapPacesTheLoopEvenWhileWorkIsPosted) {
  // Bounds leave room for a loaded machine, which only ever makes frames late; the faults these
  // catch are frames far beyond the cap (hundreds in half a second).
  EXPECT_NEAR(frames_in(0.5, 20, false), 10, 4);
  // A download's completion, say, wakes the loop, but draws no extra frame.
  EXPECT_NEAR(frames_in(0.5, 20, true), 10, 4);
  // No cap and nothing that paces the frames (no window): 60 a second, not as fast as it can.
  EXPECT_NEAR(frames_in(0.5, 0, true), 30, 12);
  EXPECT_NEAR(frames_in(0.5, std::nan(""), false), 30, 12);
  Engine::set_frame_cap(0);
}

// Asked for, a quick frame follows at once when nothing is drawn; the ask lapses with the frame
// that made it, so the frame cap paces the loop again as soon as nobody asks.
TEST(EngineLoop, AQuickFrameIsAskedFrameByFrameAndLapses) {
  using Steady = std::chrono::steady_clock;
  const char* argv[] = {"kiv", "--headless", "--quit-after", "0.6"};
  Engine::set_options(Engine::parse(4, argv));
  Engine::set_frame_cap(0);
  SceneTree tree;
  const auto t0 = Steady::now();
  int early = 0, late = 0;
  bool asked_seen = false;
  tree.process_frame.connect([&](double) {
    const auto at = Steady::now() - t0;
    // Asked during the first 0.3 s only.
    if (at < 300ms) {
      ++early;
      Engine::quick_frame();
      asked_seen = asked_seen || Engine::quick_asked();
    } else if (at > 350ms) {
      ++late;
      EXPECT_FALSE(Engine::quick_asked()) << "an ask outlived its frame";
    }
  });
  EXPECT_EQ(Engine::run(tree), 0);
  EXPECT_TRUE(asked_seen);
  // 0.3 s at the frame cap is some 18 frames; quick ones come every QUICK_FRAME_US at the most
  // (a loaded machine only makes them fewer).
  EXPECT_GT(early, 40);
  EXPECT_LE(early, int(300'000 / Engine::QUICK_FRAME_US) + 10);
  // The last 0.25 s at 60 a second, whatever came before.
  EXPECT_NEAR(late, 15, 8);
}

TEST(EngineLoop, FrameLengthAndTheSettingsTextAsACap) {
  struct Interval {
    double cap, refresh;
    std::uint64_t us;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const Interval& c : std::initializer_list<Interval>{{60, 0, 16666},
                                                           {30, 144, 33333},
                                                           {0, 0, 16666},
                                                           {0, 144, 6944},
                                                           {0, 10, 16666},
                                                           {-5, 0, 16666},
                                                           {std::nan(""), 0, 16666},
                                                           {inf, 0, 16666},
                                                           {0.5, 0, 16666},
                                                           {0, std::nan(""), 16666}})
    EXPECT_EQ(Engine::frame_interval_us(c.cap, c.refresh), c.us) << c.cap << " " << c.refresh;

  struct Cap {
    const char* fps;
    double refresh, cap;
  };
  for (const Cap& c : std::initializer_list<Cap>{
           {"60", 60, 0},    // the display paces it
           {"60", 144, 60},  // capped below the display
           {"120", 60, 0},   // more than the display shows
           {"30", 60, 30},
           {"screen", 144, 0},
           {"60", 0, 60},     // offscreen: no display paces it
           {"screen", 0, 0},  // (and the frame length then falls to 60 a second)
           {"0", 0, 60},      // nonsense reads as the default
           {"abc", 0, 60},
           {"", 0, 60},
           {"-30", 0, 60},
           {"1e999", 0, 60},
       })
    EXPECT_EQ(Engine::cap_of(c.fps, c.refresh), c.cap) << c.fps << " at " << c.refresh;
}

TEST(EngineLoop, SigtermClosesLikeTheWindowsCloseButton) {
  const char* argv[] = {"kiv", "--headless", "--quit-after", "5"};
  Engine::set_options(Engine::parse(4, argv));
  SceneTree tree;
  int frames = 0;
  tree.set_scene([&] { return std::make_unique<Counter>(&frames); });
  int closes = 0;
  Engine::set_close_handler([&] {
    ++closes;
    tree.quit(3);
  });
  tree.after(0.05, [] { ::raise(SIGTERM); });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Engine::run(tree), 3) << "the close handler ended the run";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(closes, 1);
  Engine::set_close_handler(nullptr);
  // The run gave the signal back: outside it SIGTERM is no longer the engine's.
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(EngineLoop, BackgroundNotificationsReachThePauseHandler) {
  std::vector<bool> seen;
  Engine::set_pause_handler([&](bool on) { seen.push_back(on); });
  Engine::background(true);
  Engine::background(false);
  Engine::set_pause_handler(nullptr);
  Engine::background(true);  // no handler: nothing happens
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

// A clock that moves by `step` microseconds on every reading, so that seconds of the loop's time
// pass in a few real milliseconds.
struct FastClock {
  explicit FastClock(std::uint64_t step) {
    Clock::set_source([t = std::uint64_t{0}, step]() mutable { return t += step; });
  }
  ~FastClock() { Clock::reset_source(); }
};

TEST(EngineLoop, QuitAfterAsksTheCloseHandlerOnceAndCutsAStuckCloseShort) {
  const char* argv[] = {"kiv", "--headless", "--quit-after", "1"};
  Engine::set_options(Engine::parse(4, argv));
  Engine::set_frame_cap(0);
  FastClock clock(20'000);
  SceneTree tree;
  int frames = 0;
  tree.set_scene([&] { return std::make_unique<Counter>(&frames); });
  int closes = 0;
  // A close that never finishes (a session whose server went silent, say).
  Engine::set_close_handler([&] { ++closes; });
  EXPECT_EQ(Engine::run(tree), 0);
  Engine::set_close_handler(nullptr);
  EXPECT_EQ(closes, 1);
  EXPECT_GT(frames, 10) << "the close was given its time";
}

// Frames and frames drawn in `seconds` of loop time, with a still check.
std::pair<int, std::uint64_t> drawn_in(double seconds, std::function<bool()> still, bool typing = false) {
  const std::string after = std::to_string(seconds);
  const char* argv[] = {"kiv", "--headless", "--quit-after", after.c_str()};
  Engine::set_options(Engine::parse(4, argv));
  Engine::set_frame_cap(0);
  FastClock clock(5'000);
  SceneTree tree;
  int frames = 0;
  tree.set_scene([&] { return std::make_unique<Counter>(&frames); });
  Engine::set_still_check(std::move(still));
  // What is drawn, not how often the tree runs: the pace of still frames is tested below.
  Engine::hold_pace(true);
  // Nothing 3D to draw: the launcher's front page.
  Engine::render()->viewport_set_active(Engine::render()->main_viewport(), false);
  std::uint64_t drawn = 0;
  auto watch = tree.process_frame.connect([&](double) {
    drawn = Engine::render()->stats().frames;
    if (typing) Engine::input().push(KeyEvent{});
  });
  EXPECT_EQ(Engine::run(tree), 0);
  Engine::hold_pace(false);
  Engine::set_still_check(nullptr);
  Engine::input().take();
  return {frames, drawn};
}

TEST(EngineLoop, AStillScreenIsDrawnOnChangeOnInputAndOnceASecond) {
  // Every frame is drawn without a check, and while the picture changes.
  auto [f1, d1] = drawn_in(3, nullptr);
  EXPECT_GE(d1 + 1, static_cast<std::uint64_t>(f1));
  auto [f2, d2] = drawn_in(3, [] { return false; });
  EXPECT_GE(d2 + 1, static_cast<std::uint64_t>(f2));
  // A still picture: the first frame, then once a second, and the last (screenshot's) frame.
  auto [f3, d3] = drawn_in(3, [] { return true; });
  EXPECT_GT(f3, 30);
  EXPECT_GE(d3, 3u);
  EXPECT_LE(d3, 6u);
  // Input wakes the drawing however still the picture.
  const auto still = [] { return true; };
  auto [f4, d4] = drawn_in(3, still, true);
  EXPECT_GE(d4 + 2, static_cast<std::uint64_t>(f4));
}

// A screen that stays still is looked at STILL_FRAME_US apart after a few frames, not at the frame
// rate, unless a hold keeps the pace; work posted to the loop ends such a pause at once.
TEST(EngineLoop, AStillScreenSlowsThePaceUntilWorkComes) {
  using Steady = std::chrono::steady_clock;
  auto run = [](bool hold, bool post) {
    const char* argv[] = {"kiv", "--headless", "--quit-after", "0.6"};
    Engine::set_options(Engine::parse(4, argv));
    Engine::set_frame_cap(0);
    SceneTree tree;
    std::vector<Steady::time_point> frames;
    std::mutex frames_mutex;
    tree.process_frame.connect([&](double) {
      std::lock_guard lock(frames_mutex);
      frames.push_back(Steady::now());
    });
    Engine::set_still_check([] { return true; });
    Engine::render()->viewport_set_active(Engine::render()->main_viewport(), false);
    if (hold) Engine::hold_pace(true);
    // Posted a few milliseconds after a frame of the slowed pace began.
    std::atomic<std::int64_t> posted_at{0};
    std::thread poster;
    if (post)
      poster = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::size_t seen;
        {
          std::lock_guard lock(frames_mutex);
          seen = frames.size();
        }
        for (;;) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          std::lock_guard lock(frames_mutex);
          if (frames.size() > seen) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        posted_at = Steady::now().time_since_epoch().count();
        Loop::post([] {});
      });
    EXPECT_EQ(Engine::run(tree), 0);
    if (poster.joinable()) poster.join();
    if (hold) Engine::hold_pace(false);
    Engine::set_still_check(nullptr);
    double wake_ms = -1;
    for (auto t : frames)
      if (post && t.time_since_epoch().count() > posted_at) {
        wake_ms = std::chrono::duration<double, std::milli>(t.time_since_epoch() -
                                                            Steady::duration(posted_at.load()))
                      .count();
        break;
      }
    return std::make_pair(frames.size(), wake_ms);
  };
  const auto [paced, unused] = run(false, false);
  const auto [held, unused2] = run(true, false);
  // 0.6 s: a few frames at the frame rate, then one every 50 ms; held, all at 60 a second.
  EXPECT_LE(paced, 20u);
  EXPECT_GE(held, 25u);
  // Without the wake the next frame would come some 45 ms after the post.
  const auto [frames, wake_ms] = run(false, true);
  EXPECT_GE(wake_ms, 0);
  EXPECT_LT(wake_ms, 30) << frames << " frames";
}

}  // namespace
}  // namespace kiv
