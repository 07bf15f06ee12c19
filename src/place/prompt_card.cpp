/*
 * Measures and paints one prompt card from its public fields, which the owner sets before each
 * draw. `width_for` and `draw` use the same sizes and weights through `face`, so a change to a
 * text's font in one needs the same change in the other.
 */
#include "place/prompt_card.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/look.h"
#include "platform/canvas_layer.h"
#include "platform/font.h"
#include "platform/style_box.h"
#include "platform/text_layout.h"

namespace kiv {
namespace {

std::shared_ptr<Font> face(int size, int weight) {
  FontStyle style = Look::font(weight);
  style.size = static_cast<float>(Look::pt(static_cast<float>(size)));
  return Font::interface(style);
}

// One line of text from x with its baseline at y (or centred across `across` from x).
void line(CanvasLayer& layer, std::string_view s, Vec2 base, int size, int weight, Color colour,
          float across = 0) {
  auto font = face(size, weight);
  if (!font || s.empty()) return;
  TextLayout::Options o;
  o.max_lines = 1;
  if (across > 0) {
    o.width = across;
    o.align = TextLayout::Align::center;
  }
  auto lay = TextLayout::make(font, s, o);
  TextPaint p;
  p.color = colour;
  // Text is placed by its top edge, so the ascent is taken off to put the baseline at `base.y`.
  layer.add_text({base.x, base.y - font->ascent()}, lay, p);
}

}  // namespace

PromptCard::PromptCard() : Control("PromptCard") { mouse_filter = MouseFilter::ignore; }

float PromptCard::text_width(std::string_view text, int size, int weight) {
  if (text.empty()) return 0;
  auto font = face(size, weight);
  // Without a font, about half the size per character.
  if (!font) return static_cast<float>(text.size()) * size * 0.55f;
  return TextLayout::measure(font, text).x;
}

float PromptCard::width_for(std::string_view action, std::string_view object) {
  const float a = text_width(action, 17, 600);
  const float o = object.empty() ? 0 : text_width(object, 13, 480);
  // The texts start at x 62, so the fixed 80 leaves 18 to their right. Widths of 70.3 and 40 give
  // 151.
  return std::ceil(80 + std::max(a, o));
}

void PromptCard::draw(CanvasLayer& layer) const {
  constexpr float pi = std::numbers::pi_v<float>;
  const Vec2 c{32, 30};
  // Half the cap's size: 14 at rest, 12.5 when fully pressed, and one less on a hold card, to keep
  // clear of the ring around it.
  float s = 14 - 1.5f * static_cast<float>(std::clamp(press, 0.0, 1.0));
  if (hold) s -= 1;
  if (hold) {
    layer.add_arc(c, 19, 3, 0, 2 * pi, Look::on(0.2f));
    const float turn = static_cast<float>(std::clamp(part, 0.0, 1.0));
    // From the top, clockwise (screen y runs down, so angles grow clockwise).
    if (turn > 0) layer.add_arc(c, 19, 3, -pi / 2, -pi / 2 + 2 * pi * turn, Look::TEXT);
  }
  if (hold) {
    layer.add_circle(c, s, Look::on(0.94f));
  } else {
    StyleBox cap;
    cap.fill = Look::on(0.94f);
    cap.radius = StyleBox::Corners::all(8);
    layer.add_box(Rect2{c.x - s, c.y - s, 2 * s, 2 * s}, cap);
  }
  const Color ink = Look::light ? Color{0.95f, 0.96f, 0.98f, 1} : Color{0.09f, 0.11f, 0.14f, 1};
  if (tap) {
    layer.add_circle(c, s / 2, ink);
  } else {
    // One character by its bytes would miscount a multi-byte letter; count code points.
    std::size_t letters = 0;
    // Continuation bytes of UTF-8 have the top bits 10 and are skipped: "É" is two bytes but one
    // letter, so it gets the large size.
    for (unsigned char ch : key) letters += (ch & 0xC0) != 0x80;
    const int size = letters == 1 ? 16 : 10;
    line(layer, key, {c.x - s, 30 + 0.36f * size}, size, 680, ink, 2 * s);
  }
  if (!object.empty()) line(layer, object, {62, 24}, 13, 480, Look::SOFT);
  // Without an object text the action moves up to the middle of the card.
  line(layer, action, {62, object.empty() ? 36.0f : 43.0f}, 17, 600, Look::TEXT);
}

}  // namespace kiv
