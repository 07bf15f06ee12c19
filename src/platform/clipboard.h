#pragma once
// The system clipboard through SDL2 while a window's video system runs; without a display
// (headless runs, tests) a clipboard in memory stands in, so callers need no second path.
// Main thread only.
#include <string>
#include <string_view>

namespace kiv {

class Clipboard {
 public:
  static bool set(std::string_view text);
  static std::string get();
};

}  // namespace kiv
