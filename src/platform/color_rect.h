#pragma once
// A plain rectangle of one colour over the control's area.
#include "platform/control.h"

namespace kiv {

class ColorRect : public Control {
 public:
  explicit ColorRect(Color c = {1, 1, 1, 1}, std::string name = {}) : Control(std::move(name)), color(c) {}
  std::string kind() const override { return "ColorRect"; }

  Color color;
  void draw(CanvasLayer& layer) const override { layer.add_rect({{}, size()}, color); }
};

}  // namespace kiv
