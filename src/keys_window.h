#pragma once
// The window as the game's keys and pointer see it: whether there is one and it shows, its
// focus, full screen and pointer capture. Every call does nothing (or answers none) without a
// window, as in headless runs.
#include <filesystem>
#include <optional>

namespace kiv {

class KeysWindow {
 public:
  struct View {
    bool shown = true;     // neither hidden nor minimised
    bool focused = false;  // as the platform reports it
  };
  static std::optional<View> view();
  // The window's full-screen state; none without a window.
  static std::optional<bool> fullscreen();
  static void set_fullscreen(bool on);
  static void set_captured(bool on);
  // Stores the full-screen choice as key "fullscreen" of section "game" in the settings file,
  // keeping every other key. A file that exists but cannot be read is left as it is (false)
  // rather than replaced by one holding this key alone.
  static bool store_fullscreen(const std::filesystem::path& settings, bool on);
};

}  // namespace kiv
