// The free camera with a fake clock (each frame's dt given by the test): flying by the held keys
// with its glide and limits, the speed wheel, the field-of-view keys, mouse-look and Ctrl, the
// glide to a thing, and the host's hand-over of the game camera, the keys and the mouse.
#include "dev/free_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string>
#include <vector>

#include "dev/dev_host.h"
#include "dev/dev_type.h"
#include "keys.h"
#include "main_node.h"
#include "mouse_mode.h"
#include "platform/input.h"
#include "platform/ui_event.h"

namespace kiv {
namespace {

constexpr int Q = 20, OPEN = 47, CLOSE = 48, BACKSLASH = 49, LEFT_META = 227;

class FreeCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.main = &main;
    host.allowed = "yes";
    cam.begin(&host, Transform3D{}, 70);
  }
  void TearDown() override {
    DevHost::fly.reset();
    DevHost::unlocked = false;
    DevType::typing = 0;
  }
  void hold(std::initializer_list<int> keys) { main.pressed_keys = std::set<int>(keys); }
  // Frames of dt seconds; answers the last placement.
  Transform3D run(double seconds, double dt = 1.0 / 60) {
    Transform3D t;
    double lens = 0;
    for (int i = 0, n = int(std::lround(seconds / dt)); i < n; ++i) t = cam.place(lens, dt);
    return t;
  }
  static UiEvent key(int physical, bool pressed = true, std::uint16_t modifiers = 0) {
    UiEvent e = UiEvent::key_press(0, physical);
    e.pressed = pressed;
    e.modifiers = modifiers;
    return e;
  }
  static UiEvent wheel(float notches) { return UiEvent::wheel({10, 10}, {0, notches}); }

  Main main{{}};
  DevHost host;
  FreeCamera cam;
};

TEST_F(FreeCameraTest, HeldKeysFlyInTheCamerasFrameAtOneSpeedWhateverTheirNumber) {
  struct Case {
    std::string name;
    std::vector<int> keys;
    Vec3 vel;  // after a second of gathering speed, looking along −z
  };
  const float s = 40, d = s / std::numbers::sqrt2_v<float>;
  const std::vector<Case> cases = {
      {"W forward", {Keys::W}, {0, 0, -s}},
      {"Up forward too", {Keys::UP}, {0, 0, -s}},
      {"S and Down back, once", {Keys::S, Keys::DOWN}, {0, 0, s}},
      {"D right", {Keys::D}, {s, 0, 0}},
      {"W and D no faster than W", {Keys::W, Keys::D}, {d, 0, -d}},
      {"W and S cancel", {Keys::W, Keys::S}, {0, 0, 0}},
      {"E up", {Keys::E}, {0, s, 0}},
      {"Q down", {Q}, {0, -s, 0}},
      {"Shift a quarter", {Keys::W, Keys::LEFT_SHIFT}, {0, 0, -s / 4}},
      {"Ctrl holds still", {Keys::W, Keys::LEFT_CTRL}, {0, 0, 0}},
      {"Command holds still", {Keys::W, LEFT_META}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    cam = FreeCamera();
    cam.begin(&host, Transform3D{}, 70);
    hold({});
    for (int k : c.keys) main.pressed_keys.insert(k);
    run(1.0);
    EXPECT_NEAR(cam.vel.x, c.vel.x, 1e-3) << c.name;
    EXPECT_NEAR(cam.vel.y, c.vel.y, 1e-3) << c.name;
    EXPECT_NEAR(cam.vel.z, c.vel.z, 1e-3) << c.name;
  }
}

TEST_F(FreeCameraTest, TheVelocityGlidesTowardTheWishAndAwayAfterIt) {
  hold({Keys::W});
  double lens = 0;
  Transform3D t = cam.place(lens, 0.1);
  const double v = 40 * (1 - std::exp(-1.2));
  EXPECT_NEAR(-cam.vel.z, v, 1e-3);
  EXPECT_NEAR(-t.origin.z, v * 0.1, 1e-4);  // the position moves by the new velocity
  EXPECT_EQ(lens, 70);
  // Let go: it slows by the same rate rather than stopping dead.
  hold({});
  cam.place(lens, 0.1);
  EXPECT_NEAR(-cam.vel.z, v * std::exp(-1.2), 1e-3);
  // A frame of no time, or a broken one, moves nothing.
  const Vec3 at = cam.at;
  cam.place(lens, 0);
  cam.place(lens, std::nan(""));
  EXPECT_EQ(cam.at, at);
  // Flying where the camera looks: pitched up, forward climbs.
  cam = FreeCamera();
  cam.begin(&host, Transform3D{}, 70);
  cam.pitch = 0.5;
  hold({Keys::W});
  run(1.0);
  EXPECT_NEAR(cam.vel.y, 40 * std::sin(0.5), 1e-3);
}

TEST_F(FreeCameraTest, TheArrowsTurnAndAKeyWithoutTheMainsFocusCountsForNothing) {
  hold({Keys::LEFT});
  run(1.0);
  EXPECT_NEAR(cam.yaw, 1.8, 1e-6);
  run(1.0);
  EXPECT_NEAR(cam.yaw, 3.6 - 2 * std::numbers::pi, 1e-6);  // wrapped
  hold({Keys::W});
  main.here = false;
  EXPECT_EQ(cam.held(Keys::W), 0);
  main.here = true;
  EXPECT_EQ(cam.held(Keys::W), 1);
  // Keys typed into a developer text field fly nothing.
  DevType::typing = 1;
  EXPECT_EQ(cam.held(Keys::W), 0);
  DevType::typing = 0;
}

TEST_F(FreeCameraTest, TheWheelStepsTheSpeedWithinItsLimitsAndIsAlwaysTaken) {
  struct Case {
    float notches;
    int times;
    double speed;
  };
  const std::vector<Case> cases = {
      {1, 1, 48}, {-1, 1, 40 / 1.2}, {3, 1, 40 * 1.728}, {0.5f, 2, 48}, {1, 60, 5000}, {-1, 60, 0.5},
  };
  for (const Case& c : cases) {
    cam.speed = FreeCamera::SPEED;
    for (int i = 0; i < c.times; ++i) EXPECT_TRUE(cam.input(wheel(c.notches)));
    EXPECT_NEAR(cam.speed, c.speed, 1e-9) << c.notches << " x" << c.times;
  }
  cam.speed = 40;
  EXPECT_FALSE(cam.input(UiEvent::wheel({0, 0}, {1, 0})));  // sideways
  EXPECT_EQ(cam.speed, 40);
}

TEST_F(FreeCameraTest, TheFieldOfViewKeysStepWithinOneTo150) {
  struct Case {
    double from;
    int key;
    bool shift;
    double to;
  };
  const std::vector<Case> cases = {
      {70, OPEN, false, 65},  {70, OPEN, true, 69},     {3, OPEN, false, 1},     {1, OPEN, true, 1},
      {70, CLOSE, false, 75}, {148, CLOSE, false, 150}, {150, CLOSE, true, 150}, {12, BACKSLASH, false, 70},
  };
  for (const Case& c : cases) {
    cam.fov = c.from;
    EXPECT_TRUE(cam.input(key(c.key, true, c.shift ? kModShift : 0)));
    EXPECT_EQ(cam.fov, c.to) << c.from << " key " << c.key << (c.shift ? " with Shift" : "");
  }
  double lens = 0;
  cam.place(lens, 0.01);
  EXPECT_EQ(lens, 70);  // the lens gets the camera's view
}

TEST_F(FreeCameraTest, WhatInputTakesAndWhatTheGameStillGets) {
  struct Case {
    std::string name;
    UiEvent event;
    bool taken;
  };
  UiEvent shift_click = UiEvent::press({5, 5}, 1);
  shift_click.modifiers = kModShift;
  const std::vector<Case> cases = {
      {"Escape opens the menu", key(Keys::ESCAPE), false},
      {"Enter", key(Keys::ENTER), false},
      {"slash opens the chat", key(Keys::SLASH), false},
      {"F11 full screen", key(Keys::F11), false},
      {"W is the camera's", key(Keys::W), true},
      {"G is kept from the game", key(Keys::G), true},
      {"a release goes on", key(Keys::W, false), false},
      {"motion goes on", UiEvent::motion({3, 3}), false},
      {"left click without Shift", UiEvent::press({5, 5}, 1), false},
      {"middle click", UiEvent::press({5, 5}, 2), false},
      {"right button", UiEvent::press({5, 5}, 3), true},
  };
  for (const Case& c : cases) EXPECT_EQ(cam.input(c.event), c.taken) << c.name;
  EXPECT_TRUE(cam.turning);
  EXPECT_TRUE(cam.input(UiEvent::release({5, 5}, 3)));
  EXPECT_FALSE(cam.turning);
  // Shift+click brings the character only with full access.
  host.allowed = "no";
  EXPECT_FALSE(cam.input(shift_click));
}

TEST_F(FreeCameraTest, CtrlAloneFlipsLookingAndCtrlChordsDoNot) {
  ASSERT_TRUE(cam.looks);
  EXPECT_TRUE(cam.input(key(Keys::LEFT_CTRL)));
  EXPECT_TRUE(cam.lone);
  EXPECT_TRUE(cam.input(key(Keys::LEFT_CTRL, true)));  // its own repeat keeps it alone
  EXPECT_TRUE(cam.input(key(Keys::LEFT_CTRL, false)));
  EXPECT_FALSE(cam.looks);
  EXPECT_TRUE(cam.input(key(Keys::RIGHT_CTRL)));
  EXPECT_TRUE(cam.input(key(Keys::RIGHT_CTRL, false)));
  EXPECT_TRUE(cam.looks);
  // Ctrl+W: the W press ends "alone", and the release goes on to the game.
  EXPECT_TRUE(cam.input(key(Keys::LEFT_CTRL)));
  cam.input(key(Keys::W, true, kModCtrl));
  EXPECT_FALSE(cam.input(key(Keys::LEFT_CTRL, false)));
  EXPECT_TRUE(cam.looks);
  // Even a key the game keeps (Escape) ends it.
  cam.input(key(Keys::LEFT_CTRL));
  cam.input(key(Keys::ESCAPE));
  cam.input(key(Keys::LEFT_CTRL, false));
  EXPECT_TRUE(cam.looks);
}

TEST_F(FreeCameraTest, TheMouseTurnsWhileLookingOrTurningWithinThePitchLimit) {
  cam.looks = false;
  cam.input(UiEvent::motion({0, 0}));
  UiEvent m = UiEvent::motion({0, 0});
  m.delta = {100, 0};
  cam.input(m);
  EXPECT_EQ(cam.yaw, 0);  // the mouse is free
  cam.turning = true;
  cam.input(m);
  EXPECT_NEAR(cam.yaw, -0.45, 1e-6);
  cam.turning = false;
  cam.looks = true;
  cam.fov = 35;  // narrower: slower
  cam.turn({0, -100});
  EXPECT_NEAR(cam.pitch, 0.225, 1e-6);
  cam.turn({0, -100000});
  EXPECT_EQ(cam.pitch, 1.55);
  cam.turn({0, 100000});
  EXPECT_EQ(cam.pitch, -1.55);
  cam.turn({std::nanf(""), 0});
  EXPECT_EQ(cam.pitch, -1.55);
}

TEST_F(FreeCameraTest, AGlideToAThingEndsWhereItFillsTheViewUnlessFlyingOrTurningStopsIt) {
  const Vec3 middle{10, 2, -30};
  cam.look(middle, 4);
  ASSERT_TRUE(cam.goal.has_value());
  EXPECT_NEAR(cam.goal->pitch, -0.15, 1e-9);  // looking down a little
  const double want = 4 * 0.62 / std::tan(35 * std::numbers::pi / 180) + 4 * 0.3;
  EXPECT_NEAR(want, 4.74, 0.01);
  run(3.0);
  EXPECT_FALSE(cam.goal.has_value()) << "the glide ended";
  EXPECT_NEAR(cam.at.distance_to(middle), want, 0.03);
  EXPECT_NEAR(cam.pitch, -0.15, 1e-3);
  // The thing is straight ahead.
  const Vec3 ahead = -cam.basis().column(2);
  EXPECT_NEAR((middle - cam.at).normalized().dot(ahead), 1, 1e-3);

  // Yaw goes the shorter way round.
  cam.yaw = 3.0;
  cam.goal = FreeCamera::Goal{cam.at + Vec3{0, 0, 5}, -3.0, 0};
  double lens = 0;
  cam.place(lens, 0.01);
  EXPECT_GT(cam.yaw, 3.0 - 1e-9);

  // A movement key stops the glide where it is; so does the mouse.
  cam.look(middle + Vec3{100, 0, 0}, 4);
  run(0.05);
  hold({Keys::D});
  cam.place(lens, 0.01);
  EXPECT_FALSE(cam.goal.has_value());
  hold({});
  cam.look(middle, 4);
  cam.turn({1, 0});
  EXPECT_FALSE(cam.goal.has_value());
  cam.look(middle, std::nan(""));
  EXPECT_FALSE(cam.goal.has_value());
  // A tiny thing is seen from no nearer than a half-stud one.
  cam.pitch = -0.5;
  cam.look(middle, 0);
  EXPECT_NEAR(cam.goal->at.distance_to(middle), 0.5 * 0.62 / std::tan(35 * std::numbers::pi / 180), 1e-4);
}

TEST_F(FreeCameraTest, ItBeginsFromTheGameCamerasPlacementAndView) {
  // The game camera at (1, 5, 9), turned 0.7 round and looking 0.3 down, its lens at 60°.
  const Basis b =
      Basis::from_quat(Quat::from_axis_angle({0, 1, 0}, 0.7f) * Quat::from_axis_angle({1, 0, 0}, -0.3f));
  cam = FreeCamera();
  cam.begin(&host, Transform3D{b, {1, 5, 9}}, 60);
  EXPECT_NEAR(cam.yaw, 0.7, 1e-5);
  EXPECT_NEAR(cam.pitch, -0.3, 1e-5);
  EXPECT_EQ(cam.fov, 60);
  EXPECT_EQ(cam.speed, 40);
  double lens = 0;
  const Transform3D t = cam.place(lens, 0.01);
  EXPECT_EQ(t.origin, Vec3(1, 5, 9));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.basis.column(i).distance_to(b.column(i)), 0, 1e-5) << i;
  // Straight down: no roll, and the pitch stays within its limit.
  cam.begin(&host, Transform3D{Basis::from_quat(Quat::from_axis_angle({1, 0, 0}, -1.5707f)), {}}, 70);
  EXPECT_GE(cam.pitch, -1.55);
}

TEST_F(FreeCameraTest, TheHostHandsTheCameraTheKeysAndTheMouseOverOnlyWhileFlying) {
  DevHost* dev = &host;
  const Transform3D game{Basis::from_quat(Quat::from_axis_angle({0, 1, 0}, 1.0f)), {4, 6, 8}};
  double fov = 70;
  // Not flying: the game camera's placement and lens pass unchanged; the game has the keys and
  // the mouse it wants, unless the developer freed it.
  EXPECT_EQ(DevHost::eye(main, game, 0.016, fov).origin, game.origin);
  EXPECT_EQ(fov, 70);
  EXPECT_FALSE(DevHost::keys());
  EXPECT_TRUE(DevHost::grab(true));
  EXPECT_FALSE(DevHost::grab(false));
  DevHost::unlocked = true;
  EXPECT_FALSE(DevHost::grab(true));
  DevHost::unlocked = false;

  // Flying starts from the game camera as it last placed itself.
  main.game_eye = game;
  main.game_fov = 55;
  dev->flight(true);
  ASSERT_NE(DevHost::fly, nullptr);
  EXPECT_TRUE(DevHost::keys());
  EXPECT_NEAR(DevHost::fly->yaw, 1.0, 1e-5);
  EXPECT_EQ(DevHost::fly->fov, 55);
  main.pressed_keys = {Keys::W};
  EXPECT_EQ(main.held(Keys::W), 0) << "the game ignores its movement keys";
  Transform3D moved = DevHost::eye(main, game, 0.5, fov);
  EXPECT_EQ(fov, 55);
  EXPECT_GT(moved.origin.distance_to(game.origin), 1);
  // The mouse: captured while looking or turning, free otherwise, whatever the game wants.
  EXPECT_TRUE(DevHost::grab(false));
  DevHost::fly->looks = false;
  EXPECT_FALSE(DevHost::grab(true));
  DevHost::fly->turning = true;
  EXPECT_TRUE(DevHost::grab(false));
  MouseMode::View v = MouseMode::view(main);
  EXPECT_TRUE(v.fly);
  EXPECT_TRUE(v.fly_grab);
  DevHost::fly->turning = false;
  EXPECT_FALSE(MouseMode::view(main).fly_grab);

  // Asking again changes nothing; ending gives everything back.
  FreeCamera* same = DevHost::fly.get();
  dev->flight(true);
  EXPECT_EQ(DevHost::fly.get(), same);
  dev->flight(false);
  EXPECT_EQ(DevHost::fly, nullptr);
  EXPECT_FALSE(DevHost::keys());
  EXPECT_EQ(main.held(Keys::W), 1);
  // A developer text field with the keyboard keeps the game's keys quiet too.
  DevType::typing = 1;
  EXPECT_TRUE(DevHost::keys());
  EXPECT_EQ(main.held(Keys::W), 0);
  DevType::typing = 0;
  fov = 70;
  EXPECT_EQ(DevHost::eye(main, game, 0.5, fov).origin, game.origin);
  EXPECT_EQ(fov, 70);
  // A new flight starts afresh.
  dev->flight(true);
  EXPECT_EQ(DevHost::fly->speed, 40);
  EXPECT_EQ(DevHost::fly->at, game.origin);
}

}  // namespace
}  // namespace kiv
