#pragma once
// The toggle switch of settings and profile pages: a toggle button that draws a track and a
// knob, the knob sliding to its new place over 0.16 s (at once out of the tree or with reduce
// motion). Its size is fixed at 34 by 20, centred down its row.
#include "platform/button.h"

namespace kiv {

class Tween;

class Switch : public Button {
 public:
  explicit Switch(bool on = false);

  // The knob's position, 0 off … 1 on.
  float knob = 0;
  // Puts the knob at once (a page following a value changed elsewhere), ending any slide.
  void slip(float position);

  void draw(CanvasLayer& layer) const override;

 private:
  void slide(bool on);
  void stop();
  Tween* tween_ = nullptr;
  LifetimeRef tween_life_;
};

}  // namespace kiv
