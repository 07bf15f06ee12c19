// The game's keys: the key table and the input record, the main node's input callback with its
// order of rules, and the focus and pointer rules that cancel held input.
#include "keys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/settings.h"
#include "keys_window.h"
#include "main_node.h"
#include "platform/config_file.h"
#include "platform/log.h"
#include "platform/ui_event.h"

namespace kiv {
namespace {

using nlohmann::json;
using Act = Keys::Act;

TEST(KeyTable, InputRecordFromKeysAndTouch) {
  struct Case {
    const char* what;
    std::set<int> held;
    Keys::Touch touch;
    double f, s;
    bool jump, run;
  };
  const Case cases[] = {
      {"nothing", {}, {}, 0, 0, false, false},
      {"W and Up add up, unclamped", {Keys::W, Keys::UP}, {}, 2, 0, false, false},
      {"S and Down back", {Keys::S, Keys::DOWN}, {}, -2, 0, false, false},
      {"W against S", {Keys::W, Keys::S}, {}, 0, 0, false, false},
      {"D right, A left", {Keys::D}, {}, 0, 1, false, false},
      {"A and D cancel", {Keys::A, Keys::D}, {}, 0, 0, false, false},
      {"the stick adds to the keys", {Keys::W, Keys::A}, {0.5, 0.25, false, false}, 1.25, -0.5, false, false},
      {"Space jumps and brakes", {Keys::SPACE}, {}, 0, 0, true, false},
      {"the touch jump button", {}, {0, 0, true, false}, 0, 0, true, false},
      {"either Shift runs", {Keys::RIGHT_SHIFT}, {}, 0, 0, false, true},
      {"the stick pushed past its reach runs", {}, {0, 1, false, true}, 1, 0, false, true},
  };
  for (const Case& c : cases) {
    auto held = [&](int key) { return c.held.count(key) ? 1.0 : 0.0; };
    json r = Keys::record(held, c.touch, 2, 0, 0, false);
    EXPECT_DOUBLE_EQ(r["f"].get<double>(), c.f) << c.what;
    EXPECT_DOUBLE_EQ(r["s"].get<double>(), c.s) << c.what;
    EXPECT_EQ(r["jump"], c.jump) << c.what;
    EXPECT_EQ(r["brake"], c.jump) << c.what;
    EXPECT_EQ(r["run"], c.run) << c.what;
    EXPECT_EQ(r["st"], 2) << c.what;
    EXPECT_EQ(r["w"], 0) << c.what;
  }
  // Heading and pitch go in steps of 0.0001, the lock as given; the record has exactly its fields.
  json r = Keys::record([](int) { return 0.0; }, {}, 0, 1.23456789, -0.31996, true);
  EXPECT_EQ(r["yaw"].get<double>(), 1.2346);
  EXPECT_EQ(r["pitch"].get<double>(), -0.32);
  EXPECT_EQ(r["lock"], true);
  EXPECT_EQ(r.size(), 10u);
}

TEST(KeyTable, WhatAPressDoes) {
  Keys::State walking;
  Keys::State driving;
  driving.driving = true;
  Keys::State scripted;  // scripts run, walk the character and lead the camera
  scripted.scripts_run = scripted.scripts_walk = scripted.scripts_lead = true;
  Keys::State menu;  // the pointer is not the game's
  menu.game_mouse = false;
  struct Case {
    int key;
    Keys::State state;
    Act want;
  };
  const Case cases[] = {
      {Keys::LEFT_CTRL, walking, Act::shift_lock},
      {Keys::RIGHT_CTRL, walking, Act::shift_lock},
      {Keys::LEFT_CTRL, menu, Act::none},
      {Keys::LEFT_CTRL, scripted, Act::none},
      {Keys::E, driving, Act::leave_car},
      {Keys::E, walking, Act::prompt},
      {Keys::C, walking, Act::stance},
      {Keys::C, driving, Act::none},
      {Keys::C, scripted, Act::none},
      {Keys::G, walking, Act::garage},
      {Keys::L, driving, Act::lights},
      {Keys::L, walking, Act::none},
      {Keys::ENTER, walking, Act::chat},
      {Keys::KEYPAD_ENTER, walking, Act::chat},
      {Keys::ENTER, scripted, Act::none},
      {Keys::SLASH, scripted, Act::chat},
      {Keys::ESCAPE, walking, Act::menu},
      {Keys::F11, walking, Act::fullscreen},
      {30 /* digit 1 */, walking, Act::other},
      {Keys::W, walking, Act::other},
  };
  for (const Case& c : cases) EXPECT_EQ(Keys::press(c.key, c.state), c.want) << "key " << c.key;
}

UiEvent key(int physical, bool pressed = true, bool repeat = false) {
  UiEvent e = UiEvent::key_press(0, physical, repeat);
  e.pressed = pressed;
  return e;
}
UiEvent mouse_motion(Vec2 delta) {
  UiEvent e = UiEvent::motion({10, 10});
  e.delta = delta;
  return e;
}
UiEvent gesture_pan(Vec2 delta) {
  UiEvent e;
  e.kind = UiEvent::Kind::gesture;
  e.gesture = UiEvent::Gesture::pan;
  e.delta = delta;
  return e;
}
UiEvent gesture_pinch(float factor) {
  UiEvent e;
  e.kind = UiEvent::Kind::gesture;
  e.gesture = UiEvent::Gesture::magnify;
  e.factor = factor;
  return e;
}

EntPtr ent(int id, std::string kind) {
  auto e = std::make_shared<Ent>();
  e->id = id;
  e->kind = std::move(kind);
  return e;
}

// A session past its welcome, without a socket or interface: what the input does shows in the
// main node's members.
struct InSession {
  Main m{{}};
  InSession() {
    Settings::reset();
    m.hello = true;
    m.you = 1;
    m.players = {{1, 10, 0, "me", std::nullopt, 100}};
    m.ents[10] = ent(10, "char");
  }
  void drive() {
    m.ents[20] = ent(20, "car");
    m.players[0].car = 20;
  }
};

TEST(MainInput, StanceKeyCyclesAndStopsWhileDrivingOrBeforeTheWelcome) {
  InSession s;
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(s.m.input(key(Keys::C)));
    seen.push_back(s.m.stance.n);
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 1}));
  s.m.input(key(Keys::C, true, /*repeat=*/true));  // a held key's repeats do nothing
  EXPECT_EQ(s.m.stance.n, 1);
  s.m.input(key(Keys::C, false));  // nor does the release
  EXPECT_EQ(s.m.stance.n, 1);
  s.drive();
  s.m.input(key(Keys::C));
  EXPECT_EQ(s.m.stance.n, 1);

  InSession before;
  before.m.hello = false;
  EXPECT_FALSE(before.m.input(key(Keys::C)));
  EXPECT_EQ(before.m.stance.n, 0);
}

TEST(MainInput, ShiftLockFollowsTheLockSetting) {
  InSession s;
  EXPECT_TRUE(s.m.input(key(Keys::LEFT_CTRL)));
  EXPECT_TRUE(s.m.locked);
  EXPECT_TRUE(s.m.holds());  // shift-lock centres and captures the pointer
  s.m.input(key(Keys::RIGHT_CTRL));
  EXPECT_FALSE(s.m.locked);

  // With the setting off, Ctrl never turns it on, and turns it off when it was on.
  Settings::put("lock", false);
  s.m.input(key(Keys::LEFT_CTRL));
  EXPECT_FALSE(s.m.locked);
  s.m.locked = true;
  s.m.input(key(Keys::LEFT_CTRL));
  EXPECT_FALSE(s.m.locked);
  // A text where true/false belongs keeps the default, which allows it.
  Settings::put("lock", std::string("true"));
  s.m.input(key(Keys::LEFT_CTRL));
  EXPECT_TRUE(s.m.locked);
}

TEST(MainInput, CarKeysAndTheDrivePromptSetTheZoom) {
  InSession s;
  s.m.enter(20);  // the "Drive" prompt
  EXPECT_EQ(s.m.rig.zoom, 26);
  EXPECT_DOUBLE_EQ(s.m.rig.pitch, -0.28);
  s.m.input(key(Keys::E));  // not driving yet: the prompts'
  EXPECT_EQ(s.m.rig.zoom, 26);
  s.drive();
  s.m.input(key(Keys::E));
  EXPECT_EQ(s.m.rig.zoom, 14);
}

TEST(MainInput, MouseTurnsOnlyWhileCapturedAndWheelAndGesturesZoom) {
  InSession s;
  // Motion without a captured pointer does not turn.
  EXPECT_FALSE(s.m.input(mouse_motion({100, 0})));
  EXPECT_EQ(s.m.rig.yaw, 0);
  // The right button holds a drag, which captures; motion then turns by 0.000042 × sensitivity.
  EXPECT_TRUE(s.m.input(UiEvent::press({10, 10}, 3)));
  EXPECT_TRUE(s.m.drag);
  EXPECT_TRUE(s.m.holds());
  s.m.input(mouse_motion({100, 50}));
  EXPECT_NEAR(s.m.rig.yaw, -100 * 0.0042, 1e-9);
  EXPECT_NEAR(s.m.rig.pitch, -0.32 - 50 * 0.0042, 1e-9);
  EXPECT_GT(s.m.last_mouse, 0);
  // Sensitivity 200 and inverted: twice the turn, pitch the other way.
  Settings::put("mouse", 200.0);
  Settings::put("invert", true);
  double pitch = s.m.rig.pitch;
  s.m.input(mouse_motion({0, 10}));
  EXPECT_NEAR(s.m.rig.pitch, pitch + 10 * 0.0084, 1e-9);
  // A stored sensitivity out of range is held to 10 … 300.
  Settings::put("mouse", 1e9);
  EXPECT_EQ(s.m.sensitivity(), 300);
  Settings::put("mouse", std::string("fast"));
  EXPECT_EQ(s.m.sensitivity(), 100);
  Settings::put("mouse", 100.0);
  Settings::put("invert", false);
  s.m.input(UiEvent::release({10, 10}, 3));
  EXPECT_FALSE(s.m.drag);
  EXPECT_FALSE(s.m.holds());

  // Wheel up one step, a pinch apart, a pan sideways.
  EXPECT_TRUE(s.m.input(UiEvent::wheel({10, 10}, {0, 1})));
  EXPECT_NEAR(s.m.rig.zoom, 14 * 0.87, 1e-9);
  EXPECT_TRUE(s.m.input(UiEvent::wheel({10, 10}, {1, 0})));  // sideways: nothing
  EXPECT_NEAR(s.m.rig.zoom, 14 * 0.87, 1e-9);
  s.m.input(gesture_pinch(2));
  EXPECT_NEAR(s.m.rig.zoom, 14 * 0.87 / 2, 1e-9);
  double yaw = s.m.rig.yaw;
  s.m.input(gesture_pan({10, 0}));
  EXPECT_NEAR(s.m.rig.yaw, yaw + 10 * 0.0122, 1e-6);
}

TEST(MainInput, PointerInputIsIgnoredWhenThePointerIsNotTheGames) {
  for (int which = 0; which < 2; ++which) {
    InSession s;
    if (which == 0)
      s.m.inside = false;
    else
      s.m.here = false;
    EXPECT_FALSE(s.m.input(UiEvent::wheel({10, 10}, {0, 1}))) << which;
    EXPECT_FALSE(s.m.input(UiEvent::press({10, 10}, 3))) << which;
    EXPECT_FALSE(s.m.input(gesture_pan({10, 0}))) << which;
    EXPECT_EQ(s.m.rig.zoom, 14) << which;
    EXPECT_FALSE(s.m.drag) << which;
    EXPECT_EQ(s.m.rig.yaw, 0) << which;
  }
}

TEST(MainPhysics, ArrowsTurnAndAJumpOrACarStandsUp) {
  InSession s;
  s.m.pressed_keys = {Keys::LEFT};
  for (int i = 0; i < 30; ++i) s.m.physics_process(1.0 / 60);
  EXPECT_NEAR(s.m.rig.yaw, 0.5 * 2.2, 1e-9);
  s.m.pressed_keys = {Keys::RIGHT};
  for (int i = 0; i < 120; ++i) s.m.physics_process(1.0 / 60);
  EXPECT_NEAR(s.m.rig.yaw, 1.1 - 4.4 + 2 * 3.14159265358979, 1e-6);  // wrapped to −π … π

  s.m.pressed_keys.clear();
  s.m.set_stance(2);
  s.m.physics_process(1.0 / 60);
  EXPECT_EQ(s.m.stance.n, 2);
  s.m.pressed_keys = {Keys::SPACE};
  s.m.physics_process(1.0 / 60);
  EXPECT_EQ(s.m.stance.n, 0);
  s.m.pressed_keys.clear();
  s.m.set_stance(1);
  s.drive();
  s.m.physics_process(1.0 / 60);
  EXPECT_EQ(s.m.stance.n, 0);
  EXPECT_EQ(s.m.input_record()["st"], 0);
}

TEST(MainFocus, LosingFocusCancelsEverythingHeldAndThePointerOnlyItsOwn) {
  InSession s;
  s.m.pressed_keys = {Keys::W, Keys::SPACE};
  s.m.drag = true;
  s.m.pointer(false);  // the pointer left: the drag ends, the keys stay held
  EXPECT_FALSE(s.m.inside);
  EXPECT_FALSE(s.m.drag);
  EXPECT_EQ(s.m.pressed_keys.size(), 2u);
  EXPECT_EQ(s.m.held(Keys::W), 1.0);
  s.m.pointer(true);

  s.m.drag = true;
  s.m.window_focus(false);
  EXPECT_FALSE(s.m.here);
  EXPECT_TRUE(s.m.pressed_keys.empty());
  EXPECT_FALSE(s.m.drag);
  EXPECT_EQ(s.m.input_record()["f"], 0.0);
  // Window focus back also counts the app as active again.
  s.m.app_active = false;
  s.m.window_focus(true);
  EXPECT_TRUE(s.m.app_active);
  EXPECT_TRUE(s.m.here);
  // Pausing loses focus; resuming regains it and notes the wake.
  s.m.paused(true);
  EXPECT_FALSE(s.m.here);
  s.m.paused(false);
  EXPECT_TRUE(s.m.here);
  EXPECT_GT(s.m.woke, 0);
  // Each flag counts: the app inactive is enough to lose focus.
  s.m.app_focus(false);
  EXPECT_FALSE(s.m.here);
  // The pointer entering or leaving while captured changes nothing.
  s.m.app_focus(true);
  s.m.locked = true;
  s.m.pointer_entered(false);
  EXPECT_TRUE(s.m.inside);
  s.m.locked = false;
  s.m.pointer_entered(false);
  EXPECT_FALSE(s.m.inside);
  EXPECT_FALSE(s.m.entered);
}

TEST(MainFocus, RealPointerInputBringsFocusBack) {
  const Main::WindowView window{true, /*focused=*/false, {800, 600}};
  struct Case {
    const char* what;
    UiEvent event;
    bool locked;
    std::optional<Main::WindowView> window;
    bool focused_after;
  };
  Main::WindowView hidden = window;
  hidden.shown = false;
  Main::WindowView reports_focus = window;
  reports_focus.focused = true;
  const Case cases[] = {
      {"a move inside, no lock", UiEvent::motion({400, 300}), false, window, true},
      {"a move outside the window", UiEvent::motion({900, 300}), false, window, false},
      {"a move left of the window", UiEvent::motion({-1, 300}), false, window, false},
      {"a move under shift-lock", UiEvent::motion({400, 300}), true, window, false},
      {"a click under shift-lock", UiEvent::press({400, 300}), true, window, true},
      {"a move the window reports focused", UiEvent::motion({400, 300}), true, reports_focus, true},
      {"a hidden window", UiEvent::press({400, 300}), false, hidden, false},
      {"no window", UiEvent::press({400, 300}), false, std::nullopt, false},
      {"a key is no pointer input", key(Keys::W), false, window, false},
  };
  for (const Case& c : cases) {
    InSession s;
    s.m.locked = c.locked;
    s.m.window_focus(false);
    s.m.inside = false;
    s.m.entered = false;
    s.m.recover_pointer(c.event, c.window);
    EXPECT_EQ(s.m.here, c.focused_after) << c.what;
    if (c.focused_after) {
      EXPECT_TRUE(s.m.app_active && s.m.window_active && s.m.awake) << c.what;
      EXPECT_TRUE(s.m.inside && s.m.entered) << c.what;
    }
  }
}

TEST(KeysWindow, FullScreenIsStoredBesideTheOtherSettingsAndNeverOverAnUnreadableFile) {
  auto dir = std::filesystem::temp_directory_path() / ("kiv-keys-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / "settings.cfg";

  // No file yet: one is made.
  EXPECT_TRUE(KeysWindow::store_fullscreen(path, true));
  ConfigFile read;
  ASSERT_TRUE(read.load(path));
  EXPECT_EQ(read.get("game", "fullscreen", false), true);

  // The other keys and sections stay.
  ConfigFile cfg;
  cfg.set("player", "name", std::string("zed"));
  cfg.set("game", "mouse", 150.0);
  ASSERT_TRUE(cfg.save(path));
  EXPECT_TRUE(KeysWindow::store_fullscreen(path, false));
  ASSERT_TRUE(read.load(path));
  EXPECT_EQ(read.get("player", "name", ""), "zed");
  EXPECT_EQ(read.get("game", "mouse", 0.0), 150.0);
  EXPECT_EQ(read.get("game", "fullscreen", true), false);

  // A file the reader rejects as a whole is left byte for byte.
  const std::string broken = std::string("[game]\nmouse=1") + '\0' + "50.0\n";
  std::ofstream(path, std::ios::binary) << broken;
  log::set_quiet(true);
  EXPECT_FALSE(KeysWindow::store_fullscreen(path, true));
  log::set_quiet(false);
  std::stringstream now;
  now << std::ifstream(path, std::ios::binary).rdbuf();
  EXPECT_EQ(now.str(), broken);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kiv
