#include "platform/window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/log.h"
#include "platform/sdl_events.h"

#if defined(__linux__)
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#endif

#include <atomic>

namespace kiv {

namespace {

std::atomic<bool> g_display_lost{false};

#if defined(__linux__)
// Xlib's own handling of a broken connection ends the process with exit() from inside the call
// that noticed it, with the window still open; the static tear-down then waits on the dead
// connection for good. Instead the loss is noted and Xlib returns: every later call on that
// display does nothing, and the engine ends the program as on a close request.
void note_loss() {
  if (!g_display_lost.exchange(true)) log::warning("window: the connection to the display is lost");
}
int on_io_error(Display*) {
  note_loss();
  return 0;
}
void on_io_exit(Display*, void*) { g_display_lost = true; }

// Calls still under way when the connection broke report protocol errors for what is gone;
// those are no news once the loss is known. Until then errors go where they went before.
XErrorHandler g_earlier_errors = nullptr;
int on_x_error(Display* d, XErrorEvent* e) {
  if (g_display_lost) return 0;
  return g_earlier_errors ? g_earlier_errors(d, e) : 0;
}

// Answers the connection's socket.
int watch_display(SDL_Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display) return -1;
  XSetIOErrorHandler(on_io_error);
  XErrorHandler earlier = XSetErrorHandler(on_x_error);
  if (earlier != on_x_error) g_earlier_errors = earlier;
  XSetIOErrorExitHandler(info.info.x11.display, on_io_exit, nullptr);
  return ConnectionNumber(info.info.x11.display);
}
#else
void note_loss() { g_display_lost = true; }
int watch_display(SDL_Window*) { return -1; }
#endif

}  // namespace

bool Window::display_lost() { return g_display_lost; }
void Window::lose_display() { note_loss(); }

std::unique_ptr<Window> Window::open(const Options& o) {
  const bool forced = std::getenv("SDL_VIDEODRIVER") != nullptr;
#if defined(__linux__)
  // No X and no Wayland: asking SDL would only end in its stand-in drivers.
  if (!forced && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    log::print("window: no display");
    return nullptr;
  }
#endif
  // The engine answers SIGINT and SIGTERM itself, the same with or without a window.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    log::print(std::string("window: no display (") + SDL_GetError() + ")");
    return nullptr;
  }
  // SDL's offscreen and dummy drivers open "windows" that nobody sees; offscreen EGL is the
  // better way to draw without a display.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!forced && driver && (!std::strcmp(driver, "offscreen") || !std::strcmp(driver, "dummy"))) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    log::print("window: no display");
    return nullptr;
  }
  // Game pads are welcome but not needed: without udev access their subsystem may refuse.
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    log::print(std::string("window: no game pads: ") + SDL_GetError());
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 1);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (o.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_Window* w = SDL_CreateWindow(o.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, o.width,
                                   o.height, flags);
  if (!w) {
    log::warning(std::string("window: cannot open: ") + SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  const int fd = watch_display(w);
  std::unique_ptr<Window> win(new Window());
  win->connection_fd_ = fd;
  win->window_ = w;
  win->events_ = std::make_unique<SdlEvents>();
  win->fullscreen_ = o.fullscreen;
  return win;
}

Window::~Window() {
  if (g_display_lost) return;  // every call would wait on the dead connection
  events_.reset();
  if (cursor_) SDL_FreeCursor(cursor_);
  if (window_) SDL_DestroyWindow(window_);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool Window::input_waiting() {
  SDL_PumpEvents();
  return SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
}

void Window::poll(Input& input) {
  input.set_touch_screen(SDL_GetNumTouchDevices() > 0);
  SDL_Event e;
  const float scale = pixel_scale();
  const Float2 px = pixel_size();
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) {
      close_requested_ = true;
      continue;
    }
    // The mobile platforms' notifications of going to the background and coming back.
    if (e.type == SDL_APP_WILLENTERBACKGROUND || e.type == SDL_APP_DIDENTERBACKGROUND) {
      go_away(true);
      continue;
    }
    if (e.type == SDL_APP_DIDENTERFOREGROUND) {
      go_away(false);
      continue;
    }
    if (e.type == SDL_WINDOWEVENT) {
      switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          focused_ = true;
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          focused_ = false;
          input.release_all();
          break;
        case SDL_WINDOWEVENT_CLOSE:
          close_requested_ = true;
          break;
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN:
          go_away(true);
          break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
          go_away(false);
          break;
        default:
          break;
      }
      continue;
    }
    if (auto ev = events_->translate(e, scale, px)) input.push(std::move(*ev));
  }
}

void Window::go_away(bool away) {
  // Only a change is news: the window showing at start is no return from the background.
  if (away == away_) return;
  away_ = away;
  background_ = away;
}

std::optional<bool> Window::take_background() {
  std::optional<bool> r = background_;
  background_.reset();
  return r;
}

double Window::refresh_rate() const {
  SDL_DisplayMode mode;
  if (SDL_GetWindowDisplayMode(window_, &mode) != 0 || mode.refresh_rate <= 0) return 0;
  return mode.refresh_rate;
}

bool Window::take_close_request() {
  bool r = close_requested_;
  close_requested_ = false;
  return r;
}

void Window::set_fullscreen(bool on) {
  if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0)
    fullscreen_ = on;
  else
    log::warning(std::string("window: full screen refused: ") + SDL_GetError());
}

void Window::set_title(const std::string& title) { SDL_SetWindowTitle(window_, title.c_str()); }

Float2 Window::size() const {
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  return {static_cast<float>(w), static_cast<float>(h)};
}

Float2 Window::pixel_size() const {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window_, &w, &h);
  return {static_cast<float>(w), static_cast<float>(h)};
}

float Window::pixel_scale() const {
  Float2 s = size(), p = pixel_size();
  return s.x > 0 && p.x > 0 ? p.x / s.x : 1.0f;
}

float Window::dpi() const {
  float d = 0;
  int display = SDL_GetWindowDisplayIndex(window_);
  if (display >= 0 && SDL_GetDisplayDPI(display, &d, nullptr, nullptr) == 0 && d > 0) return d;
  return 96.0f * pixel_scale();
}

SafeArea Window::safe_area() const {
  Float2 p = pixel_size();
  return {0, 0, p.x, p.y};
}

void Window::set_mouse_captured(bool captured) {
  if (SDL_SetRelativeMouseMode(captured ? SDL_TRUE : SDL_FALSE) != 0) {
    log::warning(std::string("window: mouse capture refused: ") + SDL_GetError());
  }
}

bool Window::mouse_captured() const { return SDL_GetRelativeMouseMode() == SDL_TRUE; }

void Window::warp_mouse(Float2 position) {
  float s = pixel_scale();
  Float2 px = pixel_size();
  position.x = std::isfinite(position.x) ? std::clamp(position.x, 0.0f, std::max(0.0f, px.x - 1)) : px.x / 2;
  position.y = std::isfinite(position.y) ? std::clamp(position.y, 0.0f, std::max(0.0f, px.y - 1)) : px.y / 2;
  SDL_WarpMouseInWindow(window_, static_cast<int>(position.x / s), static_cast<int>(position.y / s));
}

void Window::set_cursor_visible(bool visible) { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }

bool Window::cursor_visible() const { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }

bool Window::set_cursor_image(const std::vector<std::uint8_t>& rgba, int width, int height, Float2 hot) {
  if (rgba.empty()) {
    SDL_SetCursor(SDL_GetDefaultCursor());
    if (cursor_) SDL_FreeCursor(cursor_);
    cursor_ = nullptr;
    return true;
  }
  if (width <= 0 || height <= 0 || width > 256 || height > 256 ||
      rgba.size() != std::size_t(width) * std::size_t(height) * 4)
    return false;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(rgba.data()), width,
                                                            height, 32, width * 4, SDL_PIXELFORMAT_RGBA32);
  if (!surface) return false;
  int hx = std::clamp(int(hot.x), 0, width - 1), hy = std::clamp(int(hot.y), 0, height - 1);
  SDL_Cursor* c = SDL_CreateColorCursor(surface, hx, hy);
  SDL_FreeSurface(surface);
  if (!c) return false;
  SDL_SetCursor(c);
  if (cursor_) SDL_FreeCursor(cursor_);
  cursor_ = c;
  return true;
}

void Window::raise() {
  if (!window_) return;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::string_view(driver) == "wayland") return;
  SDL_RaiseWindow(window_);
}

void Window::flash() {
  if (window_) SDL_FlashWindow(window_, SDL_FLASH_BRIEFLY);
}

}  // namespace kiv
