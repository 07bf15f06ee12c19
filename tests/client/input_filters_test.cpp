// The pointer-mode rule, the function-key filter and the trackpad's coasting and hold-to-aim.
#include "mouse_mode.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "fkeys.h"
#include "main_node.h"
#include "pad.h"
#include "platform/engine.h"
#include "platform/input.h"
#include "platform/ui_event.h"

namespace kiv {
namespace {

using M = MouseMode;

TEST(MouseMode, TheFirstRuleThatAppliesChoosesTheMode) {
  struct Case {
    const char* what;
    void (*set)(M::View&);
    M::Mode mode;
  };
  const Case cases[] = {
      {"nothing special", [](M::View&) {}, M::FREE},
      {"unfocused", [](M::View& v) { v.focused = false, v.shift_lock = true; }, M::OUTSIDE},
      {"pointer outside", [](M::View& v) { v.inside = false; }, M::OUTSIDE},
      {"no session", [](M::View& v) { v.session = false, v.system_cursor = true; }, M::OUTSIDE},
      {"menu or backpack open", [](M::View& v) { v.system_cursor = true, v.right_drag = true; }, M::SYSTEM},
      {"a scripted text box", [](M::View& v) { v.editing = true, v.fly = true; }, M::EDIT},
      {"free camera looking", [](M::View& v) { v.fly = true, v.fly_grab = true; }, M::DEV_LOOK},
      {"free camera idle", [](M::View& v) { v.fly = true, v.shift_lock = true; }, M::SYSTEM},
      {"mouse freed by the developer", [](M::View& v) { v.unlocked = true, v.right_drag = true; }, M::SYSTEM},
      {"scripts centre", [](M::View& v) { v.scripts = v.scripts_center = v.scripts_lock = true; }, M::CENTER},
      {"scripts lock", [](M::View& v) { v.scripts = v.scripts_lock = v.scripts_lead = true; }, M::DRAG},
      {"scripts lead", [](M::View& v) { v.scripts = v.scripts_lead = v.shift_lock = true; }, M::FREE},
      {"scripts' flags without scripts", [](M::View& v) { v.scripts_center = true; }, M::FREE},
      {"scripts with default mouse", [](M::View& v) { v.scripts = true, v.first_person = true; }, M::CENTER},
      {"shift lock", [](M::View& v) { v.shift_lock = true, v.right_drag = true; }, M::CENTER},
      {"first person", [](M::View& v) { v.first_person = true; }, M::CENTER},
      {"right drag", [](M::View& v) { v.right_drag = true; }, M::DRAG},
  };
  for (const Case& c : cases) {
    M::View v;
    c.set(v);
    EXPECT_EQ(M::resolve(v), c.mode) << c.what;
  }
  // The groups.
  for (M::Mode m : {M::OUTSIDE, M::SYSTEM, M::EDIT, M::FREE, M::DRAG, M::CENTER, M::DEV_LOOK}) {
    EXPECT_EQ(M::game(m), m == M::FREE || m == M::DRAG || m == M::CENTER) << int(m);
    EXPECT_EQ(M::captured(m), m == M::DRAG || m == M::CENTER || m == M::DEV_LOOK) << int(m);
  }
}

struct Filter : ::testing::Test {
  Main m{{}};
  FKeys f{&m};
  void SetUp() override {
    Settings::reset();
    m.hello = true;
    f.remap = true;
    Engine::input().take();
  }
  void TearDown() override { Engine::input().take(); }
  static UiEvent key(int physical, bool pressed, std::uint16_t mods = 0) {
    UiEvent e = UiEvent::key_press(0, physical);
    e.pressed = pressed;
    e.modifiers = mods;
    return e;
  }
  // The function keys fed back into the input: (physical, pressed).
  static std::vector<std::pair<int, bool>> fed() {
    std::vector<std::pair<int, bool>> out;
    for (auto& e : Engine::input().take())
      if (auto* k = std::get_if<KeyEvent>(&e)) out.emplace_back(k->physical, k->pressed);
    return out;
  }
};

TEST_F(Filter, UnfocusedInputIsDroppedAndKeysAreHeldOnlyWhileDown) {
  m.here = false;
  EXPECT_TRUE(f.filter(key(26, true)));
  EXPECT_TRUE(m.pressed_keys.empty());
  m.here = true;
  EXPECT_FALSE(f.filter(key(26, true)));
  EXPECT_TRUE(m.pressed_keys.count(26));
  EXPECT_EQ(m.held(26), 1.0);
  EXPECT_FALSE(f.filter(key(26, false)));
  EXPECT_FALSE(m.pressed_keys.count(26));
  // A cancelled press counts as the pointer leaving.
  UiEvent press = UiEvent::press({5, 5}, 1);
  press.cancelled = true;
  EXPECT_TRUE(f.filter(press));
  EXPECT_FALSE(m.inside);
}

TEST_F(Filter, OptionAndTheNumberRowGiveFunctionKeys) {
  // Option+5 is F5, and releasing Option first still ends with F5's release.
  EXPECT_TRUE(f.filter(key(34, true, kModAlt)));
  EXPECT_TRUE(f.filter(key(34, false)));
  EXPECT_EQ(fed(), (std::vector<std::pair<int, bool>>{{FKeys::F1 + 4, true}, {FKeys::F1 + 4, false}}));
  // Option+Ctrl+5 and a bare 5 pass unchanged; equals is F12.
  EXPECT_FALSE(f.filter(key(34, true, kModAlt | kModCtrl)));
  EXPECT_FALSE(f.filter(key(34, false)));
  EXPECT_FALSE(f.filter(key(34, true)));
  EXPECT_TRUE(fed().empty());
  EXPECT_TRUE(f.filter(key(46, true, kModAlt)));
  EXPECT_EQ(fed(), (std::vector<std::pair<int, bool>>{{FKeys::F1 + 11, true}}));
  // Without the remap nothing is turned.
  f.remap = false;
  f.down.clear();
  EXPECT_FALSE(f.filter(key(34, true, kModAlt)));
  EXPECT_TRUE(fed().empty());
}

TEST(Pad, CoastingPansAfterAQuickLiftAreRecognisedAndEndOnANewTouch) {
  Pad::reset();
  double t = 1000;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(Pad::coasts(10, 0, t += 16));
  EXPECT_FALSE(Pad::coasts(0, 0, t += 16));  // the fingers leave at speed
  EXPECT_TRUE(Pad::coasts(8, 0, t += 16));   // momentum
  EXPECT_TRUE(Pad::coasts(6, 0, t += 16));
  EXPECT_FALSE(Pad::coasts(6, 0, t += 150));  // a pause: a new touch
  // A jump in speed also ends it.
  EXPECT_FALSE(Pad::coasts(0, 0, t += 16));
  EXPECT_TRUE(Pad::coasts(5, 0, t += 16));
  EXPECT_FALSE(Pad::coasts(30, 0, t += 16));
  // A slow lift does not coast.
  Pad::reset();
  EXPECT_FALSE(Pad::coasts(1, 0, t += 16));
  EXPECT_FALSE(Pad::coasts(0, 0, t += 16));
  EXPECT_FALSE(Pad::coasts(1, 0, t += 16));
}

TEST(Pad, AQuickTwoFingerClickHoldsTheAimUntilTheNextClick) {
  Settings::reset();
  Pad::reset();
  Pad::here = true;
  EXPECT_FALSE(Pad::keeps(true, true, 0));
  EXPECT_TRUE(Pad::keeps(false, true, 100));  // quick: the release is kept back, aiming holds
  EXPECT_TRUE(Pad::hold);
  EXPECT_TRUE(Pad::keeps(true, true, 2000));   // the next press ends it …
  EXPECT_TRUE(Pad::keeps(false, true, 2050));  // … and its release is swallowed
  EXPECT_FALSE(Pad::hold);
  // Held longer than TAP, without LockCenter, or with "aim" off: a plain right click.
  EXPECT_FALSE(Pad::keeps(true, true, 3000));
  EXPECT_FALSE(Pad::keeps(false, true, 3400));
  EXPECT_FALSE(Pad::keeps(true, false, 4000));
  EXPECT_FALSE(Pad::keeps(false, false, 4050));
  Settings::v["aim"] = false;
  EXPECT_FALSE(Pad::keeps(true, true, 5000));
  EXPECT_FALSE(Pad::keeps(false, true, 5050));
  Pad::reset();
  Settings::reset();
}

}  // namespace
}  // namespace kiv
