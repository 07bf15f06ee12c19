#pragma once
// The launcher's backdrop: the current project's picture behind everything, cross-faded when it
// changes, scaled to cover its area and darkened toward the texts over it.
#include "platform/control.h"
#include "platform/texture.h"

namespace kiv {

class Backdrop : public Control {
 public:
  Backdrop();
  // Nothing when both are unchanged; a new texture starts a fade from the current one.
  void put(const Texture& texture, bool low);
  void step(double dt);
  void draw(CanvasLayer& layer) const override;

  Texture at, was;
  double k = 1;
  bool low = false;        // the loading layout: the whole launcher, a slower fade
  float side = 0;          // width of the side panel on the front page
  bool fading_in = false;  // `was` stays opaque under a new picture
};

}  // namespace kiv
