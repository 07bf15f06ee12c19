/*
 * Creates GL contexts, either on a surfaceless EGL display or on an SDL window, and gives both the
 * same interface. Methods that differ between the two branch on Impl::offscreen(). An offscreen
 * context is built in a fixed order: the process-wide display, a desktop context or else an ES
 * one, making it current, and only then its framebuffer object. GL calls act on whichever context
 * is current on the thread, so a program with several must call make_current before it resizes,
 * binds, presents or reads one of them.
 */
#include "platform/gl_context.h"

// Has to precede glcorearb.h, which declares the GL functions only when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>

#include <cstring>
#include <utility>

#include "platform/log.h"

namespace kiv {

// Uses one of two sets of handles: the EGL display, context and three target names, or the SDL
// window and its context. The window is borrowed: the destructor deletes the context made for it,
// not the window.
struct GlContext::Impl {
  // Offscreen.
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  GLuint fbo = 0;
  GLuint colour = 0;
  GLuint depth = 0;
  // Window.
  SDL_Window* window = nullptr;
  SDL_GLContext sdl_context = nullptr;

  int width = 0;
  int height = 0;
  bool gles = false;

  bool offscreen() const { return window == nullptr; }

  // Needs this context current, since the names mean nothing in another one. Zeroing them makes a
  // second call harmless.
  void free_targets() {
    if (fbo) glDeleteFramebuffers(1, &fbo);
    if (colour) glDeleteRenderbuffers(1, &colour);
    if (depth) glDeleteRenderbuffers(1, &depth);
    fbo = colour = depth = 0;
  }

  // Replaces the targets and leaves the new framebuffer bound with a viewport to match.
  // Renderbuffers are enough because the picture is read back with glReadPixels and never sampled
  // as a texture.
  bool make_targets(int w, int h) {
    free_targets();
    width = w;
    height = h;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &colour);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_SRGB8_ALPHA8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    // Depth and stencil share one packed renderbuffer, so a single attachment serves both.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glViewport(0, 0, w, h);
    return ok;
  }
};

namespace {

// One EGL display for the whole process: initialising it again is cheap but terminating it
// would pull the rug from under every other context, so it is never terminated.
EGLDisplay surfaceless_display() {
  // The initialiser runs once, on the first call, and a failure is kept as well: later calls
  // answer EGL_NO_DISPLAY without trying again.
  static EGLDisplay display = [] {
    EGLDisplay d = EGL_NO_DISPLAY;
    // Asked without a display, EGL lists its client extensions, or answers null when it cannot,
    // hence the null test before the search.
    const char* client_ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (client_ext && std::strstr(client_ext, "EGL_MESA_platform_surfaceless")) {
      d = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    if (d == EGL_NO_DISPLAY) d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (d == EGL_NO_DISPLAY) return d;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(d, &major, &minor)) {
      log::warning("gl: EGL display could not be initialised");
      return EGL_NO_DISPLAY;
    }
    return d;
  }();
  return display;
}

EGLContext create_egl_context(EGLDisplay d, bool gles) {
  // The bound API is thread state that eglCreateContext reads, so this has to come first; it
  // decides whether a desktop or an ES context is made.
  if (!eglBindAPI(gles ? EGL_OPENGL_ES_API : EGL_OPENGL_API)) return EGL_NO_CONTEXT;
  const EGLint renderable = gles ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_BIT;
  const EGLint config_attrs[] = {EGL_RENDERABLE_TYPE, renderable, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // Drawing goes to a framebuffer object, so any config does; with EGL_KHR_no_config_context
  // none is needed at all.
  if (!eglChooseConfig(d, config_attrs, &config, 1, &count) || count < 1) config = EGL_NO_CONFIG_KHR;
  const EGLint core_attrs[] = {EGL_CONTEXT_MAJOR_VERSION,
                               3,
                               EGL_CONTEXT_MINOR_VERSION,
                               3,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK,
                               EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_NONE};
  const EGLint es_attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
  return eglCreateContext(d, config, EGL_NO_CONTEXT, gles ? es_attrs : core_attrs);
}

}  // namespace

GlContext::GlContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The framebuffer and renderbuffers belong to the context, so it is made current before they are
// deleted. If that is refused, they are left to go with the context. The offscreen path ends with
// no context current on this thread, so a caller with another context has to make that one current
// again.
GlContext::~GlContext() {
  if (!impl_) return;
  if (impl_->offscreen()) {
    if (impl_->context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, impl_->context)) {
        impl_->free_targets();
      }
      eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(impl_->display, impl_->context);
    }
  } else if (impl_->sdl_context) {
    SDL_GL_DeleteContext(impl_->sdl_context);
  }
}

std::unique_ptr<GlContext> GlContext::offscreen(int width, int height) {
  if (width <= 0 || height <= 0) {
    log::warning("gl: offscreen context wants a positive size");
    return nullptr;
  }
  EGLDisplay d = surfaceless_display();
  if (d == EGL_NO_DISPLAY) {
    log::warning("gl: no EGL display for offscreen rendering");
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->display = d;
  impl->context = create_egl_context(d, false);
  if (impl->context == EGL_NO_CONTEXT) {
    // Set before the second attempt, so that the flag matches the context if it succeeds.
    impl->gles = true;
    impl->context = create_egl_context(d, true);
  }
  if (impl->context == EGL_NO_CONTEXT) {
    log::warning("gl: EGL offers neither OpenGL 3.3 core nor OpenGL ES 3");
    return nullptr;
  }
  if (!eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, impl->context)) {
    log::warning("gl: EGL context cannot be made current without a surface");
    eglDestroyContext(d, impl->context);
    return nullptr;
  }
  // From here on the GlContext owns the handles, so a failure in make_targets is cleaned up by its
  // destructor.
  std::unique_ptr<GlContext> ctx(new GlContext(std::move(impl)));
  if (!ctx->impl_->make_targets(width, height)) {
    log::warning("gl: offscreen framebuffer is incomplete");
    return nullptr;
  }
  return ctx;
}

std::unique_ptr<GlContext> GlContext::for_window(SDL_Window* window) {
  if (!window) return nullptr;
  // SDL also makes the new context current on this thread, so the caller can go on to GL calls
  // directly.
  SDL_GLContext c = SDL_GL_CreateContext(window);
  bool gles = false;
  if (!c) {
    // Phones and some embedded drivers only speak ES.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    c = SDL_GL_CreateContext(window);
    gles = true;
  }
  if (!c) {
    // SDL_GetError speaks for the ES attempt here, the last one made.
    log::warning(std::string("gl: window has no OpenGL context: ") + SDL_GetError());
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->window = window;
  impl->sdl_context = c;
  impl->gles = gles;
  SDL_GL_GetDrawableSize(window, &impl->width, &impl->height);
  return std::unique_ptr<GlContext>(new GlContext(std::move(impl)));
}

bool GlContext::make_current() {
  if (impl_->offscreen()) {
    // EGL reports success as EGL_TRUE and SDL as 0; both become true.
    return eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, impl_->context) == EGL_TRUE;
  }
  return SDL_GL_MakeCurrent(impl_->window, impl_->sdl_context) == 0;
}

int GlContext::width() const { return impl_->width; }
int GlContext::height() const { return impl_->height; }

void GlContext::resize(int width, int height) {
  if (impl_->offscreen()) {
    // An unchanged size returns early and so keeps the picture; any other valid size discards it.
    // Sizes of zero or less are ignored, leaving the old targets in use.
    if (width <= 0 || height <= 0 || (width == impl_->width && height == impl_->height)) return;
    if (!impl_->make_targets(width, height)) log::warning("gl: offscreen framebuffer is incomplete");
    return;
  }
  SDL_GL_GetDrawableSize(impl_->window, &impl_->width, &impl_->height);
}

void GlContext::bind_default_framebuffer() {
  // Name 0 is the window's own framebuffer. The viewport is set too, because passes that drew to
  // other targets may have left a different one.
  glBindFramebuffer(GL_FRAMEBUFFER, impl_->offscreen() ? impl_->fbo : 0);
  glViewport(0, 0, impl_->width, impl_->height);
}

void GlContext::present() {
  if (impl_->offscreen()) {
    glFinish();
    return;
  }
  SDL_GL_SwapWindow(impl_->window);
}

std::vector<uint8_t> GlContext::read_rgba() {
  // Waits for the GPU to finish drawing, so it is slow within a frame. For a window, call it
  // before present(): the back buffer's contents are undefined after a swap.
  const int w = impl_->width, h = impl_->height;
  // Widened before multiplying, so large sizes do not overflow int. A 640 × 480 picture takes
  // 1,228,800 bytes.
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  if (pixels.empty()) return pixels;
  GLint previous_read = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous_read);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, impl_->offscreen() ? impl_->fbo : 0);
  if (!impl_->offscreen()) glReadBuffer(GL_BACK);
  // Rows are packed without gaps, as the vector's size assumes. With an alignment of 8 left over
  // from elsewhere, a row of 3 pixels would take 16 bytes instead of 12 and the read would run
  // past the end.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous_read));
  // GL's rows run bottom to top.
  const size_t row = static_cast<size_t>(w) * 4;
  std::vector<uint8_t> tmp(row);
  // Swaps rows from the outside in. With h = 5, rows 0 and 4 and rows 1 and 3 trade places, and
  // row 2 stays.
  for (int y = 0; y < h / 2; ++y) {
    uint8_t* a = pixels.data() + static_cast<size_t>(y) * row;
    uint8_t* b = pixels.data() + static_cast<size_t>(h - 1 - y) * row;
    std::memcpy(tmp.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, tmp.data(), row);
  }
  return pixels;
}

bool GlContext::is_gles() const { return impl_->gles; }

std::string GlContext::renderer() const {
  // glGetString answers null when no context is current, and a std::string must not be built from
  // null.
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return renderer ? renderer : "";
}

std::string GlContext::description() const {
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  return std::string(renderer ? renderer : "?") + ", " + (version ? version : "?");
}

}  // namespace kiv
