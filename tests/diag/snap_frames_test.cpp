/*
 * Feeds hand-made samples to the code behind a performance snapshot and checks the JSON, files and
 * text that come out. Frame records enter through add() and player samples through own(); the
 * tests then read the means, peaks and motion drawn from all samples so far. The phase clock runs
 * on a counter the test moves by hand, so its times are exact. The copy tests write real files
 * below a temporary directory of their own, wiped before and after each one.
 */
#include "diag/snap_frames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "diag/perf_snap.h"
#include "platform/files.h"

namespace kiv {
namespace {

using nlohmann::json;

// Fields other than these two keep their defaults, so a test sets just what its figures depend on.
SnapFrames::Raw frame_of(double ms, double script) {
  SnapFrames::Raw r;
  r.frame = ms;
  r.script = script;
  return r;
}

// Each sub-timer gets at most what the earlier ones left of the script time, and the scene gets
// the rest. First frame: 10 - 4 - 3 leaves 3, which ui uses up. Second: 10 - 2 leaves 8 for the
// scene. The shares of a frame thus add up to its script time.
TEST(SnapFrames, SubTimersTakeFromTheScriptTimeInOrder) {
  SnapFrames f;
  SnapFrames::Raw r = frame_of(20, 10);
  r.subs = {4, 3, 0, 5, 1};  // ui asks 5 of the 3 left; stream nothing
  r.scene = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  f.add(r);
  SnapFrames::Raw s = frame_of(20, 10);
  s.subs = {2, 0, 0, 0, -4};  // a total that went down counts as nothing
  // The scene's parts are cut in order too: net comes first and takes all 8 left, so the 3 at the
  // end of the list gets nothing.
  s.scene = {9, 0, 0, 0, 0, 0, 0, 0, 0, 3};
  f.add(s);
  const auto out = f.frame(60, "c");
  EXPECT_DOUBLE_EQ(out["luau"], 3.0);  // (4 + 2) / 2
  EXPECT_DOUBLE_EQ(out["sim"], 1.5);
  EXPECT_DOUBLE_EQ(out["ui"], 1.5);
  EXPECT_DOUBLE_EQ(out["stream"], 0.0);
  EXPECT_DOUBLE_EQ(out["scene"], 4.0);  // 0 and 8 left
  // The scene's parts: nothing in the first frame; 8 of the 9 net asked in the second.
  EXPECT_DOUBLE_EQ(out["scene_parts"]["net"], 4.0);
  // The largest single frame, not the mean: net had 0 and then 8.
  EXPECT_DOUBLE_EQ(out["scene_max"]["net"], 8.0);
  EXPECT_DOUBLE_EQ(out["scene_parts"]["near"], 0.0);
  EXPECT_DOUBLE_EQ(out["scene_parts"]["other"], 0.0);
  EXPECT_EQ(out["culprit"], "c");
  // 1000 / 20 ms from the captured frames; the 60 passed in is not used once there are any.
  EXPECT_DOUBLE_EQ(out["fps"], 50.0);
  const auto m = f.means();
  EXPECT_DOUBLE_EQ(m.script, 10);
  // Shares follow the order of the sub-timers, with the scene last at index 5.
  EXPECT_DOUBLE_EQ(m.shares[0], 3);
  EXPECT_DOUBLE_EQ(m.shares[5], 4);
}

// The wait is what remains of render after setup, draw_cpu and views: 6 - 1 - 2 - 1 = 2 in the
// first frame.
TEST(SnapFrames, PhasesAndWait) {
  SnapFrames f;
  SnapFrames::Raw r = frame_of(16, 2);
  r.phases.ticks = 2;
  r.phases.ms[PhaseClock::phys] = 1;
  r.phases.ms[PhaseClock::step] = 0.5;
  r.phases.ms[PhaseClock::render] = 6;
  r.phases.ms[PhaseClock::os] = 7;
  r.setup = 1;
  r.draw_cpu = 2;
  r.views = 1;
  f.add(r);
  r.phases.ms[PhaseClock::render] = 1;  // less than its parts: no negative wait
  f.add(r);
  const auto out = f.frame(0, "");
  // The clock charges phys and step separately; physics is their sum, 1 + 0.5.
  EXPECT_DOUBLE_EQ(out["physics"], 1.5);
  EXPECT_DOUBLE_EQ(out["physics_step"], 0.5);
  EXPECT_DOUBLE_EQ(out["ticks"], 2.0);
  EXPECT_DOUBLE_EQ(out["os"], 7.0);
  // The floor at zero applies per frame, before the mean: the second frame's 1 - 4 = -3 would
  // otherwise pull the result to -0.5.
  EXPECT_DOUBLE_EQ(out["wait"], 1.0);  // (2 + 0) / 2
  EXPECT_DOUBLE_EQ(out["draw_cpu"], 2.0);
}

// With no samples, times and speed read 0, while a peak or position that never existed is null.
// The engine's rate is rounded to one decimal.
TEST(SnapFrames, FrameRateFallsBackToTheEngineForEmptyCaptures) {
  SnapFrames none;
  EXPECT_DOUBLE_EQ(none.frame(59.94, "")["fps"], 59.9);
  EXPECT_DOUBLE_EQ(none.frame(59.94, "")["p95"], 0.0);
  const auto p = none.primitives();
  EXPECT_TRUE(p["primitives_peak"].is_null());
  EXPECT_TRUE(none.motion()["pos"].is_null());
  EXPECT_DOUBLE_EQ(none.motion()["speed"], 0.0);
}

TEST(SnapFrames, PrimitivePeakIsTheFirstLargestFrame) {
  SnapFrames f;
  for (double prims : {100.0, 300.0, 300.0, 50.0}) {
    SnapFrames::Raw r = frame_of(16, 1);
    r.prims = prims;
    r.visible = prims / 2;
    // size() counts the frames already added, so only the first of the two 300s carries 7. A peak
    // that moved on to an equal later frame would report 9.
    r.shadow = prims == 300.0 && f.size() == 1 ? 7 : 9;
    f.add(r);
  }
  const auto p = f.primitives();
  EXPECT_DOUBLE_EQ(p["primitives_mean"], 187.5);
  EXPECT_DOUBLE_EQ(p["primitives_peak"], 300.0);
  EXPECT_DOUBLE_EQ(p["visible_at_peak"], 150.0);
  EXPECT_DOUBLE_EQ(p["shadow_at_peak"], 7.0);
}

TEST(SnapFrames, OwnPlayerMovementAndSeats) {
  SnapFrames f;
  f.own(0.0, {false, false, std::array<double, 3>{0, 5, 0}});
  f.own(1.0, {false, true, std::array<double, 3>{3, 90, 4}});  // climbing does not count
  // Only x and z count: 5 for the step from (0, 0) to (3, 4), then 0.4 more.
  f.own(2.0, {false, false, std::array<double, 3>{3.4, 1.6, 4}});
  const auto m = f.motion();
  EXPECT_EQ(m["driving"], false);
  // One seated sample is enough, even though the last one is not seated.
  EXPECT_EQ(m["seated"], true);
  EXPECT_DOUBLE_EQ(m["speed"], 2.7);  // 5.4 m in 2 s
  // The last position, rounded to whole numbers.
  EXPECT_EQ(m["pos"], json({3, 2, 4}));
  // Samples within 0.1 s give no speed.
  SnapFrames quick;
  quick.own(0.0, {true, true, std::array<double, 3>{0, 0, 0}});
  quick.own(0.05, {false, false, std::array<double, 3>{10, 0, 0}});
  EXPECT_DOUBLE_EQ(quick.motion()["speed"], 0.0);
  EXPECT_EQ(quick.motion()["driving"], true);
}

// Switching phase charges the time since the last switch to the phase being left. The clock counts
// microseconds and the results are milliseconds.
TEST(PhaseClock, ChargesEachPhaseAndTakesAFrame) {
  std::int64_t now = 1000;
  PhaseClock c;
  c.clock_us = [&] { return now; };
  c.start();  // os
  now += 3000;
  c.to(PhaseClock::phys);
  c.tick();
  now += 1000;
  c.to(PhaseClock::step);
  now += 500;
  c.to(PhaseClock::signals);
  now += 250;
  // Taking a frame also closes the running phase, so signals gets its 250 us without another
  // switch.
  auto t = c.take();  // proc from here
  EXPECT_EQ(t.ticks, 1);
  EXPECT_DOUBLE_EQ(t.ms[PhaseClock::os], 3.0);
  EXPECT_DOUBLE_EQ(t.ms[PhaseClock::phys], 1.0);
  EXPECT_DOUBLE_EQ(t.ms[PhaseClock::step], 0.5);
  EXPECT_DOUBLE_EQ(t.ms[PhaseClock::signals], 0.25);
  now += 2000;
  c.to(PhaseClock::deferred);
  now += 100;
  t = c.take();
  EXPECT_EQ(t.ticks, 0);
  EXPECT_DOUBLE_EQ(t.ms[PhaseClock::proc], 2.0);
  EXPECT_DOUBLE_EQ(t.ms[PhaseClock::deferred], 0.1);
  // Taking the first frame cleared its totals; the 3 ms of os must not show up again.
  EXPECT_DOUBLE_EQ(t.ms[PhaseClock::os], 0.0);
}

class SnapCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test runs side by side out of each other's files.
    dir = std::filesystem::temp_directory_path() /
          ("kiv-snaps-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

// Gives 0 when the path cannot be read, which matches neither expected mode, so a missing file
// fails the check.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0;
}

TEST_F(SnapCopies, PrivateFilesUnderFixedNamesAndABoundedCount) {
  const auto folder = dir / "perf-snaps";
  nlohmann::ordered_json rec;
  rec["kind"] = "client";
  rec["trigger"] = "manual";
  // Neither the folder nor its parent exists yet; keeping a copy has to create both.
  const auto path = PerfSnap::keep_copy(folder, 1700000000, "manual", rec);
  ASSERT_EQ(path, folder / "1700000000-manual.json");
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  // Tabs, keys in the record's order.
  EXPECT_EQ(*Files::read(path), "{\n\t\"kind\": \"client\",\n\t\"trigger\": \"manual\"\n}");

  // A trigger is any text a step passes: it never leads outside the folder.
  const auto odd = PerfSnap::keep_copy(folder, 1700000001, "../../Evil/..x", rec);
  // Letters are lowered and each dot or slash becomes one underscore: six before "evil", three
  // after it.
  EXPECT_EQ(odd, folder / "1700000001-______evil___x.json");

  { std::ofstream(folder / "notes.txt") << "mine"; }
  // With the two copies above, this makes KEPT + 7 in all, so the seven oldest have to go.
  for (int i = 0; i < int(PerfSnap::KEPT) + 5; ++i) PerfSnap::keep_copy(folder, 1700000100 + i, "hitch", rec);
  int ours = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) ours += e.path().extension() == ".json";
  EXPECT_EQ(ours, int(PerfSnap::KEPT));
  EXPECT_FALSE(std::filesystem::exists(path));  // the oldest went
  EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt"));
  // The newest copy, from i = KEPT + 4. The name is pieced together from "1700000" and three
  // digits, which holds while KEPT is below 896.
  EXPECT_TRUE(std::filesystem::exists(
      folder / ("1700000" + std::to_string(100 + PerfSnap::KEPT + 4) + "-hitch.json")));
}

TEST_F(SnapCopies, AFolderThatCannotBeMadeGivesNoPath) {
  // The fixture only names this directory; it must exist before a file can be put where the folder
  // should go.
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "perf-snaps") << "a file in the way"; }
  nlohmann::ordered_json rec = nlohmann::ordered_json::object();
  EXPECT_TRUE(PerfSnap::keep_copy(dir / "perf-snaps", 1, "manual", rec).empty());
}

TEST(PerfSnapTexts, UriEncoding) {
  // Escaping works on UTF-8 bytes, so the one letter ä becomes two escapes. The second check holds
  // the marks that stay as they are.
  EXPECT_EQ(PerfSnap::uri_encode("Mesa Intel(R) UHD 620 & co/ä"),
            "Mesa%20Intel%28R%29%20UHD%20620%20%26%20co%2F%C3%A4");
  EXPECT_EQ(PerfSnap::uri_encode("a-b_c.d~1"), "a-b_c.d~1");
}

}  // namespace
}  // namespace kiv
