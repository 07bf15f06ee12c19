#pragma once
// The shape of the screen in the interface's logical pixels: the window's size, the density
// (window pixels per logical pixel, with the player's zoom), the safe-area insets of notched
// and full-screen displays, and the regions the top bar reserves in its band. Screens lay
// themselves out against its rectangles and listen for changes. Static only; main thread only.
#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/rect2.h"
#include "platform/signal.h"

namespace kiv {

class Window;

class Insets {
 public:
  static constexpr float TOPBAR = 58.0f;  // height of the top-bar band
  static constexpr float BUTTON = 44.0f;  // side of a square top-bar button
  static constexpr float TOP = 12.0f;     // gap between the band's top and its buttons
  static constexpr float SIDE = 12.0f;    // gap between the safe edge and the outermost widgets

  enum class System { linux, windows, macos, android, ios, web };

  // What `fit` measures of a window and its screen; tests fill it in directly.
  struct Measure {
    float width = 0, height = 0;  // window pixels
    System system = System::linux;
    float dpi = 96;          // of the screen (Android and Windows read this)
    float scale_factor = 1;  // the platform's scale of that screen (everywhere else)
    bool fullscreen = false;
    // The display's safe area (mobile) or, on macOS, the safe area's top edge, in window
    // pixels; no area means none is known.
    Rect2 safe;
  };

  static float density;               // k: window pixels per logical pixel
  static float zoom;                  // the player's interface size factor
  static Vec2 size;                   // logical window size
  static std::array<float, 4> notch;  // safe-area insets left, top, right, bottom (logical)
  static std::map<std::string, Rect2, std::less<>> taken;
  static float force_density;             // 0: measured
  static std::vector<float> force_notch;  // empty: measured; else four values

  static Rect2 full();
  static Rect2 device();
  static Rect2 core();
  static Rect2 topbar();
  // The device rectangle is narrower than 900 or lower than 480.
  static bool compact();
  // x and y of the top-left and bottom-right corners of "None", "DeviceSafeInsets",
  // "CoreUISafeInsets" or "TopbarSafeInsets", relative to the top-left of core(); any other
  // kind answers zeros.
  static std::array<float, 4> area(std::string_view kind);

  // Reserves a region of the band under a name; a width of 0 or less releases it.
  static void take(const std::string& name, const Rect2& rect);
  // Measures the window (nothing without one); answers whether the metrics changed.
  static bool fit(const Window* window);
  static bool fit(const Measure& m);
  // The same for the current platform's window: what `fit(window)` reads.
  static Measure measure(const Window& window);

  // Listeners run after every change of the metrics or reservations, in registration order;
  // one whose owner is gone is skipped and dropped. Answers an id for `unhear`.
  static int hear(std::function<void()> fn, LifetimeRef owner = {});
  static void unhear(int id);
  // Back to the start values (tests, and the interface root leaving drops its reservations).
  static void reset();

 private:
  static void tell();
  struct Listener {
    int id;
    std::function<void()> fn;
    LifetimeRef owner;
    bool owned;
  };
  static std::vector<Listener> heard_;
};

}  // namespace kiv
