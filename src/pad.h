#pragma once
// The trackpad node: pan and pinch gestures.
#include "platform/node.h"

namespace kiv {

class Pad : public Node {
 public:
  Pad() : Node("Pad") {}
};

}  // namespace kiv
