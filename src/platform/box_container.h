#pragma once
// Children in a row (horizontal) or a column (vertical), `separation` apart (theme constant
// "separation" unless set). Every child gets its minimum along the line; spare room goes to
// children that expand, by their stretch ratios, or, when none does, is left at the end (or
// split around, by `align`). Across the line children fill the box.
#include "platform/container.h"

namespace kiv {

class BoxContainer : public Container {
 public:
  enum class Align { begin, center, end };

  explicit BoxContainer(bool vertical, std::string name = {})
      : Container(std::move(name)), vertical_(vertical) {}
  std::string kind() const override { return vertical_ ? "VBoxContainer" : "HBoxContainer"; }

  bool vertical() const { return vertical_; }
  // Turns the line (a layout that stacks its columns on small screens).
  void set_vertical(bool vertical) { vertical_ = vertical; }
  Align align = Align::begin;
  int separation() const { return get_constant("separation", 4); }

  Vec2 content_min_size() const override;
  void layout() override;

 private:
  bool vertical_;
};

}  // namespace kiv
