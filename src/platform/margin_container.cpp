/*
 * Gives every placed child the same inner rectangle, so children share the space instead of being
 * stacked, and reports the largest child size on each axis plus the margins as its own least size.
 */
#include "platform/margin_container.h"

#include <algorithm>

namespace kiv {

Edges MarginContainer::margin() const {
  if (margins) return *margins;
  return {static_cast<float>(get_constant("margin_left")), static_cast<float>(get_constant("margin_top")),
          static_cast<float>(get_constant("margin_right")),
          static_cast<float>(get_constant("margin_bottom"))};
}

Vec2 MarginContainer::content_min_size() const {
  Edges e = margin();
  Vec2 m;
  for (Control* c : placed()) {
    Vec2 k = c->min_size();
    m = {std::max(m.x, k.x), std::max(m.y, k.y)};
  }
  return {m.x + e.left + e.right, m.y + e.top + e.bottom};
}

void MarginContainer::layout() {
  Edges e = margin();
  // Margins wider than the container leave a size of 0, not a negative one.
  Rect2 inner{e.left, e.top, std::max(size().x - e.left - e.right, 0.0f),
              std::max(size().y - e.top - e.bottom, 0.0f)};
  for (Control* c : placed()) fit_child(c, inner);
}

}  // namespace kiv
