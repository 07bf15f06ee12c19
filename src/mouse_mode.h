#pragma once
// The pointer's mode: whether the pointer is outside, the system's, editing a scripted text
// box, free in the game, dragging the camera, held in the centre, or the developer camera's.
// The main node holds one as `mouse_state` and calls `update` (through `mouse`) whenever
// anything the rule reads changes; the group tests tell every input reader whether the pointer
// belongs to the game and whether it is captured.
//
// The rule reads a `View` of the session, so it is tested as a table; `view(main)` fills it.
// Main thread only.
#include <cstdint>

#include "platform/vec2.h"

namespace kiv {

class Main;
class Control;
struct UiEvent;

class MouseMode {
 public:
  enum Mode : std::uint8_t { OUTSIDE, SYSTEM, EDIT, FREE, DRAG, CENTER, DEV_LOOK };

  // What the rule reads.
  struct View {
    bool focused = true, inside = true, session = true;
    bool system_cursor = false;          // a blocking system screen or the backpack is open
    bool editing = false;                // a scripted text box is being edited
    bool fly = false, fly_grab = false;  // the developer free camera, and whether it looks
    bool unlocked = false;               // the developer freed the mouse from the game
    bool scripts = false;                // the place's scripts run
    bool scripts_center = false;         // their mouse behaviour is "LockCenter"
    bool scripts_lock = false;           // their mouse behaviour is anything but "Default"
    bool scripts_lead = false;           // they lead the camera
    bool shift_lock = false, first_person = false, right_drag = false;
  };

  static Mode resolve(const View& v);
  static View view(const Main& main);
  Mode resolve(const Main& main) const { return resolve(view(main)); }
  // Resolves the mode and applies it: the drag, the platform pointer, the frozen arrow and the
  // crosshair.
  void update(Main& main);

  static bool game(Mode m) { return m == FREE || m == DRAG || m == CENTER; }
  static bool captured(Mode m) { return m == DRAG || m == CENTER || m == DEV_LOOK; }
  bool game() const { return game(mode); }
  bool captured() const { return captured(mode); }
  bool center() const { return mode == CENTER; }
  bool editor() const { return mode == EDIT; }

  // A wheel turn, pan or pinch while the game has the pointer captured goes to the camera and
  // never to a panel under the hidden pointer; true when taken.
  bool take_scroll(Main& main, const UiEvent& event) const;

  Mode mode = OUTSIDE;
  Vec2 held_at{-1, -1};  // window pixels where the present right-drag began
  Control* arrow = nullptr;

 private:
  void freeze(Main& main, bool pointer_captured);
};

}  // namespace kiv
