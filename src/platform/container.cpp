/*
 * Picks the children a container lays out, leaving out hidden controls and internal ones.
 */
#include "platform/container.h"

namespace kiv {

std::vector<Control*> Container::placed() const {
  std::vector<Control*> out;
  for (auto& n : children()) {
    if (auto* c = n->as_control(); c && c->visible() && !c->internal) out.push_back(c);
  }
  return out;
}

}  // namespace kiv
