#pragma once
// What the place's GUI drives of a ViewportFrame's offscreen view, and what a view calls back:
// kept apart from the view itself so that the GUI builds without the tree and the renderer.
#include <cstdint>
#include <memory>

#include "platform/image.h"

namespace kiv {

class ViewLink {
 public:
  virtual ~ViewLink() = default;
  // Asks for renders now, in 0.4 s and in 2 s.
  virtual void stale() = 0;
  // The GUI drew the element in its last pass (false: empty, removed or hidden).
  virtual void set_active(bool on) = 0;
  // The view's size in pixels; a change clears `shown` and asks for renders.
  virtual void resize(int width, int height) = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;

  double unseen = 0;  // seconds without being drawn by the GUI
  bool shown = false; // a render at the current size has reached the screen
  // The latest render, read back (RGBA8, sRGB, rows top to bottom); null before the first.
  std::shared_ptr<const Image> picture;
};

// The GUI renderer's side: a view marks the frame's element for redrawing through the scene
// tree's group "gui".
class GuiMarks {
 public:
  virtual ~GuiMarks() = default;
  virtual void touch_id(std::int64_t id) = 0;
};

}  // namespace kiv
