#pragma once
// The function-key filter. It keeps itself the last child of the main node.
#include "platform/node.h"

namespace kiv {

class FKeys : public Node {
 public:
  FKeys() : Node("FKeys") {}
  void process(double) override;
};

}  // namespace kiv
