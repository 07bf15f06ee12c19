#pragma once
// The developer's free camera: it flies through the world apart from the player's character,
// which stays where it is, and glides to a chosen thing.
//
// The developer host makes one when flying starts (`DevHost::flight`) and holds it in its slot
// `DevHost::fly` until flying ends; nothing survives from one flight to the next. While it flies
// the host's `eye` hands the game's camera placement over to `place`, its `keys` keeps the
// game's movement keys quiet and its `grab` asks `looks`/`turning` whether the mouse stays
// captured. The host hands each input event it did not use itself to `input`.
//
// Movement reads the held keys every frame (W A S D, the arrows, Q and E) and takes the frame's
// dt, so that a test drives it with a fake clock. Main thread only.
#include <optional>

#include "platform/math.h"
#include "platform/vec2.h"

namespace kiv {

class DevHost;
struct UiEvent;

class FreeCamera {
 public:
  static constexpr double SPEED = 40;  // studs a second at full speed, at start
  static constexpr double LEAST_SPEED = 0.5, MOST_SPEED = 5000;
  static constexpr double WHEEL_STEP = 1.2;     // the speed's factor per wheel notch
  static constexpr double SLOW = 0.25;          // with Shift held
  static constexpr double GATHER = 12;          // the velocity's approach rate, per second
  static constexpr double GLIDE = 10;           // a glide's approach rate, per second
  static constexpr double GLIDE_DONE = 0.02;    // studs from its goal where a glide ends
  static constexpr double KEY_TURN = 1.8;       // radians a second for the arrow keys
  static constexpr double MOUSE_TURN = 0.0045;  // radians per pixel at a view of 70°
  static constexpr double MOST_PITCH = 1.55;    // radians either way
  static constexpr double FOV = 70, LEAST_FOV = 1, MOST_FOV = 150;
  static constexpr double LOOK_LOW = -1.2, LOOK_HIGH = -0.15;  // a glide's pitch: looking down a little

  // A glide's goal.
  struct Goal {
    Vec3 at;
    double yaw = 0, pitch = 0;
  };

  // Starts from the game camera: its position, its heading and pitch (no roll), its view.
  void begin(DevHost* host, const Transform3D& placement, double view_fov);
  // One frame: moves and glides by dt seconds, sets `fov` (the game camera's lens) and answers
  // the placement.
  Transform3D place(double& lens_fov, double dt);
  // A glide goal from which a thing of `size` (its box's diagonal) at `middle` fills the view.
  void look(Vec3 middle, double size);
  // Turns by a mouse movement in window pixels; ends a glide.
  void turn(Vec2 motion);
  // One input event; true when the camera took it and it goes no further.
  bool input(const UiEvent& event);
  // 1 while the physical key is down and no developer text field has the keyboard, else 0.
  double held(int key) const;

  // The rotation by pitch, then yaw.
  Basis basis() const;

  Vec3 at;
  double yaw = 0, pitch = 0;
  double speed = SPEED;
  double fov = FOV;
  Vec3 vel;
  bool looks = true;     // the mouse looks around (captured) rather than being free
  bool turning = false;  // the right mouse button is held
  bool lone = false;     // Ctrl is down and no other key was pressed since
  std::optional<Goal> goal;

 private:
  // Whether the mouse is free, the drag or the look changed: the game's mouse mode follows.
  void remode() const;

  DevHost* host_ = nullptr;
};

}  // namespace kiv
