#include "dev/free_camera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "camera_rig.h"
#include "core/insets.h"
#include "dev/dev_host.h"
#include "dev/dev_type.h"
#include "keys.h"
#include "main_node.h"
#include "platform/input.h"
#include "platform/ui_event.h"

namespace kiv {

namespace {

// Physical keys (scan codes) the camera reads beside the game's own.
constexpr int KEY_Q = 20, KEY_OPEN = 47, KEY_CLOSE = 48, KEY_BACKSLASH = 49;
constexpr int LEFT_META = 227, RIGHT_META = 231;
constexpr double PI = std::numbers::pi;

bool ctrl_key(int physical) { return physical == Keys::LEFT_CTRL || physical == Keys::RIGHT_CTRL; }

// Keys the game keeps while the camera flies: the menu, the chat and full screen.
bool games_key(int physical) {
  return physical == Keys::ESCAPE || physical == Keys::ENTER || physical == Keys::KEYPAD_ENTER ||
         physical == Keys::SLASH || physical == Keys::F11;
}

double toward_rate(double rate, double dt) { return 1 - std::exp(-rate * dt); }

}  // namespace

void FreeCamera::begin(DevHost* host, const Transform3D& placement, double view_fov) {
  host_ = host;
  at = placement.origin.is_finite() ? placement.origin : Vec3{};
  const Vec3 forward = (-placement.basis.column(2)).normalized();
  if (forward.length_squared() > 0.5f && forward.is_finite()) {
    yaw = std::atan2(-forward.x, -forward.z);
    pitch = std::clamp(double(std::asin(std::clamp(forward.y, -1.0f, 1.0f))), -MOST_PITCH, MOST_PITCH);
  }
  fov = std::isfinite(view_fov) ? std::clamp(view_fov, LEAST_FOV, MOST_FOV) : FOV;
}

Basis FreeCamera::basis() const {
  return Basis::from_quat(Quat::from_axis_angle({0, 1, 0}, float(yaw)) *
                          Quat::from_axis_angle({1, 0, 0}, float(pitch)));
}

double FreeCamera::held(int key) const {
  // Keys typed into a developer text field fly nothing.
  const Main* m = host_ ? host_->main : nullptr;
  return m && m->here && DevType::typing == 0 && m->pressed_keys.contains(key) ? 1.0 : 0.0;
}

Transform3D FreeCamera::place(double& lens_fov, double dt) {
  if (!(dt > 0) || !std::isfinite(dt)) dt = 0;
  const Basis b = basis();

  // 1. What the keys wish for, in the camera's own frame; Ctrl chords belong to the tools.
  Vec3 wish;
  const bool ctrl = held(Keys::LEFT_CTRL) + held(Keys::RIGHT_CTRL) + held(LEFT_META) + held(RIGHT_META) > 0;
  if (!ctrl) {
    const double right = held(Keys::D) - held(Keys::A);
    const double back = held(Keys::S) + held(Keys::DOWN) - held(Keys::W) - held(Keys::UP);
    const double up = held(Keys::E) - held(KEY_Q);
    wish = b.column(0) * float(right) + b.column(2) * float(back) + Vec3{0, float(up), 0};
  }
  // 2. The arrow keys turn.
  yaw = CameraRig::wrap(yaw + (held(Keys::LEFT) - held(Keys::RIGHT)) * KEY_TURN * dt);
  // 3. Flying by hand ends a glide where it is.
  if (wish.length_squared() > 0) goal.reset();
  // 4. Two keys at once move no faster than one.
  if (wish.length() > 1) wish = wish.normalized();
  const bool slow = held(Keys::LEFT_SHIFT) + held(Keys::RIGHT_SHIFT) > 0;
  const Vec3 want = wish * float(speed * (slow ? SLOW : 1));
  vel += (want - vel) * float(toward_rate(GATHER, dt));
  at += vel * float(dt);
  // 5. The glide.
  if (goal) {
    const double k = toward_rate(GLIDE, dt);
    at += (goal->at - at) * float(k);
    yaw = CameraRig::wrap(yaw + std::remainder(goal->yaw - yaw, 2 * PI) * k);
    pitch += (goal->pitch - pitch) * k;
    if (at.distance_to(goal->at) < GLIDE_DONE) goal.reset();
  }
  // 6. The lens and the placement.
  lens_fov = fov;
  return Transform3D{basis(), at};
}

void FreeCamera::look(Vec3 middle, double size) {
  if (!middle.is_finite() || !std::isfinite(size) || size < 0) return;
  const double half = fov / 2 * PI / 180;
  const double dist = std::max(size, 0.5) * 0.62 / std::tan(half) + size * 0.3;
  const double p = std::clamp(pitch, LOOK_LOW, LOOK_HIGH);
  const Basis b = Basis::from_quat(Quat::from_axis_angle({0, 1, 0}, float(yaw)) *
                                   Quat::from_axis_angle({1, 0, 0}, float(p)));
  goal = Goal{middle + b.column(2) * float(dist), yaw, p};
}

void FreeCamera::turn(Vec2 motion) {
  if (!std::isfinite(motion.x) || !std::isfinite(motion.y)) return;
  goal.reset();
  const double k = MOUSE_TURN * fov / FOV;
  yaw = CameraRig::wrap(yaw - motion.x * k);
  pitch = std::clamp(pitch - motion.y * k, -MOST_PITCH, MOST_PITCH);
}

void FreeCamera::remode() const {
  if (host_ && host_->main) host_->main->mouse();
}

bool FreeCamera::input(const UiEvent& e) {
  using Kind = UiEvent::Kind;
  if (e.device == UiEvent::Device::mouse && e.pointer()) {
    if (e.kind == Kind::motion) {
      // Motion comes in logical pixels; the turn is per window pixel.
      const float k = Insets::density > 0 ? Insets::density : 1;
      if (looks || turning) turn({e.delta.x * k, e.delta.y * k});
      return false;
    }
    if (e.kind == Kind::wheel) {
      if (!(e.delta.y != 0) || !std::isfinite(e.delta.y)) return false;  // a sideways turn is no step
      const double steps = std::abs(double(e.delta.y));
      const double factor = std::pow(WHEEL_STEP, e.delta.y > 0 ? steps : -steps);
      speed = std::clamp(speed * factor, LEAST_SPEED, MOST_SPEED);
      return true;
    }
    if (e.kind != Kind::press && e.kind != Kind::release) return false;
    if (e.button == 3) {
      turning = e.pressed;
      remode();
      return true;
    }
    if (e.button == 1 && e.kind == Kind::press && (e.modifiers & kModShift) && host_ &&
        host_->allowed == "yes") {
      host_->bring();
      return true;
    }
    return false;
  }
  if (e.kind != Kind::key) return false;
  if (!e.pressed) {
    if (!ctrl_key(e.physical) || !lone) return false;
    lone = false;
    looks = !looks;
    remode();
    return true;
  }
  if (ctrl_key(e.physical)) {
    lone = true;
    return true;
  }
  lone = false;
  const bool fine = (e.modifiers & kModShift) != 0;
  switch (e.physical) {
    case KEY_OPEN:
      fov = std::max(fov - (fine ? 1 : 5), LEAST_FOV);
      return true;
    case KEY_CLOSE:
      fov = std::min(fov + (fine ? 1 : 5), MOST_FOV);
      return true;
    case KEY_BACKSLASH:
      fov = FOV;
      return true;
    default:
      // Movement keys are read as held each frame; the rest is kept from the game.
      return !games_key(e.physical);
  }
}

}  // namespace kiv
