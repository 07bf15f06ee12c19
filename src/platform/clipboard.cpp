/*
 * Remembers the last text set in one process-wide string and hands it on to SDL when video is up;
 * without video, reads are answered from that string.
 */
#include "platform/clipboard.h"

#include <SDL2/SDL.h>

namespace kiv {
namespace {

std::string& memory() {
  static std::string m;
  return m;
}

bool system_clipboard() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

}  // namespace

bool Clipboard::set(std::string_view text) {
  memory() = std::string(text);
  if (!system_clipboard()) return true;
  return SDL_SetClipboardText(memory().c_str()) == 0;
}

std::string Clipboard::get() {
  if (!system_clipboard()) return memory();
  char* t = SDL_GetClipboardText();
  std::string out = t ? t : "";
  SDL_free(t);
  return out;
}

}  // namespace kiv
