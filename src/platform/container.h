#pragma once
// A control that places its visible child controls itself; their anchors are ignored.
#include <vector>

#include "platform/control.h"

namespace kiv {

class Container : public Control {
 public:
  using Control::Control;
  std::string kind() const override { return "Container"; }

  // The child controls that take part in layout: visible ones, in child order.
  std::vector<Control*> placed() const;

 protected:
  // Puts a child into a rectangle of this container (the child keeps at least its minimum).
  static void fit_child(Control* child, const Rect2& rect) { child->set_rect(rect); }
};

}  // namespace kiv
