/*
 * Turns one owning touch into a movement vector: press sets both points, drag moves the current
 * one and tows the centre, and the value, the running test and the drawn knob all come from their
 * difference.
 */
#include "core/finger_stick.h"

#include <algorithm>
#include <cmath>

namespace kiv {

namespace {

float length(Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

}  // namespace

bool FingerStick::press(int touch, Vec2 point) {
  if (finger) return false;
  finger = touch;
  from = at = point;
  return true;
}

bool FingerStick::drag(int touch, Vec2 point) {
  if (finger != touch) return false;
  at = point;
  Vec2 d = at - from;
  float far = length(d), most = PULL * r;
  // With r at 40 the limit is 60: a finger 100 away pulls the centre to 60 behind it, on the same
  // line.
  if (far > most) from = at - d * (most / far);
  return true;
}

bool FingerStick::release(int touch) {
  if (finger != touch) return false;
  finger.reset();
  return true;
}

Vec2 FingerStick::value() const {
  if (!finger || r <= 0) return {};
  Vec2 d = (at - from) / r;
  float n = length(d);
  // Written as a negation so that a NaN length also gives zero.
  if (!(n >= DEAD)) return {};
  // Screen y grows downward, but the value's y points up.
  Vec2 v{d.x, -d.y};
  return n > 1 ? v / n : v;
}

bool FingerStick::pushed() const { return finger && length(at - from) > RUN * r; }

Vec2 FingerStick::rest() const {
  Rect2 g = global_rect();
  return {g.x + 1.7f * r, g.y + g.h - 1.9f * r};
}

void FingerStick::draw(CanvasLayer& layer) const {
  Vec2 origin = global_rect().position();
  Vec2 centre = (finger ? from : rest()) - origin;
  Vec2 knob = centre;
  if (finger) {
    Vec2 d = at - from;
    float n = length(d);
    knob = centre + (n > r ? d * (r / n) : d);
  }
  float a = finger ? 1.0f : 0.55f;
  layer.add_circle(centre, r, {0, 0, 0, 0.22f * a});
  layer.add_arc(centre, r, 2, 0, 6.2832f, {1, 1, 1, 0.45f * a});
  layer.add_circle(knob, 0.46f * r, {1, 1, 1, 0.5f * a});
}

}  // namespace kiv
