#pragma once
// The developer type: the one look every developer panel (and the loading log) is drawn with.
// A monospace font on a fixed row grid, a palette, and the text rules the panels share: texts
// fitted to a width in whole characters, and short texts of numbers and byte counts. All sizes are
// in desk units. Main thread only, like the panels that use it.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/color.h"

namespace kiv {

class DevType {
 public:
  static constexpr float SIZE = 12;  // font size
  static constexpr float ROW = 15;   // row height
  static constexpr float PAD = 4;    // left inset of table text

  static constexpr Color BG{0.075f, 0.08f, 0.09f, 0.93f};
  static constexpr Color HEAD{0.14f, 0.15f, 0.17f, 1};
  static constexpr Color LINE{0.28f, 0.3f, 0.34f, 1};
  static constexpr Color FIELD{0.03f, 0.035f, 0.04f, 1};
  static constexpr Color SEL{0.13f, 0.32f, 0.55f, 1};
  static constexpr Color ODD{1, 1, 1, 0.025f};
  static constexpr Color TEXT{0.86f, 0.88f, 0.9f, 1};
  static constexpr Color DIM{0.5f, 0.53f, 0.57f, 1};
  static constexpr Color FAINT{0.36f, 0.38f, 0.42f, 1};
  static constexpr Color GOOD{0.48f, 0.85f, 0.5f, 1};
  static constexpr Color WARN{1, 0.78f, 0.3f, 1};
  static constexpr Color BAD{1, 0.45f, 0.4f, 1};
  static constexpr Color BLUE{0.5f, 0.75f, 1, 1};
  static constexpr Color PINK{0.9f, 0.62f, 0.95f, 1};
  static constexpr Color FLASH{1, 0.85f, 0.2f, 1};

  // The width of one character and the distance from a row's top to the baseline; the values
  // here hold until the font is measured.
  static inline float cw = 7;
  static inline float up = 11;
  // Developer text fields that hold the keyboard focus.
  static inline int typing = 0;

  // Characters (not bytes) of a UTF-8 text.
  static std::size_t length(std::string_view text);
  static float wide(std::string_view text) { return static_cast<float>(length(text)) * cw; }
  // The text fitted to `width`: whole as it is when it fits, else its first characters and "…"
  // (nothing when not one character fits).
  static std::string cut(std::string_view text, float width);
  // The same, keeping the end: "…" and its last characters.
  static std::string tail(std::string_view text, float width);

  // x with three decimals, trailing zeros and then a trailing point removed.
  static std::string num(double x);
  // "999 B", "1.0 KB", "1.5 MB".
  static std::string bytes(std::int64_t n);
  // "9999", "10.0k", "2.50M".
  static std::string thousands(std::int64_t n);
};

}  // namespace kiv
