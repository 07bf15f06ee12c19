#pragma once
// Turns SDL events into input events. Kept apart from the window so that the translation is
// tested with synthetic SDL events, without a display.
#include <SDL2/SDL.h>

#include <map>
#include <optional>

#include "platform/input.h"

namespace kiv {

class SdlEvents {
 public:
  ~SdlEvents();

  // `scale` turns window points into framebuffer pixels (2 on a doubled high-DPI display);
  // `window_size` is in pixels, for touch positions that SDL gives as fractions. Nothing for
  // events that are not input.
  std::optional<InputEvent> translate(const SDL_Event& e, float scale, Float2 window_size);

  static KeyLocation location_of(SDL_Scancode code);
  static std::uint16_t modifiers_of(std::uint16_t sdl_mods);

 private:
  std::map<SDL_JoystickID, std::pair<int, SDL_GameController*>> pads_;
  int next_pad_ = 0;
  std::optional<Float2> gesture_centre_;
};

}  // namespace kiv
