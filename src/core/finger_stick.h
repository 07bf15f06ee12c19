#pragma once
// The floating movement stick of the touch controls: a touch pressed inside its area becomes
// its finger, and the stick's centre is where that touch began. Dragging far away pulls the
// centre along behind the finger, so that reversing direction answers at once. Points are in
// the interface's logical pixels (the layer's coordinates). Main thread only.
#include <optional>

#include "platform/control.h"

namespace kiv {

class FingerStick : public Control {
 public:
  static constexpr float DEAD = 0.12f;  // values shorter than this, as a share of the reach, are zero
  static constexpr float PULL = 1.5f;   // the centre follows the finger beyond this many reaches
  static constexpr float RUN = 1.4f;    // pushed (running) beyond this many reaches

  FingerStick() : Control("Stick") { mouse_filter = MouseFilter::ignore; }

  float r = 40;               // reach in logical pixels
  std::optional<int> finger;  // the touch holding the stick
  Vec2 from, at;              // where that touch began (the stick's centre) and where it is now

  // A touch pressed at `point`: taken when no finger holds the stick.
  bool press(int touch, Vec2 point);
  // A drag of the held finger; false for any other touch.
  bool drag(int touch, Vec2 point);
  // The release of the held finger; false for any other touch.
  bool release(int touch);
  // Lets go, whatever holds it.
  void clear() { finger.reset(); }

  // The stick's value: (right, up), at most length 1, zero without a finger or in the dead zone.
  Vec2 value() const;
  // A finger holds the stick beyond the running reach.
  bool pushed() const;
  // Where the idle stick is drawn, in the layer's coordinates.
  Vec2 rest() const;

  void draw(CanvasLayer& layer) const override;
};

}  // namespace kiv
