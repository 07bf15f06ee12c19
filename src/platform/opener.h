#pragma once
// Opens a web address in the desktop's browser by starting the desktop's opener (xdg-open) with
// the address as one argument of its argument list, never through a shell, so no character of
// the address can become a command. Tests replace the opener with a hook and play the browser
// themselves. Which addresses may be opened at all is the caller's decision. Main thread only.
#include <functional>
#include <string>
#include <string_view>

namespace kiv {

class Opener {
 public:
  // Starts the opener detached; false when it could not be started (or the hook said false).
  // An empty address, or one that begins with "-" (which the opener would take for an option),
  // is refused.
  static bool open(std::string_view url);
  // While set, `open` calls this instead of starting a process.
  static void set_hook(std::function<bool(const std::string&)> hook);
  static void reset_hook();
};

}  // namespace kiv
