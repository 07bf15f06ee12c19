/*
 * Asks the engine for the window on each call that needs it, keeping no pointer to it, and leaves
 * the settings write to Settings.
 */
#include "keys_window.h"

#include <SDL2/SDL_video.h>

#include "core/settings.h"
#include "platform/config_file.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/window.h"

namespace kiv {

std::optional<KeysWindow::View> KeysWindow::view() {
  Window* w = Engine::window();
  if (!w) return std::nullopt;
  View v;
  // Without an SDL window the flags count as 0, so the view reads as shown.
  auto flags = w->sdl() ? SDL_GetWindowFlags(w->sdl()) : 0u;
  v.shown = (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
  v.focused = w->focused();
  return v;
}

std::optional<bool> KeysWindow::fullscreen() {
  Window* w = Engine::window();
  if (!w) return std::nullopt;
  return w->fullscreen();
}

void KeysWindow::set_fullscreen(bool on) {
  if (Window* w = Engine::window()) w->set_fullscreen(on);
}

void KeysWindow::set_captured(bool on) {
  Window* w = Engine::window();
  // Only a change is passed on, so a caller may repeat the wanted state freely.
  if (w && w->mouse_captured() != on) w->set_mouse_captured(on);
}

bool KeysWindow::store_fullscreen(const std::filesystem::path& settings, bool on) {
  return Settings::store(settings, "game", "fullscreen", on);
}

}  // namespace kiv
