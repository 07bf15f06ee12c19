#pragma once
// Input events: keys, mouse, touch, gestures and game pads. The window fills the queue from
// SDL; tests push the same events. The queue also keeps the current state (keys held, mouse
// position and buttons, pad axes) as of the events pushed so far. Main thread only.
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/render_types.h"

namespace kiv {

enum class KeyLocation : std::uint8_t { standard, left, right, keypad };

// Modifier bits of KeyEvent::modifiers.
inline constexpr std::uint16_t kModShift = 1, kModCtrl = 2, kModAlt = 4, kModMeta = 8;

struct KeyEvent {
  int key = 0;       // the layout's key (SDL key code)
  int physical = 0;  // where the key sits, whatever the layout (SDL scan code)
  KeyLocation location = KeyLocation::standard;
  bool pressed = false;
  bool repeat = false;  // held down and repeating
  std::uint16_t modifiers = 0;
};

// Pointer events made by something other than a real mouse (the touch controls emulating one)
// carry that source's id in `emulated`; real devices leave it 0.
struct MouseButtonEvent {
  int button = 1;  // 1 left, 2 middle, 3 right, 4 and 5 the side buttons
  bool pressed = false;
  bool double_click = false;
  Float2 position;  // window pixels
  // The press was taken back by the system (the focus went, a gesture took over): no click.
  bool cancelled = false;
  int emulated = 0;
};

struct MouseMotionEvent {
  Float2 position;
  Float2 relative;            // also while the mouse is captured and the pointer stands still
  std::uint32_t buttons = 0;  // bit (button − 1) per held button
  int emulated = 0;
};

struct MouseWheelEvent {
  Float2 delta;  // +y away from the user, +x to the right; fractional on trackpads
  Float2 position;
};

struct TouchEvent {
  int finger = 0;
  bool pressed = false;  // down or up; a drag has neither changed
  bool drag = false;
  Float2 position;  // window pixels
  Float2 relative;
  float pressure = 1;
};

// Two fingers (or a trackpad) moving together.
struct PanGesture {
  Float2 position;
  Float2 delta;
  int emulated = 0;
};

// Two fingers pinching: factor above 1 spreads, below 1 pinches.
struct MagnifyGesture {
  Float2 position;
  float factor = 1;
  int emulated = 0;
};

struct PadButtonEvent {
  int pad = 0;
  int button = 0;  // SDL game controller button
  bool pressed = false;
};

struct PadAxisEvent {
  int pad = 0;
  int axis = 0;     // SDL game controller axis
  float value = 0;  // −1 … 1 (triggers 0 … 1)
};

// Characters typed (UTF-8), after the layout and any input method made them of the keys.
struct TextEvent {
  std::string text;
};

struct PadConnection {
  int pad = 0;
  bool connected = false;
  std::string name;
};

using InputEvent = std::variant<KeyEvent, MouseButtonEvent, MouseMotionEvent, MouseWheelEvent, TouchEvent,
                                PanGesture, MagnifyGesture, PadButtonEvent, PadAxisEvent, PadConnection, TextEvent>;

class Input {
 public:
  // Events beyond this wait no longer: the oldest are dropped (a frame that stalled should not
  // replay a minute of mouse motion).
  static constexpr std::size_t kMaxQueued = 4096;

  void push(InputEvent event);
  // Everything pushed since the last call, oldest first.
  std::vector<InputEvent> take();
  std::size_t queued() const { return queue_.size(); }
  std::size_t dropped() const { return dropped_; }

  bool key_held(int physical) const { return keys_.count(physical) > 0; }
  Float2 mouse_position() const { return mouse_; }
  std::uint32_t mouse_buttons() const { return buttons_; }
  float pad_axis(int pad, int axis) const;
  bool pad_connected(int pad) const { return pads_.count(pad) > 0; }
  // How many game pads are connected now.
  std::size_t pads() const { return pads_.size(); }
  // Whether the display has a touch screen (told by the window each time it polls).
  bool touch_screen() const { return touch_screen_; }
  void set_touch_screen(bool on) { touch_screen_ = on; }
  // The focus went: its releases will go elsewhere, so every held key and mouse button gets a
  // release queued now (the buttons' marked cancelled), and nothing counts as held.
  void release_all();

 private:
  std::deque<InputEvent> queue_;
  std::size_t dropped_ = 0;
  std::set<int> keys_;
  Float2 mouse_;
  std::uint32_t buttons_ = 0;
  std::set<int> pads_;
  bool touch_screen_ = false;
  std::map<std::pair<int, int>, float> axes_;
};

}  // namespace kiv
