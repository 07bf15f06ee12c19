#pragma once
// The desktop window over SDL2: its GL-capable surface, focus, full screen, the close request,
// screen density and the safe area, and the mouse's capture and warp. poll() moves SDL's events
// into an Input queue. Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/render_types.h"

struct SDL_Window;
struct SDL_Cursor;

namespace kiv {

class SdlEvents;

struct SafeArea {
  float x = 0, y = 0, width = 0, height = 0;  // framebuffer pixels
};

class Window {
 public:
  struct Options {
    std::string title = "kiv";
    int width = 1280;
    int height = 720;
    bool fullscreen = false;
  };

  // nullptr when there is no display to open a window on (the caller renders offscreen).
  static std::unique_ptr<Window> open(const Options& options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  SDL_Window* sdl() const { return window_; }

  // Moves pending SDL events into `input`, and notes focus, size and close requests.
  void poll(Input& input);
  // Whether events wait to be polled (reads what the display sent, takes nothing).
  bool input_waiting();

  bool focused() const { return focused_; }
  // The window moved to the background (minimised or hidden) or came back from it; the last
  // change stays until taken.
  std::optional<bool> take_background();
  // The connection to the display server broke (the X server went away). From then on nothing
  // may touch the window or its GL context: the program ends without drawing again, and the
  // window and its context are left to the process's end, never torn down.
  static bool display_lost();
  // Another thread saw the connection hang up: from now on it counts as lost, as if Xlib had told.
  static void lose_display();
  // The socket of the connection to the display server, for a watch on its hang-up; -1 when
  // unknown (not X11).
  int connection_fd() const { return connection_fd_; }
  // The display's refresh rate in Hz, 0 when unknown.
  double refresh_rate() const;
  // The user asked to close the window (its close button, or the system's quit). Stays set
  // until taken.
  bool close_requested() const { return close_requested_; }
  bool take_close_request();

  void set_fullscreen(bool on);
  bool fullscreen() const { return fullscreen_; }
  void set_title(const std::string& title);
  // Brings the window to the front (ignored where the window system does not allow it, as on
  // Wayland).
  void raise();
  // Asks the window system to draw the user's attention to the window briefly.
  void flash();

  Float2 size() const;        // window points
  Float2 pixel_size() const;  // framebuffer pixels
  float pixel_scale() const;  // pixels per point
  float dpi() const;          // of the display the window is on; 96 when unknown
  // The part of the window no notch or rounded corner covers. Desktops have none: all of it.
  SafeArea safe_area() const;

  // Captured: the pointer is hidden and held, motion still reports relative movement.
  void set_mouse_captured(bool captured);
  bool mouse_captured() const;
  // Framebuffer pixels; a point outside the window is brought to its nearest edge.
  void warp_mouse(Float2 position);
  // Shows or hides the pointer without capturing it.
  void set_cursor_visible(bool visible);
  bool cursor_visible() const;
  // A picture for the pointer (RGBA8, `width` × `height`, the hot spot at `hot`); an empty
  // picture brings back the system's arrow. False when the picture is refused.
  bool set_cursor_image(const std::vector<std::uint8_t>& rgba, int width, int height, Float2 hot);

 private:
  Window() = default;
  void go_away(bool away);
  SDL_Window* window_ = nullptr;
  std::unique_ptr<SdlEvents> events_;
  bool focused_ = true;
  bool away_ = false;               // in the background now
  std::optional<bool> background_;  // a change not yet taken
  bool close_requested_ = false;
  bool fullscreen_ = false;
  SDL_Cursor* cursor_ = nullptr;
  int connection_fd_ = -1;
};

}  // namespace kiv
