#pragma once
// Syntax colours for the place's scripting language, for the script reader: numbers, function
// names, keywords, comments (line and block, the latter across lines) and strings (ending at the
// end of their line at the latest). Whatever is not coloured is drawn in the text colour.
#include <string>
#include <string_view>
#include <vector>

#include "platform/color.h"

namespace kiv {

class LuauColours {
 public:
  // A coloured run of one line: byte columns [from, to).
  struct Span {
    int from = 0;
    int to = 0;
    Color colour;
    bool operator==(const Span&) const = default;
  };
  // The runs of every line, in order.
  static std::vector<std::vector<Span>> of(const std::vector<std::string>& lines);
  static bool keyword(std::string_view word);
};

}  // namespace kiv
