// The pointer-mode rule, the function-key filter and the trackpad's coasting and hold-to-aim.
#include <gtest/gtest.h>

#include "core/glass.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/menu.h"
#include "core/settings.h"
#include "core/ui.h"
#include "core/words.h"
#include "fkeys.h"
#include "main_node.h"
#include "mouse_mode.h"
#include "pad.h"
#include "place/game_vm.h"
#include "platform/engine.h"
#include "platform/input.h"
#include "platform/scene_tree.h"
#include "platform/ui_event.h"
#include "support/headless_ui.h"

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

TEST(MouseMode, UpdateAppliesTheDragTheArrowTheCrosshairAndTellsTheScriptsOfLeaving) {
  test::headless_ui();
  Settings::reset();
  {
    SceneTree tree;
    UI* ui = tree.root()->add<UI>();
    ui->setup(nullptr);
    ui->joined();
    Main m{{}};
    m.ui = ui;
    m.hello = true;
    // Shift lock: centred, and (no window to capture) the crosshair shows.
    m.locked = true;
    m.mouse();
    EXPECT_EQ(m.mouse_state.mode, M::CENTER);
    EXPECT_TRUE(m.holds());
    EXPECT_TRUE(ui->cross->visible());
    // A right-drag from where the pointer is: the frozen arrow stands there.
    m.locked = false;
    Engine::input().push(MouseMotionEvent{{200, 100}, {}, 0});
    Engine::input().take();
    m.drag = true;
    m.mouse();
    EXPECT_EQ(m.mouse_state.mode, M::DRAG);
    EXPECT_FALSE(ui->cross->visible());
    EXPECT_EQ(m.mouse_state.held_at.x, 200);
    ASSERT_NE(m.mouse_state.arrow, nullptr);
    EXPECT_TRUE(m.mouse_state.arrow->visible());
    m.drag = false;
    m.mouse();
    EXPECT_FALSE(m.mouse_state.arrow->visible());
    // With scripts running: leaving the game's modes for the start screen tells them, for the
    // menu it does not (they learn of it otherwise), and the drag ends.
    auto* vm = tree.root()->add<GameVm>();
    vm->on = true;
    m.vm = vm;
    m.drag = true;
    m.mouse();
    ui->menu();
    m.mouse();
    EXPECT_EQ(m.mouse_state.mode, M::SYSTEM);
    EXPECT_FALSE(m.drag);
    EXPECT_TRUE(vm->keys.empty());
    ui->menu();
    m.mouse();
    EXPECT_EQ(m.mouse_state.mode, M::FREE);
    ui->idle();
    m.mouse();
    EXPECT_EQ(vm->keys, (std::vector<nlohmann::json>{nlohmann::json::array({"leave"})}));
    m.vm = nullptr;
    m.ui = nullptr;
  }
  Settings::reset();
  Look::reset();
  Insets::reset();
  Glass::reset();
  Words::reset();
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
