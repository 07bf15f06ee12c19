// The Performance panel's accounting self-test on a real scene tree and a counting clock: a known delay
// spun in one phase lands in its bucket, and a wrong phase or a closed panel is refused at once;
// the long frames, the phase table's two groups, and frame samples offered by the panel.
#include "dev/perf.h"

#include <gtest/gtest.h>

#include <optional>

#include "dev/table.h"
#include "platform/scene_tree.h"
#include "world/mirror.h"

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

TEST(PerfPanel, ThePhaseTableHoldsTenRowsOfTwoGroups) {
  Rig rig;
  Perf& p = *rig.perf;
  std::int64_t us = 0, n = 0;
  FrameGraph& g = p.graph;
  g.clock_us = [&] { return us; };
  for (int i = 0; i < 5; ++i) {
    g.frame_first(++n);
    us += 12'000;
    g.frame_last();
    g.draw_begin();
    g.draw_end();
  }
  p.numbers();
  const Table* t = p.phase_table();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->count(), Perf::PHASE_ROWS);
  ASSERT_EQ(t->cols.size(), 10u);
  // Column j of the graph is in row j mod 10, on the left below ten, on the right from ten.
  struct Case {
    int row;
    std::size_t at;
    std::string name;
  } cases[] = {{0, 0, "whole frame"}, {0, 5, "game UI + boards"}, {1, 0, "vsync / os wait"},
               {7, 5, "present, card"}, {8, 5, "untracked"}, {9, 0, "VM flush + GC"}, {9, 5, "GPU"}};
  for (const Case& c : cases) {
    const auto row = t->row(c.row);
    ASSERT_EQ(row.size(), 10u) << c.row;
    EXPECT_EQ(row[c.at].text, c.name) << c.row << " " << c.at;
  }
  // The whole frame's values in white, a value near zero dimmed.
  const auto first = t->row(0);
  EXPECT_EQ(first[2].text, "12.0");
  EXPECT_EQ(first[2].colour, (Color{1, 1, 1, 1}));
  const auto gpu = t->row(9);
  EXPECT_EQ(gpu[7].text, "0.0");
  EXPECT_EQ(gpu[7].colour, DevType::DIM);
  // Both groups' "frame" titles follow the chosen frame.
  EXPECT_EQ(t->cols[1].title, "last");
  EXPECT_EQ(t->cols[6].title, "last");
  p.hold(true);  // holding chooses the newest frame
  ASSERT_NE(g.shown(), nullptr);
  EXPECT_EQ(t->cols[1].title, std::to_string(g.shown()->n));
  EXPECT_EQ(t->cols[6].title, t->cols[1].title);
}

// Each finished record's "why", oldest first.
std::vector<std::string> whys(const FrameGraph& g) {
  std::vector<std::string> out;
  for (const auto& r : g.data)
    if (r) out.push_back(r->why);
  return out;
}

TEST(PerfPanel, RoomCapturesAndNodesCountedByTheFrameInWhichTheyChanged) {
  Rig rig;
  auto* mirror = static_cast<Mirror*>(rig.tree.root()->add_child(std::make_unique<Mirror>(nullptr, nullptr)));
  Perf::mirror_for_tests = mirror;
  rig.perf->opened();
  Perf::mirror_for_tests = nullptr;
  const FrameGraph& g = rig.perf->graph;
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) rig.tree.frame(1.0 / 60);
  };
  frames(4);
  // Between two frames the room is captured once and three nodes come.
  mirror->step({1, 1, 1}, 1.0 / 60);
  ASSERT_EQ(mirror->taken, 1);
  for (int i = 0; i < 3; ++i) rig.tree.root()->add_child(std::make_unique<Node>("more"));
  frames(4);
  // The room reflections go with their node: the count falls to nothing, and nothing reads the
  // freed node afterwards.
  rig.tree.root()->remove_child(mirror);
  frames(4);

  std::vector<std::string> changed;
  for (const std::string& w : whys(g))
    if (w != "-") changed.push_back(w);
  EXPECT_EQ(changed,
            (std::vector<std::string>{"+1 room reflections, +3 nodes", "-1 room reflections, -1 nodes"}))
      << ::testing::PrintToString(whys(g));
  rig.perf->shut();
}

TEST(PerfSample, ThePanelMeasuresWithItsKnobsAndShowsTheFiguresOrTheRefusal) {
  Rig rig;
  Perf& p = *rig.perf;
  std::int64_t us = 0;
  std::string quality = "auto";
  FrameSample::State state;
  state.resolution = "auto";
  p.sample_knobs.get = [&] { return state; };
  p.sample_knobs.set = [&](const FrameSample::State& s) { state = s; };
  p.sample_knobs.read = [] {
    FrameSample::Reading r;
    r.gpu_ms = 4;
    return r;
  };
  p.sample_knobs.quality = [&] { return quality; };
  p.sample_knobs.tag = [] { return std::string("8 (high)"); };
  p.sample_knobs.size = [] { return std::array<int, 2>{640, 360}; };
  p.sample_knobs.clock_us = [&] { return us; };
  auto run = [&](std::string mode) {
    p.last_sample = nullptr;
    spawn(p.sample(std::move(mode)), &p);
    for (int i = 0; i < 1000 && p.last_sample.is_null(); ++i) {
      us += 20'000;
      rig.tree.frame(0.02);
    }
    return p.last_sample;
  };
  // Another mode than the picture as it is needs a fixed quality.
  EXPECT_EQ(run("half"), (json{{"error", "Choose a fixed quality for comparisons"}}));
  EXPECT_EQ(Perf::sample_text(p.last_sample), "Choose a fixed quality for comparisons");
  const json current = run("current");
  ASSERT_FALSE(current.contains("error")) << current.dump();
  EXPECT_EQ(current["mode"], "current");
  EXPECT_NEAR(double(current["fps"]), 50, 1) << "a frame every 20 ms for the three seconds";
  EXPECT_EQ(Perf::sample_text(current), "current: 50.0 fps, frame 20.00 / 20.00 ms (median / p95), GPU 4.00 ms");
  quality = "7";
  const json half = run("half");
  EXPECT_EQ(half["mode"], "half");
  EXPECT_EQ(state.resolution, "auto") << "the setting is put back after the sample";
}

TEST(FrameGraph, SubViewportsAddOnlyReadingsThatChangedAfterTheirFirst) {
  std::map<std::uint32_t, double> last;
  struct Step {
    const char* what;
    std::vector<std::pair<std::uint32_t, double>> now;
    double seen;
  } steps[] = {
      {"a new view's first reading only primes it", {{7, 2.5}}, 0},
      {"drawn again", {{7, 3.0}}, 3.0},
      {"not drawn again: the same reading adds nothing", {{7, 3.0}}, 0},
      {"a view not drawn yet, beside one drawn", {{7, 1.0}, {9, -1}}, 1.0},
      {"its first drawing after none primes it", {{7, 1.0}, {9, 4.0}}, 0},
      {"both drawn", {{7, 2.0}, {9, 5.0}}, 7.0},
      {"a freed view is forgotten", {{9, 6.0}}, 6.0},
      {"and comes back as a new one", {{7, 2.5}, {9, 6.0}}, 0},
  };
  for (const Step& s : steps) EXPECT_DOUBLE_EQ(FrameGraph::seen(last, s.now), s.seen) << s.what;
  EXPECT_EQ(last.size(), 2u);
}

}  // namespace
}  // namespace kiv
