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

}  // namespace kiv
