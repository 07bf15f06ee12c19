#pragma once
// Children in rows of `columns` cells. A column is as wide as its widest child and a row as
// tall as its tallest; spare width goes to the columns holding a child that expands across, in
// equal shares. Cells are `h_separation` and `v_separation` apart (theme constants).
#include "platform/container.h"

namespace kiv {

class GridContainer : public Container {
 public:
  using Container::Container;
  std::string kind() const override { return "GridContainer"; }

  int columns = 1;

  Vec2 content_min_size() const override;
  void layout() override;

 private:
  void measure(std::vector<float>& widths, std::vector<float>& heights) const;
};

}  // namespace kiv
