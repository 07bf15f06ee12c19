#pragma once
// The order in which a view's items are drawn. Opaque items go by material priority, then shader
// and material (fewest state changes), then near to far; blended items by priority, then far to
// near. A frame sorts thousands of items, so each is given a packed key once and the keys are
// sorted, rather than comparing items through their records at every step. Equal keys keep the
// order they were planned in.
#include <vector>

#include "platform/render_backend.h"

namespace kiv {

class DrawOrder {
 public:
  static void opaque(std::vector<DrawItem>& items);
  static void blended(std::vector<DrawItem>& items);
};

}  // namespace kiv
