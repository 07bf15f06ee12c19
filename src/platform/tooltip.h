#pragma once
// The tooltip: once the pointer has rested on a control with a tooltip text for `delay`
// seconds, that text shows in a small panel (style "panel" of "TooltipPanel", font size of
// "TooltipLabel") below and to the right of the pointer, kept on the screen. It never takes
// the pointer. Put it last in its layer so it draws on top.
#include <string>

#include "platform/control.h"

namespace kiv {

class Tooltip : public Control {
 public:
  Tooltip();
  std::string kind() const override { return "TooltipPanel"; }

  double delay = 0.5;

  // Once a frame: the control under the pointer (or null), the pointer and the screen size.
  void update(const Control* hovered, Vec2 pointer, Vec2 screen, double dt);
  const std::string& text() const { return text_; }

  void draw(CanvasLayer& layer) const override;

 private:
  const Control* over_ = nullptr;
  double rested_ = 0;
  std::string text_;
};

}  // namespace kiv
