#pragma once
// The player's orbit camera: heading, pitch, the wanted distance (`zoom`) and the distance it
// stands at after its collision ray (`dist`), and the lens's field of view. The wheel, pinch,
// pan and mouse turn it; each frame `place` follows a ride, keeps it out of walls and answers
// the view. Time comes in as dt and the world as a ray function, so it runs without a session.
#include <functional>
#include <optional>

#include "platform/math.h"

namespace kiv {

class CameraRig {
 public:
  static constexpr double FOV = 70, PITCH = -0.32, ZOOM = 14;
  static constexpr double MOST_ZOOM = 128;
  static constexpr double NEAR_ZOOM = 2.5;        // closest third-person distance the wheel steps to
  static constexpr double MOST_PITCH = 1.4;       // radians either way
  static constexpr double MOUSE_TURN = 0.000042;  // radians per pixel and percent of sensitivity
  static constexpr double PAN_TURN = 0.0122;      // radians per pan unit at 100 % sensitivity
  static constexpr double KEY_TURN = 2.2;         // radians per second for the arrow keys
  static constexpr double FOLLOW_QUIET = 1200;    // ms without mouse turning before a ride is followed
  static constexpr double RAY_SLACK = 0.6;        // how far the camera keeps from a wall
  static constexpr double CLOSEST = 0.5;          // nearest the camera is pulled to a wall
  static constexpr double SHOULDER = 1.75;        // shift-lock's offset to the right
  static constexpr double PIVOT = 1.5;            // the pivot over the character's root
  static constexpr double RIDE_RISE = 2.5;        // the root's rise while riding

  // A ray from a to b: the distance to the first hit, or a negative number for none.
  using Ray = std::function<float(Vec3, Vec3)>;

  struct Ride {
    Quat rotation;
    Vec3 velocity;
  };
  struct Frame {
    double dt = 0;
    Vec3 root;                 // the own character's position
    std::optional<Ride> ride;  // the car driven, or the character itself while seated
    double low = 0;            // the stance's lowering of the pivot
    bool shoulder = false;     // shift-lock is on
    double quiet_ms = 1e9;     // since the last captured mouse motion
    Ray ray;                   // none: nothing is ever hit
  };

  // Wraps a heading to −π … π.
  static double wrap(double angle);

  bool first() const { return zoom < 1; }
  // One wheel step; `factor` is the event's size (1 when not positive).
  void wheel(bool up, double factor);
  // A pinch: above 1 spreads (closer), below 1 pinches (farther).
  void pinch(double factor);
  // A pan by (dx, dy) turned by k radians per unit.
  void pan(double dx, double dy, double k, bool invert);
  // Captured mouse motion in pixels at a sensitivity in percent.
  void turn(double dx, double dy, double sensitivity, bool invert);
  // The arrow keys: `way` is left held minus right held.
  void turn_keys(double way, double dt);

  // Guards against non-finite values (logging them), follows a ride, casts the collision ray,
  // moves `dist` and the field of view on, and answers the camera's global transform.
  Transform3D place(const Frame& frame);
  // Hands the view and the lens to the renderer's main viewport (none without a renderer).
  void show(const Transform3D& view, double near_plane, double far_plane) const;

  double yaw = 0, pitch = PITCH, zoom = ZOOM, dist = ZOOM, fov = FOV;
};

}  // namespace kiv
