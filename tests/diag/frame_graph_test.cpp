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

}  // namespace
}  // namespace kiv
