// Input events: SDL's events as the window turns them into ours, and the state the queue keeps.
#include "platform/input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/sdl_events.h"
#include "platform/text_field.h"
#include "platform/ui_input.h"

namespace kiv {
namespace {

// Builds a keyboard event as SDL would deliver it. The defaults mean no modifiers and no
// auto-repeat, so a call with three arguments is a plain press or release.
SDL_Event key(Uint32 type, SDL_Scancode code, SDL_Keycode sym, Uint16 mod = 0, Uint8 repeat = 0) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  e.key.repeat = repeat;
  return e;
}

TEST(SdlEventsTest, KeysCarryPhysicalCodeLocationAndRepeat) {
  SdlEvents t;
  struct Case {
    SDL_Scancode code;
    KeyLocation where;
  } cases[] = {{SDL_SCANCODE_A, KeyLocation::standard},      {SDL_SCANCODE_LSHIFT, KeyLocation::left},
               {SDL_SCANCODE_RCTRL, KeyLocation::right},     {SDL_SCANCODE_KP_1, KeyLocation::keypad},
               {SDL_SCANCODE_KP_ENTER, KeyLocation::keypad}, {SDL_SCANCODE_RETURN, KeyLocation::standard}};
  // Return and keypad Enter are the pair to watch: both are Enter keys, and only the location
  // tells them apart.
  for (auto c : cases) EXPECT_EQ(SdlEvents::location_of(c.code), c.where) << c.code;
  // On an AZERTY layout the key in the Q place types 'a': the physical code stays Q's.
  auto ev = t.translate(key(SDL_KEYDOWN, SDL_SCANCODE_Q, SDLK_a, KMOD_LSHIFT | KMOD_RCTRL, 1), 1, {100, 100});
  // The translation yields an optional, empty when an event has no counterpart. The assertion ends
  // the test here, before the dereference below could read an empty one.
  ASSERT_TRUE(ev);
  auto& k = std::get<KeyEvent>(*ev);
  EXPECT_EQ(k.physical, SDL_SCANCODE_Q);
  EXPECT_EQ(k.key, SDLK_a);
  EXPECT_TRUE(k.pressed);
  EXPECT_TRUE(k.repeat);
  // The side of a modifier is lost on purpose in the mask: left Shift and right Ctrl come out as
  // plain Shift and Ctrl bits. The side of the key itself is told by its location instead.
  EXPECT_EQ(k.modifiers, kModShift | kModCtrl);
  auto up = t.translate(key(SDL_KEYUP, SDL_SCANCODE_Q, SDLK_a), 1, {100, 100});
  EXPECT_FALSE(std::get<KeyEvent>(*up).pressed);
}

TEST(SdlEventsTest, TypedTextReachesTheFocusedField) {
  SdlEvents t;
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::strcpy(e.text.text, "\xc3\xa9a");
  auto ev = t.translate(e, 1, {100, 100});
  ASSERT_TRUE(ev);
  EXPECT_EQ(std::get<TextEvent>(*ev).text, "\xc3\xa9a");
  // A zero in the first byte makes the text empty, and empty text gives no event at all. The event
  // translated earlier must hold its own text, since it is still pushed below after this buffer is
  // cut.
  e.text.text[0] = 0;
  EXPECT_FALSE(t.translate(e, 1, {100, 100}));

  Input in;
  in.push(std::get<TextEvent>(*ev));
  auto ui = UiInput::take(in, 1);
  ASSERT_EQ(ui.size(), 1u);
  EXPECT_EQ(ui[0].kind, UiEvent::Kind::text);
  TextField field;
  field.grab_focus();
  // The result tells whether the field used the event. Without the focus it returns false and
  // leaves the text as it was.
  EXPECT_TRUE(field.gui_input(ui[0], {}));
  EXPECT_EQ(field.text(), "\xc3\xa9a");
  field.release_focus();
  EXPECT_FALSE(field.gui_input(ui[0], {}));  // only the focused field types
  EXPECT_EQ(field.text(), "\xc3\xa9a");
}

TEST(SdlEventsTest, MouseInFramebufferPixels) {
  SdlEvents t;
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_RIGHT;
  e.button.clicks = 2;
  e.button.x = 10;
  e.button.y = 20;
  // The second argument is the pixel scale: (10, 20) in window points times 2 gives (20, 40) in
  // pixels. The screen size can stay empty because mouse positions are not fractions of it.
  auto b = std::get<MouseButtonEvent>(*t.translate(e, 2, {}));
  // Buttons keep SDL's numbering, where left is 1, middle 2 and right 3.
  EXPECT_EQ(b.button, 3);
  EXPECT_TRUE(b.double_click);
  EXPECT_EQ(b.position, (Float2{20, 40})) << "points doubled on a high-density screen";
  // Touch screens also send mouse events; those are dropped in favour of the touch ones.
  e.button.which = SDL_TOUCH_MOUSEID;
  EXPECT_FALSE(t.translate(e, 1, {}));

  SDL_Event m{};
  m.type = SDL_MOUSEMOTION;
  m.motion.x = 5;
  m.motion.y = 6;
  m.motion.xrel = -3;
  m.motion.yrel = 4;
  m.motion.state = SDL_BUTTON_LMASK;
  auto mm = std::get<MouseMotionEvent>(*t.translate(m, 1, {}));
  EXPECT_EQ(mm.relative, (Float2{-3, 4}));
  // This is a mask, not a button number: bit 0 stands for the left button.
  EXPECT_EQ(mm.buttons, 1u);

  SDL_Event w{};
  w.type = SDL_MOUSEWHEEL;
  w.wheel.preciseY = 0.25f;
  w.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  // The fractional amount is read, so a quarter notch is not rounded away. A flipped wheel has its
  // sign turned back, 0.25 becoming -0.25.
  EXPECT_EQ(std::get<MouseWheelEvent>(*t.translate(w, 1, {})).delta, (Float2{0, -0.25f}));
}

TEST(SdlEventsTest, TouchAndGestures) {
  SdlEvents t;
  SDL_Event f{};
  f.type = SDL_FINGERDOWN;
  f.tfinger.fingerId = 3;
  // SDL gives finger places as fractions of the window, so on an 800 by 400 screen (0.5, 0.25)
  // lands at (400, 100).
  f.tfinger.x = 0.5f;
  f.tfinger.y = 0.25f;
  f.tfinger.pressure = 0.7f;
  auto down = std::get<TouchEvent>(*t.translate(f, 1, {800, 400}));
  EXPECT_EQ(down.finger, 3);
  EXPECT_TRUE(down.pressed);
  EXPECT_EQ(down.position, (Float2{400, 100}));
  f.type = SDL_FINGERMOTION;
  f.tfinger.dx = 0.1f;
  auto drag = std::get<TouchEvent>(*t.translate(f, 1, {800, 400}));
  EXPECT_TRUE(drag.drag);
  EXPECT_FALSE(drag.pressed);
  // Movement scales like position: 0.1 of a width of 800 is 80 pixels.
  EXPECT_FLOAT_EQ(drag.relative.x, 80);

  SDL_Event g{};
  g.type = SDL_MULTIGESTURE;
  g.mgesture.x = 0.5f;
  g.mgesture.y = 0.5f;
  // A positive change of distance means the fingers spread, which must magnify, so the factor
  // exceeds 1.
  g.mgesture.dDist = 0.05f;
  auto pinch = std::get<MagnifyGesture>(*t.translate(g, 1, {800, 400}));
  EXPECT_GT(pinch.factor, 1.0f);
  // With no change of distance the same SDL event becomes a pan. SDL sends only the centre, so the
  // translator has to remember the last one: from 0.5 to 0.6 of 800 is 80 pixels. The pinch above
  // must therefore come first, through the same translator.
  g.mgesture.dDist = 0;
  g.mgesture.x = 0.6f;  // both fingers moved right
  auto pan = std::get<PanGesture>(*t.translate(g, 1, {800, 400}));
  EXPECT_NEAR(pan.delta.x, 80, 1e-3);
  // Pad events of a pad that never connected are dropped.
  SDL_Event p{};
  p.type = SDL_CONTROLLERBUTTONDOWN;
  p.cbutton.which = 42;
  EXPECT_FALSE(t.translate(p, 1, {}));
  SDL_Event q{};
  q.type = SDL_WINDOWEVENT;
  EXPECT_FALSE(t.translate(q, 1, {}));
}

TEST(InputTest, QueueKeepsOrderAndState) {
  Input in;
  in.push(KeyEvent{0, SDL_SCANCODE_W, KeyLocation::standard, true});
  in.push(MouseButtonEvent{1, true, false, {3, 4}});
  in.push(MouseMotionEvent{{7, 8}, {4, 4}, 1});
  in.push(PadConnection{0, true, "pad"});
  in.push(PadAxisEvent{0, 1, -0.5f});
  // Nothing has been taken yet: the held state follows each push and does not wait for the queue
  // to be read.
  EXPECT_TRUE(in.key_held(SDL_SCANCODE_W));
  EXPECT_EQ(in.mouse_buttons(), 1u);
  // The later motion wins over the (3, 4) that came with the button press.
  EXPECT_EQ(in.mouse_position(), (Float2{7, 8}));
  EXPECT_TRUE(in.pad_connected(0));
  EXPECT_EQ(in.pad_axis(0, 1), -0.5f);
  // Taking hands over the events in the order they were pushed and leaves the queue empty.
  auto events = in.take();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<KeyEvent>(events[0]));
  EXPECT_TRUE(std::holds_alternative<PadAxisEvent>(events[4]));
  EXPECT_EQ(in.queued(), 0u);
  in.push(KeyEvent{0, SDL_SCANCODE_W, KeyLocation::standard, false});
  EXPECT_FALSE(in.key_held(SDL_SCANCODE_W));
  in.push(PadConnection{0, false, {}});
  EXPECT_EQ(in.pad_axis(0, 1), 0.0f) << "a gone pad's axes rest";
  in.push(KeyEvent{0, SDL_SCANCODE_S, KeyLocation::standard, true});
  in.release_all();
  EXPECT_FALSE(in.key_held(SDL_SCANCODE_S));
}

TEST(InputTest, LosingTheFocusQueuesAReleaseForEveryHeldKeyAndButton) {
  Input in;
  in.push(KeyEvent{0, SDL_SCANCODE_W, KeyLocation::standard, true});
  in.push(KeyEvent{0, SDL_SCANCODE_LSHIFT, KeyLocation::left, true});
  in.push(KeyEvent{0, SDL_SCANCODE_A, KeyLocation::standard, true});
  in.push(KeyEvent{0, SDL_SCANCODE_A, KeyLocation::standard, false});  // already up
  MouseButtonEvent right;
  right.button = 3;
  right.pressed = true;
  right.position = {40, 50};
  in.push(right);
  // Throws away the presses, so the next take holds only what the release adds. The held state
  // outlives this, or there would be nothing left to release.
  in.take();
  in.release_all();
  std::set<int> released;
  int buttons = 0;
  for (const InputEvent& e : in.take()) {
    if (auto* k = std::get_if<KeyEvent>(&e)) {
      EXPECT_FALSE(k->pressed);
      released.insert(k->physical);
    } else if (auto* b = std::get_if<MouseButtonEvent>(&e)) {
      EXPECT_FALSE(b->pressed);
      // A release made up for lost focus is marked as cancelled, which sets it apart from a real
      // one, and it carries the place last known for the mouse.
      EXPECT_TRUE(b->cancelled);
      EXPECT_EQ(b->button, 3);
      EXPECT_EQ(b->position.x, 40.0f);
      ++buttons;
    }
  }
  // A is missing because its own release was pushed before. The set would hide a key released
  // twice, so it proves which keys were released, not how often.
  EXPECT_EQ(released, (std::set<int>{SDL_SCANCODE_W, SDL_SCANCODE_LSHIFT}));
  EXPECT_EQ(buttons, 1);
  EXPECT_FALSE(in.key_held(SDL_SCANCODE_W));
  EXPECT_EQ(in.mouse_buttons(), 0u);
  in.release_all();  // nothing held: nothing queued
  EXPECT_EQ(in.queued(), 0u);
}

TEST(InputTest, AStalledQueueDropsTheOldest) {
  Input in;
  for (std::size_t i = 0; i < Input::kMaxQueued + 10; ++i) {
    in.push(MouseMotionEvent{{static_cast<float>(i), 0}, {}, 0});
  }
  EXPECT_EQ(in.queued(), Input::kMaxQueued);
  EXPECT_EQ(in.dropped(), 10u);
  // Each event carries its index as x. Ten too many were pushed, so 0 to 9 are gone and the oldest
  // one left is 10.
  EXPECT_EQ(std::get<MouseMotionEvent>(in.take().front()).position.x, 10.0f);
}

}  // namespace
}  // namespace kiv
