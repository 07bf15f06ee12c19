#pragma once
// Text laid out in lines: measurement, line breaking at a width, and cutting with an ellipsis.
// Pure arithmetic over the font's shaped runs; all sizes are in the font's pixels (the logical
// pixels of the interface for a font made at a logical size).
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/font.h"
#include "platform/vec2.h"

namespace kiv {

class TextLayout {
 public:
  enum class Align { left, center, right };

  struct Options {
    // The width lines must fit in; 0 or less leaves lines as long as their text.
    float width = 0;
    // Break lines that do not fit at spaces, and inside a word that alone does not fit.
    bool wrap = false;
    // At most this many lines (0: any number); the rest of the text is dropped.
    int max_lines = 0;
    // A line that does not fit, or the last line kept when text was dropped, ends in "…".
    bool ellipsis = false;
    // Extra pixels between two lines.
    float line_spacing = 0;
    // Where lines sit across the width (with no width, across the widest line).
    Align align = Align::left;
  };

  struct Line {
    ShapedRun run;       // the glyphs of the line, pen starting at 0
    float x = 0;         // left edge of the line within the layout
    float baseline = 0;  // down from the layout's top
    float width = 0;     // advance of the line without its trailing spaces
    size_t begin = 0;    // bytes of the text the line shows: [begin, end)
    size_t end = 0;
    bool cut = false;  // ends in an ellipsis
  };

  // Lines are split at "\n" (a "\r" before it is dropped). Empty text is one empty line. A font
  // that is null gives an empty layout. The last layouts made are kept by font, options and
  // text, so laying out an unchanged text again costs a look-up.
  static TextLayout make(std::shared_ptr<Font> font, std::string_view text, const Options& options);
  static TextLayout make(std::shared_ptr<Font> font, std::string_view text);
  // The size make() answers, for callers that only measure.
  static Vec2 measure(std::shared_ptr<Font> font, std::string_view text, const Options& options);
  static Vec2 measure(std::shared_ptr<Font> font, std::string_view text);

  const std::shared_ptr<Font>& font() const { return font_; }
  const std::vector<Line>& lines() const { return lines_; }
  // Width of the widest line (or the given width, when wider and aligning within it) and the
  // height of all lines with their spacing.
  Vec2 size() const { return size_; }
  // True when text was dropped or a line cut.
  bool truncated() const { return truncated_; }

 private:
  static TextLayout make_now(std::shared_ptr<Font> font, std::string_view text, const Options& options);

  std::shared_ptr<Font> font_;
  std::vector<Line> lines_;
  Vec2 size_;
  bool truncated_ = false;
};

}  // namespace kiv
