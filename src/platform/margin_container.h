#pragma once
// Children fill the container less its margins (theme constants "margin_left", "margin_top",
// "margin_right" and "margin_bottom" unless set here).
#include <optional>

#include "platform/container.h"

namespace kiv {

class MarginContainer : public Container {
 public:
  using Container::Container;
  std::string kind() const override { return "MarginContainer"; }

  std::optional<Edges> margins;
  Edges margin() const;

  Vec2 content_min_size() const override;
  void layout() override;
};

}  // namespace kiv
