#pragma once
// An OpenGL context and the framebuffer it draws into: either offscreen (EGL without any
// display, drawing into a framebuffer object) or an SDL2 window's own. Everything the 3D
// renderer and the 2D canvas draw goes through one of these. A context is used on the thread
// that created it (the main thread); none of its calls is safe from other threads.
//
// The default framebuffer is sRGB-capable: shaders write linear colour with GL_FRAMEBUFFER_SRGB
// enabled and the stored bytes are sRGB-encoded, which is what read_rgba answers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;

namespace kiv {

class GlContext {
 public:
  // A context with no display at all (EGL's surfaceless platform, so Mesa's software rasteriser
  // works on a machine with no X or Wayland), drawing into a w × h framebuffer object. Answers
  // nullptr, with a logged warning, when no such context can be made.
  static std::unique_ptr<GlContext> offscreen(int width, int height);
  // The context of an SDL window created with SDL_WINDOW_OPENGL. Answers nullptr, with a logged
  // warning, when the window has no usable GL.
  static std::unique_ptr<GlContext> for_window(SDL_Window* window);

  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // Makes this context current on the calling thread. false when the driver refuses.
  bool make_current();

  // Size of the default framebuffer in pixels (for a window: the drawable, which on a high-DPI
  // display is larger than the window's size in screen points).
  int width() const;
  int height() const;
  // Offscreen: reallocates the framebuffer object at the new size (contents are lost). Window:
  // re-reads the drawable size; the arguments are ignored.
  void resize(int width, int height);

  // Binds the framebuffer that present() shows and read_rgba() reads: the offscreen FBO, or the
  // window's back buffer. Callers that render to their own targets call this to return.
  void bind_default_framebuffer();
  // Window: swaps buffers. Offscreen: finishes the queued GL work (so timings are honest).
  void present();
  // The default framebuffer's pixels, width × height × 4 bytes, rows top to bottom.
  std::vector<uint8_t> read_rgba();

  // True when the context is OpenGL ES 3 rather than desktop core 3.3+; shaders pick their
  // #version line from this.
  bool is_gles() const;
  // GL_RENDERER and GL_VERSION, for logs and diagnostics.
  std::string description() const;
  // GL_RENDERER alone: the graphics card's name as the driver gives it.
  std::string renderer() const;

  struct Impl;

 private:
  explicit GlContext(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kiv
