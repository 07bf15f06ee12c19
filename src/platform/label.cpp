/*
 * Builds the layout and paint afresh from the label's public fields and theme values on each call
 * and caches neither, so a changed field counts at the next measure or draw. Measuring and drawing
 * both go through lay, which translates the text and hands the options to TextLayout.
 */
#include "platform/label.h"

namespace kiv {

Label::Label(std::string t, std::string name) : Control(std::move(name)), text(std::move(t)) {
  mouse_filter = MouseFilter::ignore;
}

TextLayout Label::lay(float width) const {
  TextLayout::Options o;
  o.width = width;
  o.wrap = wrap;
  o.ellipsis = ellipsis;
  o.max_lines = max_lines;
  o.align = align;
  o.line_spacing = static_cast<float>(get_constant("line_spacing", 0));
  return TextLayout::make(font(), tr(text), o);
}

TextPaint Label::paint() const {
  TextPaint p;
  p.color = get_color("font_color");
  p.outline = static_cast<float>(get_constant("outline_size", 0));
  p.outline_color = get_color("font_outline_color", {0, 0, 0, 1});
  p.shadow_color = get_color("font_shadow_color", {0, 0, 0, 0});
  p.shadow_offset = {static_cast<float>(get_constant("shadow_offset_x", 1)),
                     static_cast<float>(get_constant("shadow_offset_y", 1))};
  p.shadow_outline = static_cast<float>(get_constant("shadow_outline_size", 0));
  return p;
}

Vec2 Label::content_min_size() const {
  if (wrap || ellipsis) {
    // Breaking or cutting lines means any width will do; one line's height is the least.
    auto f = font();
    return {0, f ? f->line_height() : 0};
  }
  return lay(0).size();
}

void Label::draw(CanvasLayer& layer) const {
  if (text.empty()) return;
  TextLayout t = lay(size().x);
  // Horizontal alignment is left to the layout; only the vertical offset is worked out here. Text
  // 16 high centred in a label 40 high starts at 12, and text taller than the label gets a
  // negative offset.
  float y = 0;
  if (valign == VAlign::center) y = (size().y - t.size().y) / 2;
  if (valign == VAlign::bottom) y = size().y - t.size().y;
  layer.add_text({0, y}, t, paint());
}

}  // namespace kiv
