/*
 * Keeps a bounded queue of styled paragraphs and draws them upward from the bottom edge. The
 * deques paragraphs_ and laid_ are pushed, popped and cleared together, so one index serves both.
 * add only stores the runs; draw calls lay for a paragraph when it comes into view and its stored
 * width or faces no longer match.
 */
#include "platform/rich_text.h"

#include <algorithm>
#include <cmath>

#include "platform/canvas_layer.h"
#include "platform/text_layout.h"

namespace kiv {

namespace {

// A cut at a character boundary at or below `n` bytes.
std::size_t boundary(const std::string& s, std::size_t n) {
  if (n >= s.size()) return s.size();
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

RichText::RichText(std::string name) : Control(std::move(name)) { mouse_filter = MouseFilter::ignore; }

void RichText::add(Paragraph p) {
  std::size_t left = LONGEST;
  Paragraph kept;
  for (auto& r : p) {
    if (left == 0) break;
    // The run that crosses the limit is cut between UTF-8 characters, so its last character may be
    // dropped whole rather than split.
    if (r.text.size() > left) r.text.resize(boundary(r.text, left));
    left -= r.text.size();
    kept.push_back(std::move(r));
  }
  paragraphs_.push_back(std::move(kept));
  // The new entry's width of -1 differs from a real view width, so the first draw that reaches it
  // lays it out.
  laid_.emplace_back();
  while (paragraphs_.size() > MOST) remove_first();
}

void RichText::remove_first() {
  if (paragraphs_.empty()) return;
  paragraphs_.pop_front();
  laid_.pop_front();
}

void RichText::clear() {
  paragraphs_.clear();
  laid_.clear();
}

std::string RichText::plain(const Paragraph& p) {
  std::string out;
  for (const auto& r : p) out += r.text;
  return out;
}

std::shared_ptr<Font> RichText::face(bool bold) const {
  FontStyle st;
  st.size = std::max(text_size, 1.0f);
  st.weight = static_cast<float>(bold ? bold_weight : weight);
  return Font::interface(st);
}

float RichText::line_height() const {
  auto f = face(false);
  return (f ? f->line_height() : text_size * 1.2f) + line_spacing;
}

std::vector<RichText::Line> RichText::lay(const Paragraph& p, float width) const {
  // Starting with one line lets a paragraph without text still take up a line's height.
  std::vector<Line> lines(1);
  float x = 0;
  auto regular = face(false), bold = face(true);
  for (const auto& r : p) {
    const auto& f = r.bold ? bold : regular;
    // Words with the blanks after them, so that a line breaks only between words.
    std::size_t at = 0;
    while (at < r.text.size()) {
      std::size_t end = r.text.find(' ', at);
      end = end == std::string::npos ? r.text.size() : end + 1;
      std::string word = r.text.substr(at, end - at);
      at = end;
      TextLayout text = TextLayout::make(f, word);
      // Without a face the width is a guess of half the text size per byte: 6 bytes at size 14
      // count as 42.
      float w = f ? text.size().x : float(word.size()) * text_size * 0.5f;
      // In a width of 100, words of 40, 40 and 30 break before the third, as 80 + 30 passes 100.
      // The test on x keeps a word wider than the view from leaving an empty line before it, and a
      // width of 0 turns wrapping off.
      if (x > 0 && width > 0 && x + w > width) {
        lines.emplace_back();
        x = 0;
      }
      // The piece points at the run inside the stored paragraph, so that paragraph must stay in
      // place and unchanged while its lines are kept.
      lines.back().pieces.push_back({std::move(text), &r, x, w});
      x += w;
    }
  }
  return lines;
}

void RichText::draw(CanvasLayer& layer) const {
  const float lh = line_height();
  const float width = size().x;
  float bottom = size().y;
  auto regular = face(false), bold = face(true);
  if (!regular) return;
  // From the newest paragraph up, until the view's top.
  for (std::size_t at = paragraphs_.size(); at-- > 0 && bottom > 0;) {
    Laid& laid = laid_[at];
    if (laid.width != width || laid.regular != regular || laid.bold != bold) {
      laid.lines = lay(paragraphs_[at], width);
      laid.width = width;
      laid.regular = regular;
      laid.bold = bold;
    }
    const auto& lines = laid.lines;
    float top = bottom - lh * static_cast<float>(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      float y = top + lh * static_cast<float>(i);
      // A paragraph cut by the view's top still draws the lines that reach below it.
      if (y + lh <= 0) continue;
      for (const auto& piece : lines[i].pieces) {
        const auto& f = piece.run->bold ? bold : regular;
        TextPaint paint_of = paint;
        paint_of.color = piece.run->colour;
        // The paint's alpha fades the whole view: a run at 0.5 under a paint at 0.5 draws at 0.25.
        paint_of.color.a *= paint.color.a;
        layer.add_text({piece.x, y}, piece.text, paint_of);
        if (piece.run->underline)
          layer.add_rect({piece.x, y + f->ascent() + 1, piece.width, 1}, paint_of.color);
        if (piece.run->strike)
          layer.add_rect({piece.x, y + f->ascent() * 0.6f, piece.width, 1}, paint_of.color);
      }
    }
    bottom = top;
  }
}

}  // namespace kiv
