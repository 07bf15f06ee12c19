/*
 * Translates one SDL event at a time into at most one input event. Most cases depend on the event
 * alone, but two kinds of state last between calls: the open controllers, keyed by SDL's instance
 * id with the pad number given out for each, and the centre of the last two-finger gesture. A
 * controller must have come through its added event before its buttons and axes yield anything.
 * Mouse positions are scaled from points to pixels, while touch positions are fractions multiplied
 * by the pixel size.
 */
#include "platform/sdl_events.h"

#include <cstring>

#include <cmath>

namespace kiv {

// Closes the controllers still connected; those removed earlier were closed and erased by
// translate.
SdlEvents::~SdlEvents() {
  for (auto& [id, pad] : pads_) {
    if (pad.second) SDL_GameControllerClose(pad.second);
  }
}

KeyLocation SdlEvents::location_of(SDL_Scancode c) {
  switch (c) {
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_LGUI:
      return KeyLocation::left;
    case SDL_SCANCODE_RSHIFT:
    case SDL_SCANCODE_RCTRL:
    case SDL_SCANCODE_RALT:
    case SDL_SCANCODE_RGUI:
      return KeyLocation::right;
    default:
      break;
  }
  // The range tests lean on SDL's scancode numbering, where these keypad codes lie in two runs,
  // with the plain keypad equals key outside both.
  if ((c >= SDL_SCANCODE_KP_DIVIDE && c <= SDL_SCANCODE_KP_PERIOD) || c == SDL_SCANCODE_KP_EQUALS ||
      (c >= SDL_SCANCODE_KP_00 && c <= SDL_SCANCODE_KP_HEXADECIMAL)) {
    return KeyLocation::keypad;
  }
  return KeyLocation::standard;
}

std::uint16_t SdlEvents::modifiers_of(std::uint16_t m) {
  std::uint16_t out = 0;
  // Each SDL mask covers the left and the right key, so the side is lost here; location_of tells
  // it for the key itself.
  if (m & KMOD_SHIFT) out |= kModShift;
  if (m & KMOD_CTRL) out |= kModCtrl;
  if (m & KMOD_ALT) out |= kModAlt;
  if (m & KMOD_GUI) out |= kModMeta;
  return out;
}

std::optional<InputEvent> SdlEvents::translate(const SDL_Event& e, float scale, Float2 size) {
  auto px = [scale](float x, float y) { return Float2{x * scale, y * scale}; };
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      KeyEvent k;
      k.key = e.key.keysym.sym;
      k.physical = e.key.keysym.scancode;
      k.location = location_of(e.key.keysym.scancode);
      k.pressed = e.type == SDL_KEYDOWN;
      k.repeat = e.key.repeat != 0;
      k.modifiers = modifiers_of(e.key.keysym.mod);
      return k;
    }
    case SDL_TEXTINPUT: {
      TextEvent t;
      // The length is bounded by the array, so a text that fills it without a terminator is not
      // read past its end.
      t.text = std::string(e.text.text, strnlen(e.text.text, sizeof e.text.text));
      if (t.text.empty()) return std::nullopt;
      return t;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      // SDL can also report a finger as a made-up mouse; letting both through would deliver one
      // tap twice.
      if (e.button.which == SDL_TOUCH_MOUSEID) return std::nullopt;  // touch comes as touch
      MouseButtonEvent b;
      b.button = e.button.button;
      b.pressed = e.type == SDL_MOUSEBUTTONDOWN;
      // SDL repeats the click count on the release, so only the press may carry the double click.
      b.double_click = b.pressed && e.button.clicks >= 2;
      b.position = px(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
      return b;
    }
    case SDL_MOUSEMOTION: {
      if (e.motion.which == SDL_TOUCH_MOUSEID) return std::nullopt;
      MouseMotionEvent m;
      m.position = px(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
      m.relative = px(static_cast<float>(e.motion.xrel), static_cast<float>(e.motion.yrel));
      m.buttons = e.motion.state;
      return m;
    }
    case SDL_MOUSEWHEEL: {
      MouseWheelEvent w;
      // A flipped device reports its deltas with opposite sign; undoing that gives one direction
      // of scrolling whatever the system setting.
      float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      // Wheel amounts are notches, possibly fractional, not distances on screen, so they are not
      // scaled to pixels.
      w.delta = {e.wheel.preciseX * flip, e.wheel.preciseY * flip};
      w.position = px(static_cast<float>(e.wheel.mouseX), static_cast<float>(e.wheel.mouseY));
      return w;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: {
      TouchEvent t;
      t.finger = static_cast<int>(e.tfinger.fingerId);
      t.pressed = e.type == SDL_FINGERDOWN;
      t.drag = e.type == SDL_FINGERMOTION;
      t.position = {e.tfinger.x * size.x, e.tfinger.y * size.y};
      t.relative = {e.tfinger.dx * size.x, e.tfinger.dy * size.y};
      t.pressure = e.tfinger.pressure;
      // Lifting a finger ends the gesture. If the old centre stayed, the next pan would start with
      // a jump from there.
      if (e.type == SDL_FINGERUP) gesture_centre_.reset();
      return t;
    }
    case SDL_MULTIGESTURE: {
      Float2 centre{e.mgesture.x * size.x, e.mgesture.y * size.y};
      // A pinch shows as a change of finger spread; otherwise the fingers move together.
      if (std::abs(e.mgesture.dDist) > 0.002f) {
        // Kept during a pinch too, so a pan that follows it measures from the latest centre.
        gesture_centre_ = centre;
        MagnifyGesture g;
        g.position = centre;
        // The spread change is a fraction of the touch surface: 0.05 gives a factor of 1.2, and
        // -0.05 gives 0.8.
        g.factor = 1.0f + e.mgesture.dDist * 4.0f;
        return g;
      }
      // The first event of a gesture has no earlier centre, so its delta is zero and it is dropped
      // below; it only sets the starting point.
      Float2 last = gesture_centre_.value_or(centre);
      gesture_centre_ = centre;
      PanGesture p;
      p.position = centre;
      p.delta = {centre.x - last.x, centre.y - last.y};
      if (p.delta.x == 0 && p.delta.y == 0) return std::nullopt;
      return p;
    }
    case SDL_CONTROLLERDEVICEADDED: {
      SDL_GameController* c = SDL_GameControllerOpen(e.cdevice.which);
      if (!c) return std::nullopt;
      // On arrival `which` is a device index, while removal, button and axis events carry the
      // instance id, so the map is keyed by the latter.
      SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
      // Numbers count up and are not reused: a pad unplugged and plugged in again gets a new one.
      int pad = next_pad_++;
      pads_[id] = {pad, c};
      const char* name = SDL_GameControllerName(c);
      return PadConnection{pad, true, name ? name : ""};
    }
    case SDL_CONTROLLERDEVICEREMOVED: {
      auto it = pads_.find(e.cdevice.which);
      if (it == pads_.end()) return std::nullopt;
      int pad = it->second.first;
      if (it->second.second) SDL_GameControllerClose(it->second.second);
      pads_.erase(it);
      return PadConnection{pad, false, {}};
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      auto it = pads_.find(e.cbutton.which);
      if (it == pads_.end()) return std::nullopt;
      return PadButtonEvent{it->second.first, e.cbutton.button, e.type == SDL_CONTROLLERBUTTONDOWN};
    }
    case SDL_CONTROLLERAXISMOTION: {
      auto it = pads_.find(e.caxis.which);
      if (it == pads_.end()) return std::nullopt;
      // The axis range is lopsided, -32768 to 32767; a divisor for each sign makes both ends land
      // exactly on -1 and 1.
      float v = e.caxis.value >= 0 ? e.caxis.value / 32767.0f : e.caxis.value / 32768.0f;
      return PadAxisEvent{it->second.first, e.caxis.axis, v};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace kiv
