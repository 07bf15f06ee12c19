/*
 * Measures text on a monospace grid, fits it to a width in whole characters, draws it, and turns
 * hues and numbers into colours and short texts. setup has to run first: it picks the font and
 * stores the cell width and baseline offset in static members, which the fitting and drawing read.
 * Fitting counts UTF-8 characters, not bytes, so a cut falls between characters.
 */
#include "dev/dev_type.h"

#include <cmath>
#include <cstdio>

#include "platform/canvas_layer.h"
#include "platform/files.h"
#include "platform/font.h"
#include "platform/text_layout.h"

namespace kiv {

namespace {

// UTF-8 bytes of the form 10xxxxxx carry on a character, so counting the other bytes counts
// characters.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte offset where character `n` of the text begins (the size when it has fewer).
std::size_t offset_of(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    if (continuation(text[i])) continue;
    // For "aéb" (bytes 61 C3 A9 62) and n = 2 the byte A9 is passed over and the result is 3,
    // where "b" begins.
    if (seen++ == n) return i;
  }
  return text.size();
}

// Whole characters that fit `width`, with a hundredth of slack so that an exact fit counts.
std::size_t room(float width) {
  const double n = std::floor(double(width) / DevType::cw + 0.01);
  // A negative or NaN width fails the test and gives 0, which also keeps a negative number out of
  // the unsigned cast.
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::string printed(const char* format, double v) {
  char out[64];
  std::snprintf(out, sizeof out, format, v);
  return out;
}

}  // namespace

void DevType::setup(float d) {
  if (!font) {
    const FontStyle style{SIZE};
    for (const char* path : MONO_FACES)
      if (Files::exists(path) && (font = Font::open({path}, style))) break;
    if (!font) font = Font::interface(style);
  }
  // Set before the font test, so density holds even without a font; NaN, infinity and values below
  // 1 become 1.
  density = std::isfinite(d) && d >= 1 ? d : 1;
  if (!font) return;
  cw = TextLayout::measure(font, "0000000000").x / 10;
  // Centres ascent plus descent in the row: with 11 and 3, (15 + 11 - 3) / 2 = 11.5 leaves 0.5
  // free above and below.
  up = (ROW + font->ascent() - font->descent()) / 2;
}

void DevType::put(CanvasLayer& layer, float x, float y, std::string_view text, Color colour) {
  if (text.empty() || !font) return;
  TextLayout t = TextLayout::make(font, text);
  if (t.lines().empty()) return;
  const float baseline = std::floor(y + up);
  TextPaint paint;
  paint.color = colour;
  const std::size_t i = layer.add_text({std::floor(x), baseline - t.lines().front().baseline}, t, paint);
  if (CanvasItem* item = layer.item(i))
    if (auto* run = std::get_if<CanvasItem::Text>(&item->shape)) run->oversampling = over;
}

StyleBox DevType::flat(Color colour, Color border) {
  StyleBox box;
  box.fill = colour;
  box.margin = {4, 1, 1, 1};
  if (border.a > 0) {
    box.border = StyleBox::Sides::all(1);
    box.border_color = border;
  }
  return box;
}

std::size_t DevType::length(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += !continuation(c);
  return n;
}

std::string DevType::cut(std::string_view text, float width) {
  const std::size_t n = room(width);
  if (length(text) <= n) return std::string(text);
  if (n == 0) return {};
  // The ellipsis takes one of the n places: with room for 5, "abcdefgh" becomes "abcd…", and tail
  // gives "…efgh".
  return std::string(text.substr(0, offset_of(text, n - 1))) + "\u2026";
}

std::string DevType::tail(std::string_view text, float width) {
  const std::size_t n = room(width);
  const std::size_t have = length(text);
  if (have <= n) return std::string(text);
  const std::size_t keep = n > 0 ? n - 1 : 0;
  return "\u2026" + std::string(text.substr(offset_of(text, have - keep)));
}

Color DevType::hsv(double h, double s, double v) {
  // Wraps the hue and scales it to six sectors: -0.25 becomes 0.75, then 4.5, so sector 4 with f =
  // 0.5.
  h = (h - std::floor(h)) * 6;
  const double f = h - std::floor(h);
  const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  const double rgb[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
  // A tiny negative hue can round up to exactly 6; the remainder brings it back to sector 0.
  const double* c = rgb[int(h) % 6];
  return {float(c[0]), float(c[1]), float(c[2]), 1};
}

std::string DevType::num(double x) {
  std::string s = printed("%.3f", x);
  // Only a text with a point is trimmed: 2.500 gives "2.5", 3.000 gives "3", and "nan" stays as it
  // is.
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // Small negatives such as -0.0001 print as "-0.000" and are trimmed to "-0".
  if (s == "-0") s = "0";
  return s;
}

std::string DevType::bytes(std::int64_t n) {
  if (n < 1000) return std::to_string(n) + " B";
  if (n < 1000000) return printed("%.1f KB", double(n) / 1000);
  return printed("%.1f MB", double(n) / 1000000);
}

std::string DevType::thousands(std::int64_t n) {
  if (n < 10000) return std::to_string(n);
  if (n < 1000000) return printed("%.1fk", double(n) / 1000);
  return printed("%.2fM", double(n) / 1000000);
}

}  // namespace kiv
