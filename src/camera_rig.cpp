/*
 * Input methods change the heading, pitch and wanted zoom at once, while `place` runs per frame
 * and turns them into a camera transform. It first follows a ride, then repairs non-finite state,
 * and only then builds the rotation and casts the ray, so bad numbers do not reach the view.
 * `show` passes the result on with the field of view that `place` last computed, so it belongs
 * after it.
 */
#include "camera_rig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "platform/camera.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/render_server.h"

namespace kiv {

namespace {

constexpr double PI = std::numbers::pi;

// Moves x towards `to` by the share of the way that a rate leaves after dt seconds.
double toward(double x, double to, double rate, double dt) {
  // The exponential makes the motion independent of the frame rate: two steps of dt/2 end where
  // one of dt does. At rate 4 and dt 0.1 the share is 1 - e^-0.4, about 0.33.
  return x + (to - x) * (1 - std::exp(-rate * dt));
}

std::string shown(double x) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", x);
  return b;
}

}  // namespace

// A non-finite angle passes through unchanged, which leaves it for `place` to log and reset.
double CameraRig::wrap(double angle) { return std::isfinite(angle) ? std::remainder(angle, 2 * PI) : angle; }

void CameraRig::wheel(bool up, double factor) {
  double f = factor > 0 ? factor : 1;
  // Steps scale the distance: from 14 one step in gives 12.18, one out 16.1. Below 2.5 a step in
  // jumps to 0, first person, and a step out returns to 2.5.
  if (up)
    zoom = zoom < NEAR_ZOOM ? 0 : zoom * std::pow(0.87, f);
  else
    zoom = zoom < NEAR_ZOOM ? NEAR_ZOOM : std::min(zoom * std::pow(1.15, f), MOST_ZOOM);
}

void CameraRig::pinch(double factor) {
  if (!std::isfinite(factor)) return;
  if (zoom >= NEAR_ZOOM)
    zoom = std::clamp(zoom / std::max(factor, 0.1), 0.0, MOST_ZOOM);
  else
    zoom = factor > 1 ? 0 : NEAR_ZOOM;
}

void CameraRig::pan(double dx, double dy, double k, bool invert) {
  yaw = wrap(yaw + dx * k);
  pitch = std::clamp(pitch + dy * k * 0.77 * (invert ? -1 : 1), -MOST_PITCH, MOST_PITCH);
}

void CameraRig::turn(double dx, double dy, double sensitivity, bool invert) {
  double k = MOUSE_TURN * sensitivity;
  yaw = wrap(yaw - dx * k);
  pitch = std::clamp(pitch - dy * k * (invert ? -1 : 1), -MOST_PITCH, MOST_PITCH);
}

void CameraRig::turn_keys(double way, double dt) { yaw = wrap(yaw + way * dt * KEY_TURN); }

Transform3D CameraRig::place(const Frame& f) {
  const double dt = f.dt > 0 && std::isfinite(f.dt) ? f.dt : 0;

  // Following a ride that moves on its own, unless the player turned the camera a moment ago.
  Vec3 look, velocity;
  if (f.ride) {
    look = f.ride->rotation.normalized().rotate({0, 0, -1});
    velocity = f.ride->velocity;
    double speed = velocity.dot(look);
    double flat = std::hypot(look.x, look.z);
    // A ride pointing almost straight up or down has no usable heading, hence the limit on `flat`;
    // speed counts only along the look direction, so reversing does not swing the camera.
    if (f.quiet_ms > FOLLOW_QUIET && speed > 8 && flat > 0.3) {
      double want = std::atan2(-look.x, -look.z);
      double turn = std::remainder(want - yaw, 2 * PI);  // the shorter way round
      yaw = wrap(yaw + turn * (1 - std::exp(-2.6 * dt)));
    }
  }

  // A value that went non-finite would leave the camera nowhere: put it back and say so.
  if (!std::isfinite(yaw + pitch + zoom + dist + fov)) {
    log::warning("CAMERA not finite, reset: yaw " + shown(yaw) + " pitch " + shown(pitch) + " zoom " +
                 shown(zoom) + " dist " + shown(dist) + " fov " + shown(fov));
    if (!std::isfinite(yaw)) yaw = 0;
    if (!std::isfinite(pitch)) pitch = PITCH;
    if (!std::isfinite(zoom)) zoom = ZOOM;
    if (!std::isfinite(dist)) dist = zoom;
    if (!std::isfinite(fov)) fov = FOV;
  }

  Vec3 root = f.root + Vec3{0, f.ride ? float(RIDE_RISE) : 0.0f, 0};
  Quat q = Quat::from_axis_angle({0, 1, 0}, float(yaw)) * Quat::from_axis_angle({1, 0, 0}, float(pitch));
  Basis rot = Basis::from_quat(q);
  Vec3 right = rot.column(0), back = rot.column(2);
  Vec3 pivot = root + Vec3{0, float(PIVOT + f.low), 0};
  if (f.shoulder && !first()) pivot += right * float(SHOULDER);

  // Horizontal speed widens the lens by a ninth of a degree per unit: 90 adds 10 degrees, and from
  // 144 on it stays at 16.
  double widen = f.ride ? std::clamp(std::hypot(double(velocity.x), double(velocity.z)) / 9, 0.0, 16.0) : 0.0;
  fov = toward(fov, FOV + widen, 4, dt);

  double want = zoom;
  if (!first() && f.ray) {
    // The ray reaches past the wanted place by the slack, so a wall just behind the camera counts
    // too. With zoom 14, a hit at 10 gives 9.4 and a hit at 0.8 gives the minimum of 0.5.
    float h = f.ray(pivot, pivot + back * float(zoom + RAY_SLACK));
    // A hit past the segment's end (a ray that misreports) never pushes the camera beyond zoom.
    if (h >= 0 && std::isfinite(h)) want = std::min(zoom, std::max(double(h) - RAY_SLACK, CLOSEST));
  }
  // Moving in is immediate, since easing would leave the camera inside the wall for some frames;
  // moving out is eased.
  dist = want < dist ? want : toward(dist, want, 12, dt);

  Transform3D view;
  view.basis = rot;
  view.origin = pivot + back * float(dist);
  return view;
}

void CameraRig::show(const Transform3D& view, double near_plane, double far_plane) const {
  RenderServer* rs = Engine::render();
  if (!rs) return;
  Camera c;
  if (const Camera* now = rs->viewport_camera(rs->main_viewport())) c = *now;  // keeps its layers
  c.transform = view;
  c.fov = float(fov);
  c.near = float(near_plane);
  c.far = float(far_plane);
  rs->viewport_set_camera(rs->main_viewport(), c);
}

}  // namespace kiv
