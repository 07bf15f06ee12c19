/*
 * Turns the platform's input events into the toolkit's own event form. take() draws the pending
 * events from Input and passes them one by one through convert(), so the result keeps their number
 * and order. convert() chooses a branch by the type the variant holds, copies what that type
 * carries and leaves the other fields at their defaults.
 */
#include "platform/ui_input.h"

#include <type_traits>

#include "platform/input.h"

namespace kiv {

namespace {

UiEvent convert(const InputEvent& event, float scale) {
  // A scale of 0, below 0 or NaN fails the test and counts as 1, so the divisions below stay
  // sound.
  float k = scale > 0 ? scale : 1;
  // At a scale of 2, the point (300, 200) becomes (150, 100).
  auto at = [k](Float2 p) { return Vec2{p.x / k, p.y / k}; };
  UiEvent u;
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        // The branches are resolved at compile time, so each may name fields that only its own
        // event type has. A type that matches none leaves the kind as other, and the event is
        // still passed on.
        if constexpr (std::is_same_v<T, KeyEvent>) {
          u.kind = UiEvent::Kind::key;
          u.device = UiEvent::Device::keyboard;
          u.key = e.key;
          u.physical = e.physical;
          u.pressed = e.pressed;
          u.repeat = e.repeat;
          u.modifiers = e.modifiers;
        } else if constexpr (std::is_same_v<T, MouseButtonEvent>) {
          u.kind = e.pressed ? UiEvent::Kind::press : UiEvent::Kind::release;
          u.device = UiEvent::Device::mouse;
          u.button = e.button;
          u.pressed = e.pressed;
          u.double_click = e.double_click;
          u.position = at(e.position);
          u.cancelled = e.cancelled;
          u.emulated = e.emulated;
        } else if constexpr (std::is_same_v<T, MouseMotionEvent>) {
          u.kind = UiEvent::Kind::motion;
          u.device = UiEvent::Device::mouse;
          u.position = at(e.position);
          u.delta = at(e.relative);
          u.emulated = e.emulated;
        } else if constexpr (std::is_same_v<T, MouseWheelEvent>) {
          u.kind = UiEvent::Kind::wheel;
          u.device = UiEvent::Device::mouse;
          u.position = at(e.position);
          // Notches are not pixels, so they are copied without the division that at() makes.
          u.delta = {e.delta.x, e.delta.y};
        } else if constexpr (std::is_same_v<T, TouchEvent>) {
          // Drag is tested first, so a moving finger reports drag whatever its pressed flag says.
          u.kind = e.drag ? UiEvent::Kind::drag : e.pressed ? UiEvent::Kind::press : UiEvent::Kind::release;
          u.device = UiEvent::Device::touch;
          u.button = e.finger;
          u.pressed = e.pressed;
          u.position = at(e.position);
          u.delta = at(e.relative);
        } else if constexpr (std::is_same_v<T, PanGesture>) {
          u.kind = UiEvent::Kind::gesture;
          u.gesture = UiEvent::Gesture::pan;
          u.position = at(e.position);
          u.delta = {e.delta.x, e.delta.y};
          u.emulated = e.emulated;
        } else if constexpr (std::is_same_v<T, MagnifyGesture>) {
          u.kind = UiEvent::Kind::gesture;
          u.gesture = UiEvent::Gesture::magnify;
          u.position = at(e.position);
          u.factor = e.factor;
          u.emulated = e.emulated;
        } else if constexpr (std::is_same_v<T, PadButtonEvent>) {
          u.kind = UiEvent::Kind::pad;
          u.device = UiEvent::Device::pad;
          u.button = e.button;
          u.pressed = e.pressed;
          u.pad = e.pad;
        } else if constexpr (std::is_same_v<T, PadAxisEvent>) {
          // Device stays none here, and for connections below, so readers must go by kind to
          // recognise these pad events.
          u.kind = UiEvent::Kind::axis;
          u.pad = e.pad;
          u.axis = e.axis;
          u.value = e.value;
        } else if constexpr (std::is_same_v<T, TextEvent>) {
          u.kind = UiEvent::Kind::text;
          u.device = UiEvent::Device::keyboard;
          u.text = e.text;
        } else if constexpr (std::is_same_v<T, PadConnection>) {
          u.kind = UiEvent::Kind::link;
          u.pad = e.pad;
          u.pressed = e.connected;
        }
      },
      event);
  return u;
}

}  // namespace

std::vector<UiEvent> UiInput::take(Input& input, float scale) {
  std::vector<UiEvent> out;
  for (const InputEvent& e : input.take()) out.push_back(convert(e, scale));
  return out;
}

}  // namespace kiv
