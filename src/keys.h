#pragma once
// The game's keyboard: which physical key does what, and the input record that every physics
// tick sends to the server. Plain functions of the state they are given, so the main node's
// key handling reads as a table and tests without a session.
#include <functional>
#include <nlohmann/json.hpp>

namespace kiv {

class Keys {
 public:
  // Physical keys (scan codes) the game reads.
  static constexpr int A = 4, C = 6, D = 7, E = 8, G = 10, L = 15, S = 22, W = 26;
  static constexpr int ENTER = 40, ESCAPE = 41, SPACE = 44, SLASH = 56, F11 = 68, KEYPAD_ENTER = 88;
  static constexpr int RIGHT = 79, LEFT = 80, DOWN = 81, UP = 82;
  static constexpr int LEFT_CTRL = 224, LEFT_SHIFT = 225, RIGHT_CTRL = 228, RIGHT_SHIFT = 229;

  // What the touch controls add to the keys: the stick's value, the jump button and whether the
  // stick is pushed beyond its reach.
  struct Touch {
    double x = 0, y = 0;
    bool jump = false;
    bool pushed = false;
  };

  // `held(key)` answers 1 while the key counts as held, else 0; `lock` is whether the pointer is
  // locked to the centre (script lock, shift-lock or first person, as the caller decides).
  static nlohmann::json record(const std::function<double(int)>& held, const Touch& touch, int stance,
                               double yaw, double pitch, bool lock);

  // What a key press (not a repeat) does in the game.
  enum class Act {
    none,        // the key is the game's but does nothing now
    shift_lock,  // shift-lock turns over
    leave_car,   // "leave" goes, the camera zooms to its walking distance
    prompt,      // handed to the prompts only
    stance,      // the next stance
    garage,
    lights,      // "lights" goes
    chat,        // the chat box opens
    menu,        // the in-game menu opens or closes
    fullscreen,  // the window's full-screen state turns over and is stored
    other,       // handed to the prompts, then to the interface
  };
  // The session's state that decides a press.
  struct State {
    bool game_mouse = true;     // the pointer belongs to the game
    bool scripts_lead = false;  // the place's scripts lead the camera
    bool scripts_walk = false;  // the place's scripts walk the own character
    bool scripts_run = false;   // the place's scripts run
    bool driving = false;
  };
  static Act press(int physical, const State& state);
};

}  // namespace kiv
