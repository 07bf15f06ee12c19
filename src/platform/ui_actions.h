#pragma once
// The interface's named input actions. "accept" clicks the focused control: Enter and Space
// from the start, and whatever pad buttons the interface root binds (the pad's layout is the
// root's business, not the toolkit's). Main thread only.
#include "platform/ui_event.h"

namespace kiv {

class UiActions {
 public:
  static constexpr int KEY_RETURN = 13, KEY_SPACE = 32;

  // A press (not a repeat) of a key or pad button bound to "accept".
  static bool accept(const UiEvent& event);
  static void bind_accept_pad(int button);
  static bool accept_has_pad(int button);
  // Back to the keys alone (tests).
  static void reset();
};

}  // namespace kiv
