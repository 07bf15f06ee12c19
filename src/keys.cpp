/*
 * Turns held keys, touch and camera angles into the tick's input record, and maps a key press to
 * an action by the session's state, keeping no state of its own.
 */
#include "keys.h"

#include <cmath>

namespace kiv {

namespace {

// To a multiple of 1/n: dividing by n gives the nearest double to the decimal (0.1234, not
// 0.12340000000000001).
double round_to(double x, double step) {
  // 1 / 0.0001 need not come out as exactly 10000, so n is rounded to a whole number first;
  // 0.12344 then gives 1234 / 10000 = 0.1234.
  double n = std::round(1 / step);
  return std::round(x * n) / n;
}

}  // namespace

nlohmann::json Keys::record(const std::function<double(int)>& held, const Touch& touch, int stance,
                            double yaw, double pitch, bool lock) {
  // Opposite keys cancel out: W with S leaves only the stick's value.
  double f = touch.y + held(W) + held(UP) - held(S) - held(DOWN);
  double s = touch.x + held(D) - held(A);
  bool jump = held(SPACE) > 0 || touch.jump;
  bool run = held(LEFT_SHIFT) > 0 || held(RIGHT_SHIFT) > 0 || touch.pushed;
  return {{"f", f},
          {"s", s},
          {"jump", jump},
          {"run", run},
          {"st", stance},
          {"yaw", round_to(yaw, 0.0001)},
          {"pitch", round_to(pitch, 0.0001)},
          {"brake", jump},
          {"lock", lock},
          {"w", 0}};
}

Keys::Act Keys::press(int physical, const State& st) {
  switch (physical) {
    case LEFT_CTRL:
    case RIGHT_CTRL:
      return st.game_mouse && !st.scripts_lead ? Act::shift_lock : Act::none;
    case E:
      return st.driving ? Act::leave_car : Act::prompt;
    case C:
      return !st.driving && !st.scripts_walk ? Act::stance : Act::none;
    case G:
      return Act::garage;
    case L:
      return st.driving ? Act::lights : Act::none;
    case ENTER:
    case KEYPAD_ENTER:
      // Enter does nothing while scripts run; SLASH below opens the chat in either case.
      return st.scripts_run ? Act::none : Act::chat;
    case SLASH:
      return Act::chat;
    case ESCAPE:
      return Act::menu;
    case F11:
      return Act::fullscreen;
    default:
      return Act::other;
  }
}

}  // namespace kiv
