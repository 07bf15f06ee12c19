/*
 * Asks for the largest child minimum on each axis plus the margins, and gives every placed child
 * the same inner rectangle; without a style box the margins are zero.
 */
#include "platform/panel_container.h"

#include <algorithm>

namespace kiv {

Vec2 PanelContainer::content_min_size() const {
  auto box = get_style("panel");
  StyleBox::Sides m = box ? box->margin : StyleBox::Sides{};
  Vec2 k;
  for (Control* c : placed()) {
    Vec2 s = c->min_size();
    k = {std::max(k.x, s.x), std::max(k.y, s.y)};
  }
  return {k.x + m.left + m.right, k.y + m.top + m.bottom};
}

void PanelContainer::layout() {
  auto box = get_style("panel");
  StyleBox::Sides m = box ? box->margin : StyleBox::Sides{};
  // Never negative: a width of 10 with margins of 8 and 8 leaves 0.
  Rect2 inner{m.left, m.top, std::max(size().x - m.left - m.right, 0.0f),
              std::max(size().y - m.top - m.bottom, 0.0f)};
  for (Control* c : placed()) fit_child(c, inner);
}

void PanelContainer::draw(CanvasLayer& layer) const {
  if (auto box = get_style("panel")) layer.add_box({{}, size()}, *box);
}

}  // namespace kiv
