#pragma once
// A line or block of text in the theme's "font_color" (item colours may be overridden), with an
// optional outline ("outline_size", "font_outline_color") and shadow ("font_shadow_color",
// "shadow_offset_x", "shadow_offset_y", "shadow_outline_size"), aligned in its rectangle and,
// with `wrap`, broken into lines at its width. Labels ignore the pointer unless told otherwise.
#include <string>

#include "platform/control.h"
#include "platform/text_layout.h"

namespace kiv {

class Label : public Control {
 public:
  enum class VAlign { top, center, bottom };

  explicit Label(std::string text = {}, std::string name = {});
  std::string kind() const override { return "Label"; }

  std::string text;
  TextLayout::Align align = TextLayout::Align::left;
  VAlign valign = VAlign::top;
  bool wrap = false;
  bool ellipsis = false;
  int max_lines = 0;

  // The text as it would be laid out at a width (0: unbounded).
  TextLayout lay(float width) const;
  TextPaint paint() const;

  Vec2 content_min_size() const override;
  void draw(CanvasLayer& layer) const override;
};

}  // namespace kiv
