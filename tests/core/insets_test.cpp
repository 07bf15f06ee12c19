// Screen metrics: density, logical size and insets for a table of screens, the top-bar stretch,
// and listeners told only on real changes.
#include "core/insets.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

// Insets keeps its values in static members, so a forced density or a reserved strip left by one
// test would still be there in the next. The reset runs before and after each test for that
// reason.
struct InsetsTest : ::testing::Test {
  void SetUp() override { Insets::reset(); }
  void TearDown() override { Insets::reset(); }
};

using System = Insets::System;

// safe is x, y, width and height in the window's raw pixels: {0, 44, 2400, 1036} in a window 1080
// high leaves 44 at the top and nothing at the bottom.
Insets::Measure at(float w, float h, System sys, float dpi, float scale, bool full = false, Rect2 safe = {}) {
  Insets::Measure m;
  m.width = w, m.height = h, m.system = sys, m.dpi = dpi, m.scale_factor = scale, m.fullscreen = full,
  m.safe = safe;
  return m;
}

struct Screen {
  const char* what;
  Insets::Measure m;
  float zoom;
  float density;
  Vec2 size;
  std::array<float, 4> notch;
};

TEST_F(InsetsTest, DensitySizeAndNotchForScreens) {
  // Logical size is raw size over density: 192 dpi on Windows is 192 / 96 = 2, so 2560 becomes
  // 1280, and 320 dpi on Android is 320 / 160 = 2, so the 44 px notch becomes 22. The small window
  // does not get its scale of 2, which would leave 400 by 200; it gets 1.25 and 640 by 320.
  const Screen screens[] = {
      {"windows 96 dpi", at(1280, 720, System::windows, 96, 1), 1, 1, {1280, 720}, {0, 0, 0, 0}},
      {"windows 192 dpi", at(2560, 1440, System::windows, 192, 1), 1, 2, {1280, 720}, {0, 0, 0, 0}},
      {"small window, dense screen", at(800, 400, System::linux, 96, 2), 1, 1.25f, {640, 320}, {0, 0, 0, 0}},
      {"tiny window", at(200, 100, System::linux, 96, 1), 1, 0.5f, {400, 200}, {0, 0, 0, 0}},
      {"zoomed out", at(1280, 720, System::linux, 96, 1), 0.8f, 0.8f, {1600, 900}, {0, 0, 0, 0}},
      {"android phone",
       at(2400, 1080, System::android, 320, 1, false, {0, 44, 2400, 1036}),
       1,
       2,
       {1200, 540},
       {0, 22, 0, 0}},
      {"linux full screen",
       at(1920, 1080, System::linux, 96, 1, true, {0, 40, 1920, 1040}),
       1,
       1,
       {1920, 1080},
       {0, 0, 0, 0}},
      {"macos full screen",
       at(1920, 1080, System::macos, 96, 1, true, {0, 32, 1920, 1048}),
       1,
       1,
       {1920, 1080},
       {0, 32, 0, 0}},
      {"macos window",
       at(1920, 1080, System::macos, 96, 1, false, {0, 32, 1920, 1048}),
       1,
       1,
       {1920, 1080},
       {0, 0, 0, 0}},
  };
  for (const Screen& s : screens) {
    SCOPED_TRACE(s.what);
    Insets::reset();
    // Zoom has to be in place before fit, which works the density out: 1 × 0.8 gives 0.8, and 1280
    // / 0.8 = 1600.
    Insets::zoom = s.zoom;
    Insets::fit(s.m);
    EXPECT_FLOAT_EQ(Insets::density, s.density);
    EXPECT_FLOAT_EQ(Insets::size.x, s.size.x);
    EXPECT_FLOAT_EQ(Insets::size.y, s.size.y);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(Insets::notch[i], s.notch[i]) << i;
  }
}

TEST_F(InsetsTest, RectanglesAndAreasFollowTheNotch) {
  Insets::fit(at(2400, 1080, System::android, 320, 1, false, {0, 44, 2400, 1036}));
  // The notch takes 44 / 2 = 22 and the top strip 58, so the core starts at 80.
  EXPECT_EQ(Insets::core().y, 80);
  auto none = Insets::area("None");
  // The four values are edges measured from the core's corner, not a size: the window's top lies
  // 80 above it and its bottom 540 - 80 = 460 below.
  EXPECT_FLOAT_EQ(none[1], -80);
  EXPECT_FLOAT_EQ(none[3], 540 - 80);
  // An unknown area name gives zero offsets.
  EXPECT_EQ(Insets::area("Elsewhere"), (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_FALSE(Insets::compact());  // 1200 by 518
  Insets::reset();
  Insets::fit(at(800, 400, System::linux, 96, 2));
  EXPECT_TRUE(Insets::compact());
  Insets::reset();
  Insets::fit(at(1280, 720, System::linux, 96, 1));
  EXPECT_FALSE(Insets::compact());
}

TEST_F(InsetsTest, ForcedValuesReplaceMeasuredOnes) {
  Insets::force_density = 1.5f;
  // The order is left, top, right, bottom. At density 1.5 the window is 1280 by 720, from which 10
  // + 30 comes off the width and 20 + 40 off the height.
  Insets::force_notch = {10, 20, 30, 40};
  Insets::fit(at(1920, 1080, System::linux, 96, 1));
  EXPECT_FLOAT_EQ(Insets::density, 1.5f);
  EXPECT_EQ(Insets::device(), Rect2(10, 20, 1280 - 40, 720 - 60));
}

TEST_F(InsetsTest, TopbarTakesTheWidestGapLeftFirst) {
  Insets::fit(at(900, 600, System::linux, 96, 1));
  Insets::take("left", {0, 0, 200, 58});
  Insets::take("health", {700, 0, 200, 58});
  EXPECT_EQ(Insets::topbar(), Rect2(200, 0, 500, 58));
  // This splits the 500 wide gap into 200 to 350 and 550 to 700. Both are 150 wide, and the left
  // one wins the tie.
  Insets::take("inventory", {350, 0, 200, 58});
  EXPECT_EQ(Insets::topbar(), Rect2(200, 0, 150, 58));
  Insets::take("everything", {0, 0, 900, 58});
  EXPECT_EQ(Insets::topbar().w, 0);
}

TEST_F(InsetsTest, ListenersHearOnlyRealChangesAndMayReserveAgain) {
  int told = 0;
  Insets::hear([&] {
    ++told;
    // A listener that reserves in response: the cascade ends once nothing changes.
    Insets::take("left", {0, 0, Insets::size.x / 4, 58});
  });
  Insets::fit(at(1280, 720, System::linux, 96, 1));  // the start values: no change
  EXPECT_EQ(told, 0);
  // Reserving an empty rectangle under a new name takes no room, so it is no change.
  Insets::take("never", {0, 0, 0, 0});
  EXPECT_EQ(told, 0);
  Insets::fit(at(1600, 900, System::linux, 96, 1));
  EXPECT_EQ(told, 2);  // the size, then the reservation it made
  Insets::take("left", {0, 0, 400, 58});
  EXPECT_EQ(told, 2);
  Insets::fit(at(0, 900, System::linux, 96, 1));  // minimised: nothing changes
  EXPECT_EQ(told, 2);
  {
    // The owner dies at the end of this block. Were its listener still called, the next change
    // would count one more.
    auto owner = std::make_shared<int>(0);
    Insets::hear([&] { ++told; }, owner);
  }
  Insets::take("health", {700, 0, 100, 58});
  EXPECT_EQ(told, 3);  // the gone owner's listener is skipped
}

}  // namespace
}  // namespace kiv
