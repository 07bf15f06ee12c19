/*
 * Lets one touch own the jump button at a time: press claims it and sets a deadline, release frees
 * it for that touch alone. The reach test works in global coordinates, while drawing uses the
 * control's own.
 */
#include "core/finger_jump.h"

namespace kiv {

Vec2 FingerJump::centre() const {
  Rect2 g = global_rect();
  return {g.x + g.w / 2, g.y + g.h / 2};
}

bool FingerJump::reaches(Vec2 point) const { return (point - centre()).length() <= GRASP * size().x; }

bool FingerJump::press(int touch, double now) {
  if (finger) return false;
  finger = touch;
  // Release leaves this deadline alone, so a tap pressed at 1000 and lifted at 1030 still counts
  // as held until 1120.
  until = now + HOLD;
  return true;
}

bool FingerJump::release(int touch) {
  if (finger != touch) return false;
  finger.reset();
  return true;
}

void FingerJump::draw(CanvasLayer& layer) const {
  Vec2 c = size() / 2;
  float rad = size().x / 2, a = finger ? 1.0f : 0.6f;
  layer.add_circle(c, rad, {0, 0, 0, (finger ? 0.4f : 0.22f) * a});
  layer.add_arc(c, rad, 2, 0, 6.2832f, {1, 1, 1, 0.5f * a});
  // The upward chevron.
  float w = rad * 0.42f, h = rad * 0.24f, t = rad * 0.09f;
  Color ink{1, 1, 1, 0.85f * a};
  layer.add_polygon({c + Vec2{-w, h}, c + Vec2{0, -h}, c + Vec2{0, -h + 2 * t}, c + Vec2{-w, h + 2 * t}},
                    ink);
  layer.add_polygon({c + Vec2{0, -h}, c + Vec2{w, h}, c + Vec2{w, h + 2 * t}, c + Vec2{0, -h + 2 * t}}, ink);
}

}  // namespace kiv
