/*
 * Keeps layers in a map sorted by order, so that walking it yields them from the lowest, drawn
 * first, to the highest. Lookups by order, the list of layers and the comparison all rest on that
 * sorting.
 */
#include "platform/canvas.h"

namespace kiv {

CanvasLayer& Canvas::layer(int order) { return layers_.try_emplace(order, order).first->second; }

CanvasLayer* Canvas::find(int order) {
  auto it = layers_.find(order);
  return it == layers_.end() ? nullptr : &it->second;
}

const CanvasLayer* Canvas::find(int order) const {
  auto it = layers_.find(order);
  return it == layers_.end() ? nullptr : &it->second;
}

void Canvas::remove_layer(int order) { layers_.erase(order); }

void Canvas::clear() {
  for (auto& [order, layer] : layers_) layer.clear();
}

std::vector<const CanvasLayer*> Canvas::layers() const {
  std::vector<const CanvasLayer*> out;
  out.reserve(layers_.size());
  for (const auto& [order, layer] : layers_) out.push_back(&layer);
  return out;
}

bool Canvas::same(const Canvas& other) const {
  // Hidden and empty layers put nothing on the screen, so both sides drop them first: a canvas
  // with an extra empty layer still equals one without it.
  auto shown = [](const Canvas& c) {
    std::vector<const CanvasLayer*> out;
    for (const CanvasLayer* l : c.layers())
      if (l->visible() && !l->items().empty()) out.push_back(l);
    return out;
  };
  auto a = shown(*this), b = shown(other);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i]->order() != b[i]->order() || a[i]->items() != b[i]->items()) return false;
  return true;
}

}  // namespace kiv
