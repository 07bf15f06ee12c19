// The frame graph's accounting on a fake microsecond clock: the buckets of every frame add up to
// the frame, time spent in one phase shows in its bucket, the split of the per-frame callbacks,
// frames that never drew, hitches and the summary.
#include "diag/frame_graph.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

struct Driver {
  FrameGraph g;
  std::int64_t us = 1'000'000;
  std::int64_t n = 0;
  FrameGraph::Drawn drawn{1, 2, 0, 4};
  FrameGraph::Counts counts;
  Driver() {
    g.clock_us = [this] { return us; };
    g.measure = [this] { return drawn; };
    g.count = [this] { return counts; };
    counts.net_us = 500;
    counts.sub_us = {1000, 0, 0, 0, 0};
  }
  void ms(double v) { us += std::int64_t(v * 1000); }
  // One engine frame: os wait, a physics tick, the per-frame signal, the callbacks, deferred
  // calls, drawing. `extra` adds time to one phase.
  void frame(std::string_view extra = "", double extra_ms = 0, bool draws = true) {
    auto more = [&](std::string_view phase) {
      if (phase == extra) ms(extra_ms);
    };
    ms(4);
    more("os");
    g.tick_first();
    ms(0.5);
    more("phys");
    g.tick_last();
    ms(0.25);
    g.signal();
    ms(0.25);
    more("signals");
    g.frame_first(++n);
    ms(3);
    more("scripts");
    g.frame_last();
    ms(1);
    more("deferred");
    if (!draws) return;
    g.draw_begin();
    ms(6);
    more("draw");
    g.draw_end();
  }
  double sum(const FrameGraph::Record& r) const {
    double s = r.rest;
    for (double v : r.t) s += v;
    return s;
  }
};

TEST(FrameGraph, TheBucketsOfEveryFrameAddUpToTheFrame) {
  Driver d;
  for (int i = 0; i < 20; ++i) d.frame();
  ASSERT_GT(d.g.frames, 10);
  for (const auto& r : d.g.data) {
    if (!r) continue;
    EXPECT_NEAR(d.sum(*r), r->all, 1e-9);
    // The first record starts at the first stamp after opening, without the phases before it.
    if (r->n == 1) continue;
    EXPECT_NEAR(r->all, 15, 1e-9);
    EXPECT_NEAR(r->rest, 0, 1e-9);
    EXPECT_NEAR(r->t[std::size_t(FrameGraph::bucket("os"))], 4, 1e-9);
    EXPECT_NEAR(r->t[std::size_t(FrameGraph::bucket("phys"))], 0.5, 1e-9);
    EXPECT_NEAR(r->t[std::size_t(FrameGraph::bucket("step"))], 0.25, 1e-9);
    EXPECT_NEAR(r->t[std::size_t(FrameGraph::bucket("signals"))], 0.25, 1e-9);
    // The callbacks' 3 ms: messages first, then the sub-timers, the rest to the scene.
    EXPECT_NEAR(r->t[std::size_t(FrameGraph::bucket("net"))], 0.5, 1e-9);
    EXPECT_NEAR(r->t[std::size_t(FrameGraph::bucket("luau"))], 1, 1e-9);
    EXPECT_NEAR(r->t[std::size_t(FrameGraph::bucket("scene"))], 1.5, 1e-9);
    EXPECT_NEAR(r->t[std::size_t(FrameGraph::bucket("deferred"))], 1, 1e-9);
    // The 6 ms of drawing: the renderer's setup and CPU time, the rest waiting on the card.
    EXPECT_NEAR(r->t[std::size_t(FrameGraph::bucket("wait"))], 3, 1e-9);
    EXPECT_NEAR(r->gpu, 4, 1e-9);
  }
}

TEST(FrameGraph, FiveMillisecondsInOnePhaseShowInItsBucket) {
  const struct {
    const char* phase;
    const char* bucket;
  } cases[] = {{"os", "os"},         {"phys", "phys"},         {"signals", "signals"},
               {"scripts", "scene"}, {"deferred", "deferred"}, {"draw", "wait"}};
  for (const auto& c : cases) {
    Driver d;
    for (int i = 0; i < 10; ++i) d.frame();
    const auto before = d.g.summary(2);
    const std::int64_t from = d.n + 1;
    for (int i = 0; i < 10; ++i) d.frame(c.phase, 5);
    // Two more frames finish the test frames' records.
    d.frame();
    d.frame();
    const auto after = d.g.summary(from + 1);
    ASSERT_GE(int(after["frames"]), 8) << c.phase;
    const double grew = double(after[c.bucket][0]) - double(before[c.bucket][0]);
    EXPECT_NEAR(grew, 5, 0.6) << c.phase;
    EXPECT_NEAR(double(after["all"][0]) - double(before["all"][0]), 5, 0.6) << c.phase;
    EXPECT_NEAR(double(after["rest"][0]), 0, 1e-6) << c.phase;
  }
}

TEST(FrameGraph, MessagesAndSubTimersNeverTakeMoreThanTheCallbacksHad) {
  Driver d;
  d.counts.net_us = 9000;  // more than the 3 ms the callbacks took
  d.counts.sub_us = {2000, 2000, 0, 0, 0};
  for (int i = 0; i < 5; ++i) d.frame();
  const auto& r = *d.g.data[1];
  EXPECT_NEAR(r.t[std::size_t(FrameGraph::bucket("net"))], 3, 1e-9);
  EXPECT_NEAR(r.t[std::size_t(FrameGraph::bucket("luau"))], 0, 1e-9);
  EXPECT_NEAR(r.t[std::size_t(FrameGraph::bucket("scene"))], 0, 1e-9);
  d.counts.net_us = 0;
  for (int i = 0; i < 5; ++i) d.frame();
  const auto& s = *d.g.data[std::size_t(d.g.at - 1)];
  EXPECT_NEAR(s.t[std::size_t(FrameGraph::bucket("luau"))], 2, 1e-9);
  EXPECT_NEAR(s.t[std::size_t(FrameGraph::bucket("sim"))], 1, 1e-9);
  EXPECT_NEAR(s.t[std::size_t(FrameGraph::bucket("scene"))], 0, 1e-9);
  EXPECT_NEAR(d.sum(s), s.all, 1e-9);
}

TEST(FrameGraph, AFrameThatNeverDrewClosesAtTheNextFirstStamp) {
  Driver d;
  for (int i = 0; i < 4; ++i) d.frame("", 0, false);
  for (int i = 0; i < 3; ++i) d.frame();
  ASSERT_GE(d.g.frames, 3);
  const auto& r = *d.g.data[0];
  EXPECT_EQ(r.wall, 0);
  EXPECT_NEAR(r.t[std::size_t(FrameGraph::bucket("wait"))], 0, 1e-9);
  EXPECT_NEAR(d.sum(r), r.all, 1e-9);
  EXPECT_GT(r.all, 0);
}

TEST(FrameGraph, HitchesNeedTheLimitAndOneAndAHalfTimesTheUsualAndNotTheFirstFrames) {
  Driver d;
  d.frame();
  d.frame("os", 60);  // long, but among the first three finished
  d.frame("os", 60);
  for (int i = 0; i < 8; ++i) d.frame();
  EXPECT_TRUE(d.g.hitches.empty());
  d.frame("os", 40);  // 55 ms against a smoothed 18
  d.frame();
  d.frame();
  ASSERT_EQ(d.g.hitches.size(), 1u);
  EXPECT_EQ(d.g.hitches.back().most.rfind("vsync / os wait 44", 0), 0u) << d.g.hitches.back().most;
  // Holding drops finished frames: the ring stands still.
  const auto frames = d.g.frames;
  d.g.hold(true);
  for (int i = 0; i < 5; ++i) d.frame();
  EXPECT_EQ(d.g.frames, frames);
  d.g.hold(false);
  d.frame();
  d.frame();
  EXPECT_GT(d.g.frames, frames);
}

TEST(FrameGraph, TheSummaryOfAnEmptyRingHasOnlyItsCountsAndTheRingWrapsAt300) {
  Driver d;
  const auto empty = d.g.summary();
  EXPECT_EQ(empty, (nlohmann::json{{"frames", 0}, {"hitches", 0}}));
  for (int i = 0; i < 310; ++i) d.frame();
  const auto s = d.g.summary();
  EXPECT_EQ(int(s["frames"]), FrameGraph::N);
  EXPECT_EQ(s["all"], (nlohmann::json{15.0, 15.0, 15.0, 15.0}));
  EXPECT_EQ(s.size(), 2u + FrameGraph::COLS.size() + 3u);
}

TEST(FrameGraph, PickingAFrameOrAHitchHoldsAndAnOverwrittenHitchShowsArchived) {
  Driver d;
  for (int i = 0; i < 10; ++i) d.frame();
  d.frame("os", 60);
  for (int i = 0; i < 3; ++i) d.frame();
  ASSERT_EQ(d.g.hitches.size(), 1u);
  const FrameGraph::Record hitch = d.g.hitches.back();

  // A click at three quarters of the graph's width picks slot 225; past the end, the last.
  d.g.click(750, 1000);
  EXPECT_TRUE(d.g.held);
  EXPECT_EQ(d.g.chosen, 225);
  // Slot 225 was never written: the newest frame shows.
  EXPECT_EQ(d.g.shown()->n, d.n - 2) << "a frame is finished two frames on";
  d.g.click(5000, 1000);
  EXPECT_EQ(d.g.chosen, 299);
  d.g.click(-3, 1000);
  EXPECT_EQ(d.g.chosen, 0);

  // The hitch still lies in the ring: its slot is chosen.
  d.g.pick(0);
  EXPECT_EQ(d.g.chosen, hitch.slot);
  EXPECT_FALSE(d.g.archived);
  EXPECT_EQ(d.g.shown()->n, hitch.n);

  // Resuming forgets the choice; holding chooses the newest frame.
  d.g.hold(false);
  EXPECT_EQ(d.g.chosen, -1);
  EXPECT_EQ(d.g.shown()->n, d.g.data[std::size_t((d.g.at + FrameGraph::N - 1) % FrameGraph::N)]->n);
  d.g.hold(true);
  EXPECT_EQ(d.g.chosen, (d.g.at + FrameGraph::N - 1) % FrameGraph::N);
  d.g.hold(false);

  // Once the ring has gone round, the hitch shows archived, with no chosen slot.
  for (int i = 0; i < FrameGraph::N; ++i) d.frame();
  d.g.pick(0);
  EXPECT_TRUE(d.g.held);
  EXPECT_EQ(d.g.chosen, -1);
  ASSERT_TRUE(d.g.archived);
  EXPECT_EQ(d.g.shown()->n, hitch.n);
  d.g.pick(7);  // no such hitch: nothing changes
  EXPECT_EQ(d.g.shown()->n, hitch.n);
}

TEST(FrameGraph, WhyNamesEveryChangeInItsOrderAndTheDisplayLineTellsTheSetup) {
  using C = FrameGraph::Counters;
  const struct {
    C before, now;
    std::string log, want;
  } cases[] = {
      {{{"ok", 5}}, {{"ok", 5}}, "", "-"},
      {{{"SURFACE", 1}, {"MESH", 0}, {"ok", 3}, {"nodes", 100}},
       {{"SURFACE", 3}, {"MESH", 1}, {"ok", 5}, {"nodes", 97}},
       "",
       "shaders built: 2 surface, 1 mesh, +2 assets loaded, -3 nodes"},
      // Every kind of program in its fixed order, before every other change; nodes after the
      // counts of the game, the card and the log last.
      {{{"SPECIALIZATION", 4},
        {"MESH", 1},
        {"DRAW", 10},
        {"SURFACE", 0},
        {"mirror", 2},
        {"nodes", 50},
        {"ents", 0},
        {"vram", 0},
        {"log", 1}},
       {{"SPECIALIZATION", 5},
        {"MESH", 3},
        {"DRAW", 12},
        {"SURFACE", 1},
        {"mirror", 3},
        {"nodes", 53},
        {"ents", 2},
        {"vram", 200000},
        {"log", 2}},
       "gl: shader 7 does not build",
       "shaders built: 1 surface, 2 draw, 2 mesh, 1 specialization, +1 room reflections, +2 people, cars, "
       "+3 nodes, +0.2 MB on the card, log: gl: shader 7 does not build"},
      {{{"vram", 0}, {"mirror", 1}},
       {{"vram", 2500000}, {"mirror", 2}},
       "",
       "+1 room reflections, +2.5 MB on the card"},
      {{{"vram", 0}}, {{"vram", 90000}}, "", "-"},
      {{{"log", 4}}, {{"log", 5}}, std::string(100, 'x'), "log: " + std::string(80, 'x')},
      // A counter that appears only now has nothing to compare with.
      {{}, {{"dm", 40}}, "", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(FrameGraph::why(c.before, c.now, c.log), c.want);

  // Counted at each frame: the first has nothing before it.
  Driver d;
  double ents = 1;
  d.g.count = [&] {
    auto c = d.counts;
    c.now = {{"ents", ents}};
    ents += 1;
    return c;
  };
  for (int i = 0; i < 5; ++i) d.frame();
  std::vector<std::string> whys;
  for (const auto& r : d.g.data)
    if (r) whys.push_back(r->why);
  ASSERT_GE(whys.size(), 2u);
  EXPECT_EQ(whys[0], "-");
  for (std::size_t i = 1; i < whys.size(); ++i) EXPECT_EQ(whys[i], "+1 people, cars");

  FrameGraph::Record r;
  r.counts.display = {0.75, 1280, 720, true, 2, 0, true, "5 (medium)"};
  EXPECT_EQ(FrameGraph::display_line(r),
            "3D auto 75.0%  ~960x540 -> 1280x720  MSAA 4  cap screen  vsync on  5 (medium)");
  r.counts.display = {1, 800, 600, false, 3, 60, std::nullopt, "10 (ultra)"};
  EXPECT_EQ(FrameGraph::display_line(r),
            "3D fixed 100.0%  ~800x600 -> 800x600  MSAA 8  cap 60 fps  vsync ?  10 (ultra)");
}

}  // namespace
}  // namespace kiv
