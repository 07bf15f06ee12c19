// The touch controls' arithmetic: the stick's value, dead zone, running and pull-along, the
// jump's shortest hold, the pinch zoom, the keyboard lift and the layout by screen size.
#include "core/fingers.h"

#include <gtest/gtest.h>

#include "core/finger_jump.h"
#include "core/finger_stick.h"

namespace kiv {
namespace {

TEST(FingerStick, ValueDeadZoneAndRunning) {
  struct Case {
    Vec2 move;
    Vec2 value;
    bool pushed;
  };
  // r = 40: y grows downward on the screen and upward in the value.
  const Case cases[] = {
      {{4, 0}, {0, 0}, false},       // 0.1 of the reach: inside the dead zone
      {{0, -6}, {0, 0.15f}, false},  // just beyond it
      {{0, -48}, {0, 1}, false},     // beyond the reach: shortened to 1
      {{0, -57}, {0, 1}, true},      // beyond 1.4 reaches: running
      {{20, 0}, {0.5f, 0}, false},  {{30, 40}, {0.6f, -0.8f}, false},  // 50 long: shortened, direction kept
  };
  for (const Case& c : cases) {
    FingerStick s;
    s.r = 40;
    ASSERT_TRUE(s.press(3, {100, 500}));
    ASSERT_TRUE(s.drag(3, Vec2{100, 500} + c.move));
    Vec2 v = s.value();
    EXPECT_NEAR(v.x, c.value.x, 1e-5) << c.move.x << "," << c.move.y;
    EXPECT_NEAR(v.y, c.value.y, 1e-5) << c.move.x << "," << c.move.y;
    EXPECT_EQ(s.pushed(), c.pushed) << c.move.x << "," << c.move.y;
  }
}

TEST(FingerStick, OneFingerHoldsItAndTheCentreFollowsAFarFinger) {
  FingerStick s;
  s.r = 40;
  EXPECT_EQ(s.value(), (Vec2{}));
  ASSERT_TRUE(s.press(1, {100, 500}));
  EXPECT_FALSE(s.press(2, {120, 500}));  // a second finger is not the stick's
  EXPECT_FALSE(s.drag(2, {300, 500}));
  EXPECT_FALSE(s.release(2));
  // 200 to the right: the centre stays 1.5 reaches (60) behind the finger.
  ASSERT_TRUE(s.drag(1, {300, 500}));
  EXPECT_NEAR(s.from.x, 240, 1e-4);
  EXPECT_NEAR(s.from.y, 500, 1e-4);
  // Reversing answers at once: 30 back is already to the right of centre only by 30.
  ASSERT_TRUE(s.drag(1, {270, 500}));
  EXPECT_NEAR(s.value().x, 0.75f, 1e-5);
  ASSERT_TRUE(s.drag(1, {200, 500}));
  EXPECT_LT(s.value().x, 0);
  EXPECT_TRUE(s.release(1));
  EXPECT_EQ(s.value(), (Vec2{}));
  EXPECT_FALSE(s.pushed());
}

TEST(FingerJump, ATapHoldsTheJumpAtLeastItsShortestTime) {
  FingerJump j;
  ASSERT_TRUE(j.press(4, 1000));
  EXPECT_FALSE(j.press(5, 1001));  // held already
  EXPECT_TRUE(j.held(1010));
  ASSERT_TRUE(j.release(4));  // a 30 ms tap
  EXPECT_TRUE(j.held(1030));
  EXPECT_TRUE(j.held(1119));
  EXPECT_FALSE(j.held(1120));
  // A long hold lasts as long as the finger.
  ASSERT_TRUE(j.press(6, 2000));
  EXPECT_TRUE(j.held(9000));
  j.clear();
  EXPECT_FALSE(j.held(2001));
}

TEST(Fingers, PinchZoomsByTheRatioOfDistances) {
  struct Case {
    double zoom, a, b, want;
  };
  const Case cases[] = {
      {10, 100, 200, 5},     // spreading brings the camera closer
      {10, 200, 100, 20},    // pinching takes it away
      {100, 300, 100, 128},  // clamped far
      {2, 100, 200, 0},      // below 1.2: first person
      {0, 200, 100, 1.6},    // from first person it starts at 0.8
      {0, 100, 101, 0},      // and stays there while the result is below 1.2
      {10, 10, 200, 10},     // distances of 10 or less are ignored
      {10, 200, 9, 10},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(Fingers::pinch(c.zoom, c.a, c.b), c.want, 1e-9) << c.zoom << " " << c.a << " " << c.b;
}

TEST(Fingers, TheKeyboardLiftsTheFieldClearOfIt) {
  // A 1000-high window and a 300-high keyboard whose top is at 700.
  EXPECT_FLOAT_EQ(Fingers::lift_for(650, 1000, 300), 0);     // 50 above the keyboard's top
  EXPECT_FLOAT_EQ(Fingers::lift_for(720, 1000, 300), 30);    // 20 below it: 30 up
  EXPECT_FLOAT_EQ(Fingers::lift_for(2000, 1000, 300), 300);  // never more than the keyboard
  EXPECT_FLOAT_EQ(Fingers::lift_for(720, 1000, 0), 0);       // no keyboard
}

TEST(Fingers, SizesAndPlacesFollowTheScreen) {
  struct Case {
    Vec2 window;
    float r, j, gap;
  };
  const Case cases[] = {{{800, 400}, 40, 70, 90}, {{1280, 720}, 60, 120, 210}, {{500, 900}, 40, 70, 90}};
  for (const Case& c : cases) {
    Fingers::Sizes s = Fingers::sizes(c.window);
    EXPECT_EQ(s.r, c.r);
    EXPECT_EQ(s.j, c.j);
    EXPECT_FLOAT_EQ(s.gap, c.gap);
  }
  // Landscape: the stick's area starts a third of the way down; portrait: at 0.6.
  Rect2 land = Fingers::stick_area({10, 0, 1000, 600});
  EXPECT_FLOAT_EQ(land.x, 10);
  EXPECT_NEAR(land.y, 199.98, 1e-3);
  EXPECT_FLOAT_EQ(land.w, 400);
  EXPECT_NEAR(land.y + land.h, 600, 1e-3);
  Rect2 tall = Fingers::stick_area({0, 40, 400, 800});
  EXPECT_FLOAT_EQ(tall.y, 40 + 480);
  // The jump button: its left edge 1.5 j - 10 from the right, its top the gap above the bottom.
  Rect2 jump = Fingers::jump_rect({0, 0, 1280, 720}, {1280, 720});
  EXPECT_EQ(jump, (Rect2{1280 - 170, 720 - 210, 120, 120}));
  Rect2 small = Fingers::jump_rect({0, 0, 800, 400}, {800, 400});
  EXPECT_EQ(small, (Rect2{800 - 95, 400 - 90, 70, 70}));
}

}  // namespace
}  // namespace kiv
