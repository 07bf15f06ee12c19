// The scripts' input on a host over a bare main node: key and pad naming, the processed flag,
// pointer items by mouse mode, lost right-button releases, scrolls, the screen report, the
// pointer picture and the hidden text-box editor.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "main_node.h"
#include "pad.h"
#include "place/game_vm.h"
#include "place/pen.h"
#include "platform/engine.h"
#include "platform/image.h"
#include "platform/input.h"
#include "platform/ui_event.h"
#include "scene/tree_.h"
#include "support/stand_in_vm.h"

namespace kiv {
namespace {

using json = nlohmann::json;

TEST(ScriptKeys, PhysicalKeysAndPadButtonsByTheirScriptNames) {
  const struct {
    int code;
    bool right;
    const char* name;
  } keys[] = {
      {4, false, "A"},           {29, false, "Z"},           {30, false, "One"},         {39, false, "Zero"},
      {89, false, "KeypadOne"},  {98, false, "KeypadZero"},  {58, false, "F1"},          {69, false, "F12"},
      {104, false, "F13"},       {106, false, "F15"},        {40, false, "Return"},      {41, false, "Escape"},
      {44, false, "Space"},      {42, false, "Backspace"},   {57, false, "CapsLock"},    {70, false, "Print"},
      {75, false, "PageUp"},     {82, false, "Up"},          {49, false, "BackSlash"},   {52, false, "Quote"},
      {53, false, "Backquote"},  {56, false, "Slash"},       {84, false, "KeypadDivide"}, {88, false, "KeypadEnter"},
      {99, false, "KeypadPeriod"}, {229, true, "RightShift"}, {224, false, "LeftControl"}, {231, true, "RightMeta"},
      // The side comes from where the key lies; a modifier whose side is unknown is the left one.
      {226, false, "LeftAlt"},   {230, false, "LeftAlt"},    {0, false, ""},             {100, false, ""},
      {300, false, ""},
  };
  for (auto& k : keys) EXPECT_EQ(GameVm::key(k.code, k.right), k.name) << k.code;

  const std::pair<int, const char*> pads[] = {{0, "ButtonA"},   {1, "ButtonB"},       {2, "ButtonX"},
                                              {3, "ButtonY"},   {4, "ButtonSelect"},  {5, ""},
                                              {6, "ButtonStart"}, {7, "ButtonL3"},    {10, "ButtonR1"},
                                              {11, "DPadUp"},   {14, "DPadRight"},    {15, ""},
                                              {-1, ""}};
  for (auto& [button, name] : pads) EXPECT_EQ(GameVm::pad(button), name) << button;
}

TEST(ScriptKeys, OffsetsCountCharactersAndLines) {
  // A line of two letters and a line of four: offset 5 is line 1, column 2.
  EXPECT_EQ(Pen::line_col("ab\ncdef", 5), std::make_pair(1LL, 2LL));
  EXPECT_EQ(Pen::line_col("ab\ncdef", 0), std::make_pair(0LL, 0LL));
  EXPECT_EQ(Pen::line_col("ab\ncdef", 99), std::make_pair(1LL, 4LL));
  // Two-byte letters count once.
  EXPECT_EQ(Pen::chars("\xc3\xa9t\xc3\xa9", 5), 3);
  EXPECT_EQ(Pen::bytes("\xc3\xa9t\xc3\xa9", 2), 3u);
  EXPECT_EQ(Pen::bytes("\xc3\xa9t\xc3\xa9", 99), 5u);
  EXPECT_EQ(Pen::bytes("abc", -4), 0u);
}

class ScriptInput : public ::testing::Test {
 protected:
  void SetUp() override {
    Pad::reset();
    main.dm = &tree;
    h = GameVm::open(&main, "core");
    ASSERT_NE(h, nullptr);
    h->to_server = [](const json&) {};
    h->hear({{"t", "dm"}, {"ops", json::array()}});
    ASSERT_TRUE(h->on);
    h->keys.clear();
    main.mouse_state.mode = MouseMode::FREE;
  }
  void TearDown() override { Engine::input().take(); }

  // The item an event gives; `taken` says whether an interface control took it (then the late
  // hook never runs).
  json item(const UiEvent& e, bool taken = false) {
    h->keys.clear();
    h->translate(e);
    if (!taken) h->untaken(e);
    return h->keys.empty() ? json() : h->keys.back();
  }
  static UiEvent key(int code, bool pressed, bool repeat = false) {
    UiEvent e = UiEvent::key_press(0, code, repeat);
    e.pressed = pressed;
    return e;
  }

  InstalledStandIn installed;
  Tree_ tree;
  Main main{{}};
  GameVm* h = nullptr;
};

TEST_F(ScriptInput, KeysCarryTheProcessedFlag) {
  // Nothing of the interface took it: false. A control took it (a chat box): true stays.
  EXPECT_EQ(item(key(4, true)), json::array({"key", "A", true, false}));
  EXPECT_EQ(item(key(4, true), true), json::array({"key", "A", true, true}));
  // Repeats yield nothing; the release is reported.
  EXPECT_TRUE(item(key(4, true, true)).is_null());
  EXPECT_EQ(item(key(4, false)), json::array({"key", "A", false, false}));
  // A key without a name yields nothing, and the late hook leaves the batch alone.
  EXPECT_TRUE(item(key(100, true)).is_null());
  // Before the scripts start nothing is translated.
  h->on = false;
  EXPECT_TRUE(item(key(4, true)).is_null());
}

TEST_F(ScriptInput, PointerItemsFollowTheMouseMode) {
  UiEvent move = UiEvent::motion({10, 20});
  move.delta = {3, -4};
  EXPECT_EQ(item(move), json::array({"mouse", 10.0, 20.0, 3.0, -4.0, false}));
  // A lock the pointer is not captured for is reported as such.
  h->behaviour = "LockCurrentPosition";
  EXPECT_EQ(item(move)[5], true);
  h->behaviour = "Default";

  // Platform buttons 1, 2, 3 are the scripts' left, middle (3) and right (2).
  EXPECT_EQ(item(UiEvent::press({5, 6}, 1)), json::array({"button", 1, true, 5.0, 6.0, false}));
  EXPECT_EQ(item(UiEvent::press({5, 6}, 2))[1], 3);
  EXPECT_EQ(item(UiEvent::press({5, 6}, 3)), json::array({"button", 2, true, 5.0, 6.0, false}));
  EXPECT_TRUE(h->down[GameVm::MOUSE_RIGHT]);

  // A released right button that the platform no longer holds (let go outside the window) is
  // reported once, at the next frame, with the flag false.
  h->keys.clear();
  h->lost_releases();
  ASSERT_EQ(h->keys.size(), 1u);
  EXPECT_EQ(h->keys[0][0], "button");
  EXPECT_EQ(h->keys[0][1], 2);
  EXPECT_EQ(h->keys[0][2], false);
  EXPECT_EQ(h->keys[0][5], false);
  h->lost_releases();
  EXPECT_EQ(h->keys.size(), 1u);

  // Outside the game's modes the pointer is the interface's, except for a text box's clicks.
  main.mouse_state.mode = MouseMode::SYSTEM;
  EXPECT_TRUE(item(move).is_null());
  EXPECT_TRUE(item(UiEvent::press({5, 6}, 1)).is_null());
  main.mouse_state.mode = MouseMode::EDIT;
  EXPECT_EQ(item(move), json::array({"mouse", 10.0, 20.0, 0, 0, false}));
  EXPECT_EQ(item(UiEvent::press({5, 6}, 1), true), json::array({"button", 1, true, 5.0, 6.0, true}));
  EXPECT_TRUE(item(UiEvent::wheel({5, 6}, {0, 1})).is_null());

  // Pointer events the touch controls make up are theirs.
  main.mouse_state.mode = MouseMode::FREE;
  UiEvent emulated = UiEvent::press({5, 6}, 1);
  emulated.emulated = 7;
  EXPECT_TRUE(item(emulated).is_null());
}

TEST_F(ScriptInput, ScrollsTouchesAndPads) {
  // A wheel step in a free pointer: pending, its flag at 4; a gesture's flag asks the interface.
  EXPECT_EQ(item(UiEvent::wheel({1, 2}, {0, 1})), json::array({"wheel", 1.0, 1.0, 2.0, false}));
  EXPECT_EQ(item(UiEvent::wheel({1, 2}, {0, -2}))[1], -2.0);
  // The tilt wheel pans sideways.
  EXPECT_EQ(item(UiEvent::wheel({1, 2}, {-1, 0})), json::array({"pan", 100.0, 0, 1.0, 2.0, false, true}));
  // The camera's own scroll of a captured pointer reaches the scripts once, not pending.
  h->keys.clear();
  h->scroll(UiEvent::wheel({1, 2}, {0, 1}), false);
  EXPECT_EQ(h->keys, json::array({json::array({"wheel", 1.0, 1.0, 2.0, false})}));

  UiEvent pinch;
  pinch.kind = UiEvent::Kind::gesture;
  pinch.gesture = UiEvent::Gesture::magnify;
  pinch.factor = 1.5f;
  pinch.position = {3, 4};
  // No interface without a client root's UI: the gesture is not the interface's.
  EXPECT_EQ(item(pinch), json::array({"pinch", 0.5, 3.0, 4.0, false}));

  UiEvent touch;
  touch.kind = UiEvent::Kind::press;
  touch.device = UiEvent::Device::touch;
  touch.button = 2;
  touch.pressed = true;
  touch.position = {7, 8};
  EXPECT_EQ(item(touch, true), json::array({"touch", 2, "begin", 7.0, 8.0, true}));
  touch.kind = UiEvent::Kind::drag;
  EXPECT_EQ(item(touch)[2], "move");

  EXPECT_EQ(item(UiEvent::pad_button(0, true)), json::array({"pad", "ButtonA", 1, false}));
  EXPECT_EQ(item(UiEvent::pad_button(11, false), true), json::array({"pad", "DPadUp", 0, true}));

  // Sticks read both axes of the pad's state, up positive; triggers their value, without flag.
  Engine::input().push(PadAxisEvent{0, 0, 0.25f});
  Engine::input().push(PadAxisEvent{0, 1, -0.5f});
  UiEvent stick;
  stick.kind = UiEvent::Kind::axis;
  stick.axis = 1;
  EXPECT_EQ(item(stick), json::array({"pad", "Thumbstick1", json::array({0.25, 0.5})}));
  stick.axis = 5;
  stick.value = 0.75f;
  EXPECT_EQ(item(stick), json::array({"pad", "ButtonR2", 0.75}));

  // A pad's connection is news even before the scripts start.
  h->on = false;
  UiEvent link;
  link.kind = UiEvent::Kind::link;
  link.pressed = true;
  EXPECT_EQ(item(link), json::array({"pad", "connected", true}));
}

TEST_F(ScriptInput, ScreenReportAndPointerPicture) {
  h->keys.clear();
  h->size();
  ASSERT_EQ(h->keys.size(), 1u);
  EXPECT_EQ(h->keys[0][0], "size");
  EXPECT_EQ(h->keys[0][3].size(), 12u);

  // A small picture becomes the arrow pointer; one wider than 256 never does.
  auto png = [](int side) {
    Image img;
    img.width = img.height = side;
    img.pixels.assign(std::size_t(side * side * 4), 200);
    auto bytes = ImageCodec::encode_png(img);
    return std::string(bytes.begin(), bytes.end());
  };
  int side = 32;
  std::string asked;
  h->fetch = [&](const std::string& name, std::function<void(std::string)> done) {
    asked = name;
    done(png(side));
  };
  h->act("mouse", json::array({"Default", "rbxassetid://77", true}));
  ASSERT_NE(h->picture, nullptr);
  EXPECT_FALSE(asked.empty());
  EXPECT_EQ(h->picture->width, 32);
  EXPECT_EQ(h->native_cursor, h->picture.get());
  side = 300;
  h->act("mouse", json::array({"Default", "rbxassetid://78", true}));
  ASSERT_NE(h->picture, nullptr);
  EXPECT_EQ(h->native_cursor, nullptr);
  // A picture that does not decode leaves none, and the platform's arrow.
  h->fetch = [](const std::string&, std::function<void(std::string)> done) { done("not a picture"); };
  h->act("mouse", json::array({"Default", "rbxassetid://79", false}));
  EXPECT_EQ(h->picture, nullptr);
  EXPECT_FALSE(h->shown);
  // A stale answer (another picture asked since) is dropped.
  std::function<void(std::string)> later;
  h->fetch = [&](const std::string&, std::function<void(std::string)> done) { later = std::move(done); };
  h->act("mouse", json::array({"Default", "rbxassetid://80", true}));
  h->act("mouse", json::array({"Default", "", true}));
  side = 16;
  later(png(16));
  EXPECT_EQ(h->picture, nullptr);
}

TEST_F(ScriptInput, TextBoxesReportChangesAndEnter) {
  h->act("textbox", json::array({5, {{"text", "hello"}, {"caret", 2}, {"from", -1}, {"editable", true}}}));
  EXPECT_EQ(h->box, 5);
  ASSERT_NE(h->pen, nullptr);
  EXPECT_TRUE(h->pen->has_focus());
  // Nothing typed: no "text" item; Enter in a single-line box: one, even unchanged.
  h->keys.clear();
  h->typed();
  EXPECT_TRUE(h->keys.empty());
  h->typed(true);
  EXPECT_EQ(h->keys, json::array({json::array({"text", 5, "hello", true, 2, -1})}));

  // Typing and deleting through the keys; a selection is replaced.
  h->keys.clear();
  h->pen->type("X");
  h->typed();
  EXPECT_EQ(h->keys.back(), json::array({"text", 5, "heXllo", false, 3, -1}));
  h->act("textbox", json::array({5, {{"text", "hello"}, {"caret", 1}, {"from", 4}}}));
  UiEvent back = UiEvent::key_press(8, 42);
  h->pen->gui_input(back, {});
  h->typed();
  EXPECT_EQ(h->keys.back(), json::array({"text", 5, "ho", false, 1, -1}));

  // Typed characters replace a selection and are counted as characters.
  h->act("textbox", json::array({5, {{"text", "hello"}, {"caret", 1}, {"from", 4}}}));
  UiEvent typed;
  typed.kind = UiEvent::Kind::text;
  typed.device = UiEvent::Device::keyboard;
  typed.text = "\xc3\xa9!";
  EXPECT_TRUE(h->pen->gui_input(typed, {}));
  h->typed();
  EXPECT_EQ(h->keys.back(), json::array({"text", 5, "h\xc3\xa9!o", false, 3, -1}));

  // Caret and selection outside the text are clamped; the text is bounded.
  h->act("textbox", json::array({5, {{"text", "abc"}, {"caret", 99}, {"from", -7}}}));
  EXPECT_EQ(h->sent, json::array({"abc", 3, -1}));
  h->act("textbox", json::array({5, {{"text", std::string(Pen::MOST + 10, 'a')}, {"caret", 1e300}}}));
  EXPECT_EQ(h->pen->text().size(), Pen::MOST);
  EXPECT_EQ(h->sent[1], Pen::MOST);

  // A multi-line box gets its own editor, whose Enter breaks the line.
  Pen* single = h->pen;
  h->act("textbox", json::array({6, {{"text", "ab\ncdef"}, {"caret", 5}, {"multi", true}}}));
  ASSERT_NE(h->pen, single);
  EXPECT_TRUE(h->pen->multi);
  h->pen->gui_input(UiEvent::key_press(13, 40), {});
  h->keys.clear();
  h->typed();
  EXPECT_EQ(h->keys.back(), json::array({"text", 6, "ab\ncd\nef", false, 6, -1}));

  // Id 0 ends the editing.
  h->act("textbox", json::array({0}));
  EXPECT_EQ(h->box, 0);
  EXPECT_EQ(h->pen, nullptr);
}

}  // namespace
}  // namespace kiv
