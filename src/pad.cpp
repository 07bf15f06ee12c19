/*
 * Judges each pan and right-button event against what the static fields remember of earlier ones,
 * so events must arrive in order, with times from one clock. take marks a gesture and, on macOS,
 * asks coasts; keeps handles the button and needs `here`, which take sets.
 */
#include "pad.h"

#include <cmath>

#include "core/settings.h"
#include "platform/ui_event.h"

namespace kiv {

#if defined(__APPLE__)
bool Pad::mac = true;
#else
bool Pad::mac = false;
#endif
bool Pad::here = false;
float Pad::scale = 1;
double Pad::pace = 0;
double Pad::last_pan = 0;
bool Pad::lifted = false;
bool Pad::run = false;
bool Pad::hold = false;
bool Pad::skip = false;
double Pad::pressed_at = -1e12;

bool Pad::take(UiEvent& e, double now) {
  if (e.mark != UiEvent::Mark::none) return e.mark == UiEvent::Mark::coasting;
  here = true;
  bool coasting = false;
  if (e.gesture == UiEvent::Gesture::pan) {
    coasting = mac && coasts(e.delta.x, e.delta.y, now);
    e.delta = {e.delta.x * scale, e.delta.y * scale};
  }
  e.mark = coasting ? UiEvent::Mark::coasting : UiEvent::Mark::moving;
  return coasting;
}

bool Pad::coasts(double dx, double dy, double now) {
  double gap = now - last_pan;
  double v = std::hypot(dx, dy);
  if (!std::isfinite(v)) v = 0;
  last_pan = now;
  // A zero pan means the fingers left. After a pan of 10, a zero within 100 ms and then a 9 within
  // 60 ms start coasting; a following pan of 9 keeps it going.
  if (v == 0) {
    lifted = pace >= 3 && !run && gap < 100;
    run = false;
    if (!lifted) pace = 0;
    return false;
  }
  if (lifted)
    run = gap < 60 && v < 2 * pace;
  else if (run && (gap > 100 || v > 1.5 * pace + 2))
    run = false;
  lifted = false;
  pace = v;
  return run;
}

bool Pad::keeps(bool pressed, bool middle, double now) {
  if (!pressed && skip) {
    skip = false;
    return true;
  }
  if (pressed) {
    // A press while aiming is held ends the hold: the caller sends the scripts the release.
    pressed_at = now;
    // The release belonging to this press is swallowed as well.
    skip = hold;
    hold = false;
    return skip;
  }
  hold = here && middle && Settings::yes("aim") && now - pressed_at < TAP * 1000;
  return hold;
}

void Pad::cancel_press() {
  hold = skip = false;
  pressed_at = -1e12;  // long ago: the next release is no quick click
  lifted = run = false;
  pace = 0;
}

void Pad::reset() {
  cancel_press();
  here = false;
  scale = 1;
  last_pan = 0;
}

}  // namespace kiv
