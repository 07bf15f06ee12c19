#pragma once
// A 3D node whose subtree is drawn in a render world of its own (an offscreen view's small
// scene) rather than the main one: drawn nodes beneath it put their instances in `world` when
// they enter the scene tree.
#include "platform/node.h"
#include "platform/render_types.h"

namespace kiv {

class WorldNode : public Node3D {
 public:
  explicit WorldNode(WorldId w, std::string name = "World") : Node3D(std::move(name)), world(w) {}
  WorldId world{};

  // The world the nearest WorldNode above `n` names; none when there is no such node.
  static WorldId of(const Node* n) {
    for (const Node* p = n ? n->parent() : nullptr; p; p = p->parent())
      if (auto* w = dynamic_cast<const WorldNode*>(p)) return w->world;
    return WorldId::none;
  }
};

}  // namespace kiv
