#pragma once
// Offscreen 2D canvases: a caller hands over a canvas and a pixel size, and later gets the
// canvas drawn into a transparent picture of that size (RGBA8, sRGB, straight alpha, rows top
// to bottom), ready to show as a texture in the 3D world or on another canvas. The drawing needs
// the GL context, so asks wait until whoever draws the interface's canvas runs them (`run`, from
// the render backend's overlay seam, before the interface itself draws); without GL nothing is
// ever drawn and every ask stays pending until it is dropped. Main thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/canvas.h"
#include "platform/image.h"

namespace kiv {

class CanvasGl;

class CanvasBake {
 public:
  // Larger sides are clamped to this.
  static constexpr int MAX_SIDE = 4096;
  using Done = std::function<void(std::shared_ptr<const Image>)>;

  // Queues one drawing; `done` runs inside a later `run` with the picture (never with null).
  // A later ask with the same key replaces an earlier one still waiting. Answers the ask's number.
  static std::uint64_t ask(const void* key, std::shared_ptr<const Canvas> canvas, int width, int height, Done done);
  // Drops the waiting ask of that key, if any (its owner went away).
  static void drop(const void* key);
  // Draws every waiting ask with `gl` into a framebuffer of its own and reads it back; the GL
  // context must be current. The caller's framebuffer binding and viewport are restored.
  // Answers how many were drawn.
  static std::size_t run(CanvasGl& gl);
  static std::size_t waiting();

  // Turns pixels the canvas drew (premultiplied colour, sRGB-encoded, rows bottom to top) into
  // straight-alpha sRGB rows top to bottom, in place.
  static void unpremultiply(std::uint8_t* rgba, int width, int height);

  struct Ask {
    std::uint64_t number = 0;
    std::shared_ptr<const Canvas> canvas;
    int width = 0, height = 0;
    Done done;
  };

 private:
  // Waiting asks by their owner's key (each owner has at most one).
  static std::map<const void*, Ask>& asks();
};

}  // namespace kiv
