#pragma once
// The 2D canvas drawn over the 3D view: layers by integer order (the interface's stacking
// numbers), each a list of drawing items. CanvasGl draws it. Main thread only.
#include <map>
#include <vector>

#include "platform/canvas_layer.h"

namespace kiv {

class Canvas {
 public:
  // The layer of that order, made (visible, empty) on first use. The reference stays valid
  // until the layer is removed.
  CanvasLayer& layer(int order);
  // nullptr when there is no such layer.
  CanvasLayer* find(int order);
  const CanvasLayer* find(int order) const;
  void remove_layer(int order);
  // Empties every layer; the layers and their visibility stay.
  void clear();

  // Every layer, lowest order (drawn first) to highest.
  std::vector<const CanvasLayer*> layers() const;

  // The two would put the same picture on the screen: the same visible layers with the same
  // items in the same order.
  bool same(const Canvas& other) const;

 private:
  std::map<int, CanvasLayer> layers_;
};

}  // namespace kiv
