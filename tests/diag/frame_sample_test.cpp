// Frame samples over a scene tree with fake knobs and a fake clock: the report, the refusals, and
// the settings put back after the sample, also when the session ends during it.
#include "diag/frame_sample.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/node.h"
#include "platform/scene_tree.h"

namespace kiv {
namespace {

using nlohmann::json;

// Runs FrameSample::sample against a plain State struct, a hand-moved microsecond clock and a real
// SceneTree, so a sample of many seconds ends at once with exact numbers. Rig's knobs read and
// write Rig's own fields, and run() drives the sample by moving the clock and the tree together
// until the report arrives. The tests then compare three things: the report, the states the sample
// set on its way, and the state left behind. FrameSample::busy is static and outlives each Rig, so
// a sample has to clear it however it ends.
struct Rig {
  SceneTree tree;
  FrameSample::State state;
  std::string quality = "7";
  std::int64_t us = 0;
  std::vector<FrameSample::State> seen;  // every state the sample set
  double gpu = 3;

  Rig() {
    // "auto" and 0.8 differ from the "50" and 0.5 that the half mode sets, so a setting that is
    // not put back shows up in the comparison.
    state.resolution = "auto";
    state.scale = 0.8f;
    state.msaa = 2;
  }
  FrameSample::Knobs knobs() {
    FrameSample::Knobs k;
    k.get = [this] { return state; };
    // The restoring call passes through here too and is recorded last, which is why the tests look
    // at seen.front() for the state that was measured.
    k.set = [this](const FrameSample::State& s) {
      state = s;
      seen.push_back(s);
    };
    k.read = [this] {
      FrameSample::Reading r;
      r.gpu_ms = gpu;
      r.cpu_draw_ms = 2;
      r.calls = 10;
      // The scale is read back from the state, so a report of 0.5 proves that the sample really
      // changed it.
      r.scale = state.scale;
      return r;
    };
    k.quality = [this] { return quality; };
    k.tag = [] { return std::string("8 (high)"); };
    k.size = [] { return std::array<int, 2>{640, 360}; };
    k.clock_us = [this] { return us; };
    return k;
  }
  // Runs a sample to its end, 10 ms a frame.
  json run(double seconds, std::string mode) {
    std::optional<json> out;
    // The lambda captures nothing and takes pointers as parameters: parameters are copied into the
    // coroutine's frame, while captures would die with the temporary lambda at the end of this
    // statement.
    spawn([](Rig* r, double s, std::string m, std::optional<json>* o) -> Task<void> {
      *o = co_await FrameSample::sample(r->tree, r->knobs(), s, std::move(m));
    }(this, seconds, std::move(mode), &out));
    // The clock moves by the same 10 ms that the tree is told. 5000 frames are 50 s, enough for
    // the longest sample of 30 s, and the bound turns a sample that hangs into an error instead of
    // an endless loop.
    for (int i = 0; i < 5000 && !out; ++i) {
      us += 10'000;
      tree.frame(0.01);
    }
    return out.value_or(json{{"error", "never ended"}});
  }
};

TEST(FrameSample, HalfMeasuresAtHalfScaleAndPutsTheSettingsBack) {
  Rig rig;
  const auto before = rig.state;
  const json r = rig.run(0, "half");
  ASSERT_FALSE(r.contains("error")) << r.dump();
  // 0 seconds measures 0.1 s: ten frames of 10 ms.
  EXPECT_EQ(r["frames"], 10);
  EXPECT_EQ(r["over_16_67_ms"], 0);
  // Ten frames in 0.1 s make 100 fps, and at 10 ms each none of them counts as over 16.67 ms.
  EXPECT_EQ(r["fps"], 100.0);
  EXPECT_EQ(r["scale"]["max"], 0.5);
  EXPECT_EQ(r["frame_ms"]["p50"], 10.0);
  // The state holds the setting 2, while the report gives the number of samples, 4.
  EXPECT_EQ(r["msaa"], 4);
  EXPECT_EQ(r["mode"], "half");
  EXPECT_EQ(r["quality"], "8 (high)");
  ASSERT_FALSE(rig.seen.empty());
  EXPECT_EQ(rig.seen.front().resolution, "50");
  EXPECT_EQ(rig.seen.front().sample_mode, "half");
  EXPECT_EQ(rig.state, before) << "the resolution setting and the 3D scale come back, also from auto";
  EXPECT_FALSE(FrameSample::busy);
}

TEST(FrameSample, EachModeChangesItsOneFeatureAndTheReportDescribesWhatWasMeasured) {
  const struct {
    const char* mode;
    // A pointer to the member lets one loop check a different flag of the state for each mode.
    bool FrameSample::State::*flag;
    const char* report;
  } cases[] = {{"no-ao", &FrameSample::State::ao, "ssao"},
               {"no-sun-shadows", &FrameSample::State::sun_shadows, "sun_shadows"},
               {"no-culling", &FrameSample::State::culling, "culling"},
               {"no-grass", &FrameSample::State::grass, nullptr}};
  for (const auto& c : cases) {
    Rig rig;
    const json r = rig.run(0.1, c.mode);
    ASSERT_FALSE(r.contains("error")) << c.mode;
    ASSERT_FALSE(rig.seen.empty()) << c.mode;
    EXPECT_FALSE(rig.seen.front().*c.flag) << c.mode;
    // The grass case has no report key, so only its state is checked.
    if (c.report) EXPECT_EQ(r[c.report], false) << c.mode;
    EXPECT_TRUE(rig.state.*c.flag) << c.mode << ": put back";
  }
  Rig msaa;
  EXPECT_EQ(msaa.run(0.1, "no-msaa")["msaa"], 0);
  EXPECT_EQ(msaa.state.msaa, 2);
}

TEST(FrameSample, RefusalsAndTheCurrentPicture) {
  Rig rig;
  rig.quality = "auto";
  EXPECT_EQ(rig.run(1, "half"), (json{{"error", "Choose a fixed quality for comparisons"}}));
  // Quality is still "auto" here, yet the unknown name gets its own error rather than the one
  // about quality.
  EXPECT_EQ(rig.run(1, "sideways"), (json{{"error", "Unknown frame test"}}));
  const json current = rig.run(0.1, "current");
  EXPECT_FALSE(current.contains("error"));
  // The list has gathered every run of this rig so far, so this also shows that the two refusals
  // set nothing.
  EXPECT_TRUE(rig.seen.empty()) << "the current picture changes nothing";
  // No GPU time: its statistics are empty.
  rig.gpu = 0;
  EXPECT_EQ(rig.run(0.1, "current")["gpu_ms"], json::object());
  // 100 seconds measure 30.
  EXPECT_EQ(rig.run(100, "current")["frames"], 3000);
}

TEST(FrameSample, ASecondSampleIsRefusedWithoutDisturbingTheFirst) {
  Rig rig;
  rig.quality = "7";
  std::optional<json> first;
  spawn([](Rig* r, std::optional<json>* o) -> Task<void> {
    *o = co_await FrameSample::sample(r->tree, r->knobs(), 0.1, "no-ao");
  }(&rig, &first));
  rig.tree.frame(0.01);
  // Even "current", which changes no setting, is refused while another sample runs.
  EXPECT_EQ(rig.run(1, "current"), (json{{"error", "A frame sample is in progress"}}));
  for (int i = 0; i < 100 && !first; ++i) {
    rig.us += 10'000;
    rig.tree.frame(0.01);
  }
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["frames"], 10);
  EXPECT_TRUE(rig.state.ao);
}

TEST(FrameSample, TheSettingsComeBackWhenTheSessionEndsDuringTheSample) {
  Rig rig;
  const auto before = rig.state;
  auto* session = rig.tree.root()->add_child(std::make_unique<Node>("Session"));
  bool ended = false;
  // The session node is passed as the owner, so freeing it destroys the waiting coroutine. Nothing
  // after the co_await runs then, and the settings can come back only through cleanup during that
  // destruction.
  spawn(
      [](Rig* r, bool* e) -> Task<void> {
        co_await FrameSample::sample(r->tree, r->knobs(), 5, "no-grass");
        *e = true;
      }(&rig, &ended),
      session);
  // 20 frames are 0.2 s of the 5 s asked for, so the sample is still under way when the session
  // goes.
  for (int i = 0; i < 20; ++i) {
    rig.us += 10'000;
    rig.tree.frame(0.01);
  }
  ASSERT_FALSE(rig.state.grass) << "the grass is hidden while the sample runs";
  session->queue_free();
  // queue_free() only marks the node; this frame carries out the removal.
  rig.tree.frame(0.01);
  EXPECT_FALSE(ended);
  EXPECT_EQ(rig.state, before);
  EXPECT_FALSE(FrameSample::busy);
}

}  // namespace
}  // namespace kiv
