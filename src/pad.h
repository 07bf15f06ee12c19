#pragma once
// The trackpad node: it tells the coasting pans a trackpad sends after a swipe's fingers have
// left it (so that a swipe does not keep turning the camera), and turns a quick two-finger
// click into a held aim. Its state is static: it lives for the whole run, and the main node,
// the scripts' input translation and the settings page read it.
//
// Time is given in milliseconds by the callers (the main node's `ms`), so tests drive it.
#include "platform/node.h"

namespace kiv {

struct UiEvent;

class Pad : public Node {
 public:
  static constexpr double TAP = 0.3;  // s: a click released sooner keeps aiming

  Pad() : Node("Pad") {}

  static bool mac;     // running on macOS
  static bool here;    // a trackpad gesture has been seen
  static float scale;  // the screen's scale factor on macOS, at least 1; else 1

  // Coasting state.
  static double pace;      // the last pan's length
  static double last_pan;  // ms of the last pan
  static bool lifted, run;
  // Hold-to-aim state.
  static bool hold, skip;
  static double pressed_at;  // ms of the last right press

  // Marks a gesture once (every later reader gets the same answer): true while it is a coasting
  // pan. A pan's movement is scaled by `scale` here, once.
  static bool take(UiEvent& gesture, double now);
  // A pan's movement at `now`: true while it is a coasting pan after the fingers lifted.
  static bool coasts(double dx, double dy, double now);
  // A right-button event (pressed or released at `now`); true when hold-to-aim takes it.
  // `middle`: the scripts' mouse behaviour centres the pointer.
  static bool keeps(bool pressed, bool middle, double now);
  static void cancel_press();
  // Back to the start state (tests).
  static void reset();
};

}  // namespace kiv
