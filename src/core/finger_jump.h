#pragma once
// The jump button of the touch controls. A tap holds the jump for at least HOLD milliseconds,
// so that the shortest tap still reaches a physics tick. Times are milliseconds from the
// caller's clock. Main thread only.
#include <optional>

#include "platform/control.h"

namespace kiv {

class FingerJump : public Control {
 public:
  static constexpr double HOLD = 120;    // ms a tap counts as held at least
  static constexpr float GRASP = 0.56f;  // takes touches within this share of its width from its centre

  FingerJump() : Control("Jump") { mouse_filter = MouseFilter::ignore; }

  std::optional<int> finger;
  double until = 0;  // ms up to which the jump counts as held

  // Whether a point of the layer lies within the button's grasp.
  bool reaches(Vec2 point) const;
  Vec2 centre() const;
  bool press(int touch, double now);
  bool release(int touch);
  void clear() {
    finger.reset();
    until = 0;
  }
  bool held(double now) const { return finger.has_value() || now < until; }

  void draw(CanvasLayer& layer) const override;
};

}  // namespace kiv
