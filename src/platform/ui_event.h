#pragma once
// One input event as the interface toolkit sees it: pointer positions already in logical
// pixels. UiInput makes these from the platform's input events; tests make them directly.
#include <cstdint>
#include <string>

#include "platform/vec2.h"

namespace kiv {

struct UiEvent {
  // `axis` is a pad's stick or trigger moving, `link` a pad connecting or going.
  // `text` carries typed characters for the focused control.
  enum class Kind : std::uint8_t { press, release, motion, wheel, drag, key, pad, gesture, other, axis, link, text };
  enum class Device : std::uint8_t { mouse, touch, keyboard, pad, none };

  Kind kind = Kind::other;
  Device device = Device::none;
  int button = 0;  // mouse: 1 left, 2 middle, 3 right; pad: the controller button; touch: finger
  bool double_click = false;
  Vec2 position;  // logical pixels (pointer events)
  Vec2 delta;     // wheel notches (+y away from the user), or motion in logical pixels
  // Keys (and pad buttons: `pressed`).
  int key = 0;       // the layout's key code
  int physical = 0;  // the scan code
  bool pressed = false;
  bool repeat = false;
  std::uint16_t modifiers = 0;
  // Gestures: a pan moves by `delta`; a magnify scales by `factor` (above 1 spreads).
  enum class Gesture : std::uint8_t { none, pan, magnify };
  Gesture gesture = Gesture::none;
  float factor = 1;
  // A mouse button press taken back by the system; the id of the source that emulated a pointer
  // event (0 for a real device).
  bool cancelled = false;
  int emulated = 0;
  // Set by the first reader that decides what a gesture is (a trackpad's coasting pan), so later
  // readers of the same event get the same answer.
  enum class Mark : std::uint8_t { none, coasting, moving };
  Mark mark = Mark::none;
  // Pads: which pad, and for `axis` the controller axis and its value (−1 … 1, triggers 0 … 1);
  // `link` is a connection when `pressed`.
  int pad = 0;
  int axis = 0;
  float value = 0;
  std::string text;  // `text`: the characters, UTF-8

  bool pointer() const {
    return kind == Kind::press || kind == Kind::release || kind == Kind::motion || kind == Kind::wheel ||
           kind == Kind::drag;
  }

  static UiEvent press(Vec2 at, int button = 1) {
    UiEvent e;
    e.kind = Kind::press;
    e.device = Device::mouse;
    e.button = button;
    e.position = at;
    e.pressed = true;
    return e;
  }
  static UiEvent release(Vec2 at, int button = 1) {
    UiEvent e = press(at, button);
    e.kind = Kind::release;
    e.pressed = false;
    return e;
  }
  static UiEvent motion(Vec2 at) {
    UiEvent e;
    e.kind = Kind::motion;
    e.device = Device::mouse;
    e.position = at;
    return e;
  }
  static UiEvent wheel(Vec2 at, Vec2 notches) {
    UiEvent e = motion(at);
    e.kind = Kind::wheel;
    e.delta = notches;
    return e;
  }
  static UiEvent key_press(int key, int physical, bool repeat = false) {
    UiEvent e;
    e.kind = Kind::key;
    e.device = Device::keyboard;
    e.key = key;
    e.physical = physical;
    e.pressed = true;
    e.repeat = repeat;
    return e;
  }
  static UiEvent pad_button(int button, bool pressed) {
    UiEvent e;
    e.kind = Kind::pad;
    e.device = Device::pad;
    e.button = button;
    e.pressed = pressed;
    return e;
  }
};

}  // namespace kiv
