// The Performance panel's accounting self-test on a real scene tree and a counting clock: a known delay
// spun in one phase lands in its bucket, and a wrong phase or a closed panel is refused at once.
#include "dev/perf.h"

#include <gtest/gtest.h>

#include <optional>

#include "dev/table.h"
#include "platform/scene_tree.h"

namespace kiv {
namespace {

using nlohmann::json;

struct Rig {
  SceneTree tree;
  Perf* perf = nullptr;
  std::int64_t now_us = 0;
  Rig() {
    perf = static_cast<Perf*>(tree.root()->add_child(std::make_unique<Perf>()));
    perf->start();
    // A clock that moves a microsecond at each reading: the spin then takes exactly its time,
    // whatever else the machine is doing, and the rest of a frame only a few readings.
    perf->graph.clock_us = [this] { return ++now_us; };
  }
  json inject(std::string phase, double ms, int count) {
    std::optional<json> out;
    spawn([](Perf* p, std::string ph, double m, int c, std::optional<json>* o) -> Task<void> {
      *o = co_await p->inject(std::move(ph), m, c);
    }(perf, std::move(phase), ms, count, &out));
    for (int i = 0; i < 200 && !out; ++i) tree.frame(1.0 / 60);
    return out.value_or(json{{"error", "never ended"}});
  }
};

TEST(PerfInject, FiveMillisecondsInOnePhaseLandInItsBucket) {
  const struct {
    const char* phase;
    const char* bucket;
  } cases[] = {{"scripts", "scene"}, {"signals", "signals"}, {"deferred", "deferred"}};
  for (const auto& c : cases) {
    Rig rig;
    rig.perf->opened();
    const json r = rig.inject(c.phase, 5, 10);
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["bucket"], c.bucket);
    EXPECT_EQ(r["calls"], 10) << c.phase;
    EXPECT_EQ(r["expected"], 50.0) << c.phase;
    EXPECT_GE(int(r["frames"]), 10) << c.phase;
    // The spin lands in the expected bucket, and the whole frame grew by as much.
    EXPECT_NEAR(double(r[c.bucket]), 50, 10) << c.phase << " " << r.dump();
    EXPECT_NEAR(double(r["all"]), 50, 15) << c.phase << " " << r.dump();
    rig.perf->shut();
  }
}

TEST(PerfInject, AWrongPhaseOrAClosedPanelIsRefusedAtOnce) {
  const json refused = {
      {"error", "inject os|physics|signals|scripts|deferred|draw <ms>, with this window open"}};
  Rig rig;
  EXPECT_EQ(rig.inject("scripts", 5, 10), refused) << "not open";
  rig.perf->opened();
  EXPECT_EQ(rig.inject("elsewhere", 5, 10), refused);
  rig.perf->shut();
}

TEST(PerfPanel, TheLongFramesTableListsInjectedHitchesNewestFirstAndPickingOneHolds) {
  Rig rig;
  Perf& p = *rig.perf;
  std::int64_t us = 0, n = 0;
  FrameGraph& g = p.graph;
  g.clock_us = [&] { return us; };
  auto frame = [&](double ms) {
    g.frame_first(++n);
    us += std::int64_t(ms * 1000);
    g.frame_last();
    g.draw_begin();
    g.draw_end();
  };
  p.numbers();
  ASSERT_NE(p.hitch_table(), nullptr);
  EXPECT_EQ(p.hitch_table()->count(), 0);
  EXPECT_EQ(p.hitch_table()->empty, "none so far (over 34 ms, and 1.6 times the usual)");
  EXPECT_EQ(p.note(), "Alt+P   0 long frames");

  for (int i = 0; i < 20; ++i) frame(10);
  frame(45);
  for (int i = 0; i < 20; ++i) frame(10);
  frame(80);
  frame(10);
  frame(10);
  p.numbers();
  ASSERT_EQ(p.hitch_table()->count(), 2);
  const auto newest = p.hitch_table()->row(0), older = p.hitch_table()->row(1);
  EXPECT_EQ(newest[1].text, "80");
  EXPECT_EQ(older[1].text, "45");
  // Over 50 ms is bad, below it a warning.
  EXPECT_EQ(newest[1].colour, DevType::BAD);
  EXPECT_EQ(older[1].colour, DevType::WARN);
  EXPECT_EQ(newest[2].text.rfind("scene & world 80", 0), 0u) << newest[2].text;
  EXPECT_EQ(std::stoll(older[0].text), g.hitches.front().n);
  EXPECT_EQ(p.note(), "Alt+P   2 long frames");

  // Picking the older row holds the picture on that frame.
  p.pick(1);
  EXPECT_TRUE(g.held);
  ASSERT_NE(g.shown(), nullptr);
  EXPECT_EQ(g.shown()->n, g.hitches.front().n);
  EXPECT_EQ(p.note(), "Click a frame   Shift+F8 resumes");
  p.hold(false);
  EXPECT_FALSE(g.held);
  EXPECT_EQ(g.chosen, -1);
}

}  // namespace
}  // namespace kiv
