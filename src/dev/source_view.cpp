/*
 * Shows source text read-only, with line numbers, colours, a caret and a selection. set_text()
 * keeps the whole text for searching and splits it into lines for drawing; starts_ holds each
 * line's offset and links the two, so offset() and at_offset() can convert between them. Focus is
 * counted in the shared DevType::typing, which must be given back when the view goes away.
 */
#include "dev/source_view.h"

#include <algorithm>
#include <string>

#include "platform/canvas_layer.h"
#include "platform/ui_event.h"

namespace kiv {

namespace {

constexpr int ESCAPE = 27, UP = (1 << 30) | 82, DOWN = (1 << 30) | 81, LEFT = (1 << 30) | 80,
              RIGHT = (1 << 30) | 79, PAGE_UP = (1 << 30) | 75, PAGE_DOWN = (1 << 30) | 78;

// Overwrites a text's bytes before it is let go, so the source does not linger in freed memory.
void wipe(std::string& s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
  s.shrink_to_fit();
}

}  // namespace

SourceView::SourceView() : Control("DevSource") { set_text(""); }

SourceView::~SourceView() {
  // A view destroyed while focused still holds one count of typing, so it is given back here, not
  // below zero.
  if (has_focus()) DevType::typing = std::max(DevType::typing - 1, 0);
  clear();
}

void SourceView::exit_tree() {
  if (has_focus()) release_focus();
}

void SourceView::focus_changed(bool on) {
  // typing is a count, not a flag, so one field losing focus does not cancel another's.
  DevType::typing = on ? DevType::typing + 1 : std::max(DevType::typing - 1, 0);
}

// Leaves one empty line starting at 0 rather than none, so code that clamps to the last line
// always has one to land on.
void SourceView::clear() {
  wipe(text_);
  for (auto& l : lines_) wipe(l);
  lines_.assign(1, std::string());
  lines_.shrink_to_fit();
  starts_.assign(1, 0);
  colours_.assign(1, {});
  caret = {};
  anchor.reset();
  top = left = 0;
}

// "a\r\nb" gives the lines "a" and "b" with starts 0 and 3. The carriage return leaves the line
// but stays in text_, so the starts remain true offsets into it. A trailing newline adds a last
// empty line.
void SourceView::set_text(std::string_view text) {
  clear();
  text_.assign(text);
  lines_.clear();
  starts_.clear();
  std::size_t at = 0;
  for (;;) {
    std::size_t nl = text_.find('\n', at);
    std::string line = text_.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    starts_.push_back(at);
    lines_.push_back(std::move(line));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  colours_ = LuauColours::of(lines_);
}

std::string SourceView::text() const { return text_; }

SourceView::Pos SourceView::end_of(int line) const {
  line = std::clamp(line, 0, int(lines_.size()) - 1);
  return {line, int(lines_[std::size_t(line)].size())};
}

std::size_t SourceView::offset(Pos p) const {
  int line = std::clamp(p.line, 0, int(lines_.size()) - 1);
  int col = std::clamp(p.col, 0, int(lines_[std::size_t(line)].size()));
  return starts_[std::size_t(line)] + std::size_t(col);
}

SourceView::Pos SourceView::at_offset(std::size_t o) const {
  auto it = std::upper_bound(starts_.begin(), starts_.end(), o);
  int line = int(it - starts_.begin()) - 1;
  line = std::max(line, 0);
  int col = int(o - starts_[std::size_t(line)]);
  return {line, std::min(col, int(lines_[std::size_t(line)].size()))};
}

// Wraps round once when nothing is found from the starting point. A match exactly at `from` counts
// in both directions, so a caller that wants the next one must move `from` first.
std::optional<SourceView::Pos> SourceView::search(std::string_view needle, Pos from, bool backwards) const {
  if (needle.empty() || text_.empty()) return std::nullopt;
  std::size_t o = offset(from);
  std::size_t hit = std::string::npos;
  if (!backwards) {
    hit = text_.find(needle, o);
    if (hit == std::string::npos) hit = text_.find(needle);
  } else {
    hit = text_.rfind(needle, o);
    if (hit == std::string::npos) hit = text_.rfind(needle);
  }
  if (hit == std::string::npos) return std::nullopt;
  return at_offset(hit);
}

int SourceView::rows() const { return std::max(1, int(size().y / ROW)); }

void SourceView::select(Pos from, Pos to) {
  anchor = from;
  caret = to;
  top = std::max(0, caret.line - rows() / 2);
  int cols = std::max(1, int((size().x - gutter()) / cw) - 1);
  if (caret.col < left || caret.col > left + cols) left = std::max(0, caret.col - cols / 2);
}

// Widens with the number of digits in the line count, so text and clicks must both be measured
// from it.
float SourceView::gutter() const {
  int digits = int(std::to_string(lines_.size()).size());
  return float(digits) * cw + 3 * PAD;
}

void SourceView::draw(CanvasLayer& layer) const {
  const Vec2 sz = size();
  layer.add_rect({0, 0, sz.x, sz.y}, FIELD);
  const float g = gutter();
  layer.add_rect({0, 0, g - PAD, sz.y}, HEAD);
  layer.push_clip(global_rect());
  const int n = int(lines_.size());
  // One row more than fits whole, for the part of a row at the bottom edge.
  const int shown = rows() + 1;
  Pos s0 = selection_start(), s1 = has_selection() ? std::max(*anchor, caret) : caret;
  for (int r = 0; r < shown && top + r < n; ++r) {
    const int l = top + r;
    const float y = float(r) * ROW;
    std::string number = std::to_string(l + 1);
    put(layer, g - 2 * PAD - wide(number), y, number, DIM);
    const std::string& line = lines_[std::size_t(l)];
    auto x_of = [&](int col) { return g + float(col - left) * cw; };
    if (has_selection() && l >= s0.line && l <= s1.line) {
      int a = l == s0.line ? s0.col : 0;
      // A selection that goes on to the next line covers one extra column, so the line end shows
      // and empty lines are visibly selected.
      int b = l == s1.line ? s1.col : int(line.size()) + 1;
      float xa = std::max(g, x_of(a)), xb = x_of(b);
      if (xb > xa) layer.add_rect({xa, y, xb - xa, ROW}, SEL);
    }
    // Uncoloured runs in the text colour, coloured runs in theirs.
    int col = 0;
    auto run = [&](int from, int to, Color c) {
      // Cuts off the columns scrolled out to the left, which would otherwise be drawn over the
      // line numbers.
      from = std::max(from, left);
      if (to <= from) return;
      put(layer, x_of(from), y, std::string_view(line).substr(std::size_t(from), std::size_t(to - from)), c);
    };
    // Relies on the spans being in ascending order: col marks how far the line has been drawn.
    for (const auto& span : colours_[std::size_t(l)]) {
      run(col, span.from, TEXT);
      run(span.from, span.to, span.colour);
      col = span.to;
    }
    run(col, int(line.size()), TEXT);
    if (has_focus() && l == caret.line) layer.add_rect({x_of(caret.col), y, 1, ROW}, TEXT);
  }
  layer.pop_clip();
}

bool SourceView::gui_input(const UiEvent& e, Vec2 local) {
  const int n = int(lines_.size());
  if (e.kind == UiEvent::Kind::wheel) {
    // Scrolling stops with the last line at the top of the view.
    top = std::clamp(top - int(e.delta.y * 3), 0, std::max(0, n - 1));
    return true;
  }
  if (e.kind == UiEvent::Kind::press && e.button == 1) {
    grab_focus();
    int line = std::clamp(top + int(local.y / ROW), 0, n - 1);
    // Adding a half rounds to the nearest gap between characters: a click 1.6 characters in lands
    // at column 2.
    int col = std::max(0, left + int((local.x - gutter()) / cw + 0.5f));
    caret = {line, std::min(col, int(lines_[std::size_t(line)].size()))};
    anchor.reset();
    return true;
  }
  if (e.kind == UiEvent::Kind::key && e.pressed && has_focus()) {
    // Moves the caret within the text, drops the selection and scrolls up or down just far enough
    // to show it. The column is clamped to the line, so LEFT at column 0 stays there instead of
    // going to the line above.
    auto move_to = [&](int line, int col) {
      line = std::clamp(line, 0, n - 1);
      caret = {line, std::clamp(col, 0, int(lines_[std::size_t(line)].size()))};
      anchor.reset();
      if (caret.line < top) top = caret.line;
      if (caret.line >= top + rows()) top = caret.line - rows() + 1;
    };
    switch (e.key) {
      case ESCAPE:
        release_focus();
        return true;
      case UP:
        move_to(caret.line - 1, caret.col);
        return true;
      case DOWN:
        move_to(caret.line + 1, caret.col);
        return true;
      case LEFT:
        move_to(caret.line, caret.col - 1);
        return true;
      case RIGHT:
        move_to(caret.line, caret.col + 1);
        return true;
      case PAGE_UP:
        move_to(caret.line - rows(), caret.col);
        return true;
      case PAGE_DOWN:
        move_to(caret.line + rows(), caret.col);
        return true;
      default:
        return true;  // a read-only view takes the keys it holds, so none reach the game
    }
  }
  return false;
}

}  // namespace kiv
