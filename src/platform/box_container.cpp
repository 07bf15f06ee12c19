/*
 * Measures and places children along one axis, with `vertical_` choosing which of x and y is the
 * line. Both passes add up the same minimums and separations, so a box given exactly its minimum
 * size has no spare room.
 */
#include "platform/box_container.h"

#include <algorithm>

namespace kiv {

Vec2 BoxContainer::content_min_size() const {
  auto kids = placed();
  float along = 0, across = 0;
  for (Control* c : kids) {
    Vec2 m = c->min_size();
    along += vertical_ ? m.y : m.x;
    across = std::max(across, vertical_ ? m.x : m.y);
  }
  if (!kids.empty()) along += separation() * static_cast<float>(kids.size() - 1);
  return vertical_ ? Vec2{across, along} : Vec2{along, across};
}

void BoxContainer::layout() {
  auto kids = placed();
  if (kids.empty()) return;
  float room = vertical_ ? size().y : size().x;
  float across = vertical_ ? size().x : size().y;
  float sep = static_cast<float>(separation());
  float need = sep * static_cast<float>(kids.size() - 1);
  float ratios = 0;
  for (Control* c : kids) {
    Vec2 m = c->min_size();
    need += vertical_ ? m.y : m.x;
    if (vertical_ ? c->expand_v : c->expand_h) ratios += c->stretch;
  }
  float spare = std::max(room - need, 0.0f);
  float pos = 0;
  if (ratios == 0) {
    if (align == Align::center) pos = spare / 2;
    if (align == Align::end) pos = spare;
  }
  for (Control* c : kids) {
    Vec2 m = c->min_size();
    float len = vertical_ ? m.y : m.x;
    // With room 300, separation 4, minimums 50 and 46 and stretches 1 and 3, spare is 200: lengths
    // become 100 and 196, at positions 0 and 104.
    if (ratios > 0 && (vertical_ ? c->expand_v : c->expand_h)) len += spare * c->stretch / ratios;
    fit_child(c, vertical_ ? Rect2{0, pos, across, len} : Rect2{pos, 0, len, across});
    pos += len + sep;
  }
}

}  // namespace kiv
