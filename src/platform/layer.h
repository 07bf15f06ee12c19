#pragma once
// A canvas layer in the node tree: the controls below it are drawn into the canvas layer of its
// stacking number (lower first) and cover the screen's logical size. A layer is drawn while it
// and every layer above it are visible; `offset` shifts all it draws.
#include "platform/node.h"
#include "platform/vec2.h"

namespace kiv {

class Layer : public Node {
 public:
  explicit Layer(int order = 1, std::string name = {}) : Node(std::move(name)), order(order) {}

  int order;
  bool visible = true;
  Vec2 offset;

  // Visible, and every layer above it is.
  bool shown() const;
};

}  // namespace kiv
