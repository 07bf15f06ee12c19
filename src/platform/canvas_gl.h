#pragma once
// Draws a Canvas with OpenGL 3.3 core (or GLES 3): boxes with analytic rounded corners, borders
// and soft shadows, polygons, arcs, textured quads and nine-slices, glyphs from a glyph atlas,
// screen copies and items with shaders of their own. Colours blend premultiplied in linear
// light into an sRGB framebuffer. Needs its GL context current on the calling thread (the main
// thread) for every call, including destruction.
#include <memory>

#include "platform/canvas.h"
#include "platform/glyph_atlas.h"

namespace kiv {

class CanvasGl {
 public:
  // GL objects are made on the first draw.
  CanvasGl();
  ~CanvasGl();
  CanvasGl(const CanvasGl&) = delete;
  CanvasGl& operator=(const CanvasGl&) = delete;

  // Draws every visible layer, lowest order first, over the bound framebuffer of width × height
  // pixels, at scale pixels per logical pixel (text is rasterised at that scale). Leaves
  // blending on and depth test, culling and scissor off. false, with a logged warning, when the
  // built-in shaders cannot be made; nothing is drawn then.
  bool draw(const Canvas& canvas, int width, int height, float scale = 1);

  struct Stats {
    int draw_calls = 0;
    int screen_copies = 0;
    int glyphs = 0;
  };
  // Of the last draw.
  const Stats& stats() const;
  const GlyphAtlas& atlas() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kiv
