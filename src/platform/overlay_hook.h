#pragma once
// The render backend's overlay seam for callers that draw the 2D canvas: it runs after the 3D
// passes of the main viewport each frame with its framebuffer bound (see RenderBackend). Kept
// apart from the render server's header so that interface code need not include it.
#include <functional>

namespace kiv {

class OverlayHook {
 public:
  // True when the engine renders with GL (the canvas can draw, and read the screen).
  static bool gl();
  // Puts the drawer in place; false (and nothing set) without a GL backend.
  static bool set(std::function<void(int width, int height)> draw);
  static void clear();
};

}  // namespace kiv
