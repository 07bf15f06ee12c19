#pragma once
// Draws its style box "panel" and puts its children inside the box's content margins.
#include "platform/container.h"

namespace kiv {

class PanelContainer : public Container {
 public:
  using Container::Container;
  std::string kind() const override { return "PanelContainer"; }

  Vec2 content_min_size() const override;
  void layout() override;
  void draw(CanvasLayer& layer) const override;
};

}  // namespace kiv
