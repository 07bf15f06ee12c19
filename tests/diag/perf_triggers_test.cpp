#include "diag/perf_triggers.h"

#include <gtest/gtest.h>

#include <vector>

namespace kiv {
namespace {

using Reading = PerfTriggers::Reading;
using Action = PerfTriggers::Action;

Reading calm() {
  Reading r;
  r.live = r.hub = r.focus = true;
  r.fps = 60;
  return r;
}

// A clock and a reading that a test changes between seconds.
struct Visit {
  PerfTriggers t;
  double now = 1'000'000;
  Reading r = calm();
  // One frame of `dt`; answers what the check decided.
  Action frame(double dt) {
    now += dt;
    return t.note(dt, now, [&] { return r; });
  }
  // `n` whole seconds of quarter-second frames (no hitches); answers the actions that were not
  // "none".
  std::vector<Action> seconds(int n) {
    std::vector<Action> out;
    for (int i = 0; i < 4 * n; ++i)
      if (auto a = frame(0.25); a.kind != Action::none) out.push_back(a);
    return out;
  }
  // One second that holds one hitch of 0.3 s; answers the check's decision.
  Action second_with_hitch() {
    frame(0.3);
    frame(0.2);
    frame(0.25);
    return frame(0.25);
  }
};

TEST(PerfTriggers, BaselineIsAskedOnceAt25Seconds) {
  Visit v;
  EXPECT_TRUE(v.seconds(24).empty());
  auto a = v.seconds(1);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].kind, Action::ask_baseline);
  EXPECT_TRUE(v.seconds(100).empty());
  // Frames shorter than a second add up to whole seconds.
  Visit w;
  int asked = 0;
  for (int i = 0; i < 60 * 26; ++i) asked += w.frame(1.0 / 60).kind == Action::ask_baseline;
  EXPECT_EQ(asked, 1);
}

TEST(PerfTriggers, NothingWithoutAHubSocketOrDisplayOrWhileBusy) {
  for (auto off : {&Reading::live, &Reading::hub}) {
    Visit v;
    v.r.*off = false;
    v.r.fps = 5;
    EXPECT_TRUE(v.seconds(60).empty());
  }
  for (auto on : {&Reading::headless, &Reading::busy}) {
    Visit v;
    v.r.*on = true;
    v.r.vram_mb = 9000;
    EXPECT_TRUE(v.seconds(60).empty());
  }
}

TEST(PerfTriggers, LowFrameRateNeedsTenSecondsWithFocus) {
  Visit v;
  v.seconds(30);  // past the baseline question
  v.r.fps = 20;
  EXPECT_TRUE(v.seconds(9).empty());
  v.r.focus = false;  // losing focus breaks the streak
  EXPECT_TRUE(v.seconds(1).empty());
  v.r.focus = true;
  EXPECT_TRUE(v.seconds(9).empty());
  auto a = v.seconds(1);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].trigger, "low_fps");
  EXPECT_EQ(a[0].note, "sustained 20.0 fps");
  // Phones have a lower limit.
  Visit phone;
  phone.seconds(30);
  phone.r.phone = true;
  phone.r.fps = 20;
  EXPECT_TRUE(phone.seconds(20).empty());
}

TEST(PerfTriggers, TwoHitchesWithinFifteenSecondsStartOneCapture) {
  Visit v;
  v.seconds(30);
  EXPECT_EQ(v.second_with_hitch().kind, Action::none);
  v.seconds(5);
  auto a = v.second_with_hitch();
  EXPECT_EQ(a.trigger, "hitch");
  EXPECT_EQ(a.note, "frame spike 250 ms");  // the frame of the check itself
  // Hitches 20 s apart do not add up.
  Visit w;
  w.seconds(30);
  w.second_with_hitch();
  w.seconds(20);
  EXPECT_EQ(w.second_with_hitch().kind, Action::none);
  // One frame over half a second is enough when it falls on the check.
  Visit x;
  x.seconds(30);
  x.frame(0.4);
  auto b = x.frame(0.6);
  EXPECT_EQ(b.trigger, "hitch");
  EXPECT_EQ(b.note, "frame spike 600 ms");
}

TEST(PerfTriggers, CooldownHoldsTheTriggerAndBlocksLaterConditions) {
  Visit v;
  v.seconds(30);
  v.r.vram_mb = 4000;
  v.r.nodes = 30000;
  auto a = v.seconds(600);
  // One capture per 300 s, and the high node count never gets a turn meanwhile.
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].trigger, "high_vram");
  EXPECT_EQ(a[0].note, "vram 4000 MB");
  EXPECT_EQ(a[1].trigger, "high_vram");
  v.r.vram_mb = 0;
  a = v.seconds(1);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].trigger, "high_nodes");
  EXPECT_EQ(a[0].note, "30000 nodes");
}

TEST(PerfTriggers, AtMostThreeAutomaticCapturesAVisit) {
  Visit v;
  v.seconds(30);
  v.r.nodes = 30000;
  EXPECT_EQ(v.seconds(1000).size(), 3u);  // at 0, 300 and 600 s; the fourth is held
  EXPECT_EQ(v.t.auto_sent(), 3);
  v.r.nodes = 0;
  v.r.vram_mb = 4000;
  EXPECT_TRUE(v.seconds(10).empty());
  v.t.reset();  // a new visit has a new budget (and a new baseline question)
  auto a = v.seconds(26);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].trigger, "high_vram");
  EXPECT_EQ(a[1].kind, Action::ask_baseline);
}

TEST(PerfTriggers, FileNamesKeepToSafeCharacters) {
  struct Case {
    const char* trigger;
    const char* name;
  } cases[] = {
      {"manual", "1700000000-manual.json"},
      {"want_baseline", "1700000000-want_baseline.json"},
      {"../../etc/passwd", "1700000000-______etc_passwd.json"},
      {"My Step-2", "1700000000-my_step-2.json"},
      {"C:\\x", "1700000000-c__x.json"},
      {"", "1700000000-snap.json"},
      {"\xd0\x9f", "1700000000-__.json"},
  };
  for (auto c : cases) EXPECT_EQ(PerfTriggers::file_name(1700000000, c.trigger), c.name) << c.trigger;
  EXPECT_EQ(PerfTriggers::file_name(1, std::string(100, 'a')), "1-" + std::string(48, 'a') + ".json");
}

}  // namespace
}  // namespace kiv
