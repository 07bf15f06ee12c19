#pragma once
// The developer type: the one look every developer panel (and the loading log) is drawn with.
// A monospace font on a fixed row grid, a palette, and the text rules the panels share: texts
// fitted to a width in whole characters, and short texts of numbers and byte counts. All sizes are
// in desk units. Main thread only, like the panels that use it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/color.h"
#include "platform/style_box.h"

namespace kiv {
class CanvasLayer;
class Font;
}  // namespace kiv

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
  // The monospace font, made by the first `setup`; null before it, or when no monospace face
  // (nor the interface font) is installed.
  static inline std::shared_ptr<Font> font;
  // Physical pixels per desk unit, as the last `setup` was told.
  static inline float density = 1;
  // How much finer than their size glyphs are rasterised: the desk's scale, so that under it
  // they come out at `density` pixels per unit rather than stretched.
  static inline float over = 1;

  // Makes the font on the first call (DejaVu Sans Mono first, from Debian's fonts-dejavu-core),
  // and on every call sets its oversampling to `density` and measures `cw` and `up` with it.
  static void setup(float density);
  // A non-empty text in the font at SIZE, its baseline at (x, y + up), both rounded down.
  static void put(CanvasLayer& layer, float x, float y, std::string_view text, Color colour = TEXT);
  // A flat box filled with `colour`, content margins 1 (4 on the left), and a 1-unit border
  // when `border` is not transparent.
  static StyleBox flat(Color colour, Color border = {0, 0, 0, 0});
  // The faces looked for, in order; the interface font stands in when none is there.
  static constexpr const char* MONO_FACES[] = {
      "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
      "/System/Library/Fonts/Menlo.ttc",
      "C:/Windows/Fonts/consola.ttf",
      "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf",
  };

  // Characters (not bytes) of a UTF-8 text.
  static std::size_t length(std::string_view text);
  static float wide(std::string_view text) { return static_cast<float>(length(text)) * cw; }
  // The text fitted to `width`: whole as it is when it fits, else its first characters and "…"
  // (nothing when not one character fits).
  static std::string cut(std::string_view text, float width);
  // The same, keeping the end: "…" and its last characters.
  static std::string tail(std::string_view text, float width);

  // Opaque, from hue (turns, wrapped into 0 .. 1), saturation and value (0 .. 1).
  static Color hsv(double h, double s, double v);

  // x with three decimals, trailing zeros and then a trailing point removed.
  static std::string num(double x);
  // "999 B", "1.0 KB", "1.5 MB".
  static std::string bytes(std::int64_t n);
  // "9999", "10.0k", "2.50M".
  static std::string thousands(std::int64_t n);
};

}  // namespace kiv
