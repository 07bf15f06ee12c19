#pragma once
// Passes over the interface's node tree: layout of every control under a root's layers, drawing
// into a Canvas, and routing of input events. Input goes first to the early hook, then to the
// controls (pointer events to the topmost control under the point that does not ignore the
// pointer, and up through controls that pass them; keys to the focused control), then to the
// late hook; what none takes is answered as not handled, for the game. Main thread only.
#include <functional>
#include <optional>

#include "platform/canvas.h"
#include "platform/control.h"
#include "platform/layer.h"
#include "platform/ui_event.h"

namespace kiv {

class ControlTree {
 public:
  using Hook = std::function<bool(const UiEvent&)>;

  // Places each top control of a layer by its anchors over the screen, then lays out below.
  static void layout(Node* root, Vec2 screen);
  // Empties the canvas and draws every visible control under the root's shown layers.
  static void draw(Node* root, Canvas& canvas);
  // The topmost control under a point of the screen (logical pixels), or null.
  static Control* hit(Node* root, Vec2 point);

  explicit ControlTree(Node* root) : root_(root) {}
  Hook early;
  Hook late;
  // Runs one event through the hooks and the controls; true when any of them took it.
  bool route(const UiEvent& event);
  // The controls' part alone.
  bool to_controls(const UiEvent& event);
  // The last pointer position routed, in logical pixels.
  Vec2 pointer() const { return pointer_; }

 private:
  Node* root_;
  Vec2 pointer_;
  Control* pressed_ = nullptr;  // took the last press; gets the release wherever it happens
  LifetimeRef pressed_life_;
};

}  // namespace kiv
