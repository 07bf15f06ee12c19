/*
 * Draws a scrolling list with a title row, columns and a scroll bar, and turns pointer input into
 * scrolling, sorting and row picks. The row count comes from set_count, and draw asks the row
 * callback for the indexes from top to one past those that fit. Column positions come from lanes,
 * used by both draw and the title-row click, so what is painted and what is hit agree. These
 * methods clamp top between 0 and last(), which depends on count and height, so layout runs
 * set_count again when the height changes.
 */
#include "dev/table.h"

#include <algorithm>
#include <cmath>

#include "platform/canvas_layer.h"
#include "platform/input.h"

namespace kiv {

namespace {

constexpr float BAR_W = 5, BAR_FROM_RIGHT = 6, BAR_LEAST = 14, BAR_GRAB = 8;
// A flexible column hides right-aligned ones when it would get fewer characters than this.
constexpr float FLEX_LEAST = 23;

}  // namespace

Table::Table(std::vector<Col> c, Row r) : Control("DevTable"), cols(std::move(c)), row(std::move(r)) {
  clip = true;
  expand_h = expand_v = true;
  mouse_filter = MouseFilter::stop;
}

Vec2 Table::content_min_size() const { return {40, 2 * ROW}; }

void Table::layout() {
  // A new height changes how many rows fit: the count is applied again.
  if (size().y != laid_h_) {
    laid_h_ = size().y;
    set_count(count_);
  }
}

void Table::set_count(int n) {
  // The count is stored before last() is called, since last() reads it. With 100 rows and 20 that
  // fit, last() is 80, and a top of 95 left from a longer list drops to 80.
  count_ = std::max(n, 0);
  if (follow) top = last();
  top = std::clamp(top, 0, last());
}

int Table::fits() const { return std::max(static_cast<int>(std::floor((size().y - head_h()) / ROW)), 1); }

int Table::last() const { return std::max(count_ - fits(), 0); }

void Table::show_row(int i) {
  // A row already fully in view moves nothing. Otherwise it lands a third of the way down: with 30
  // rows fitting in a long list, row 50 gives a top of 40.
  if (i >= top && i <= top + fits() - 1) return;
  top = std::clamp(i - fits() / 3, 0, last());
}

int Table::at(float y) const {
  if (y < head_h()) return -1;
  const int i = top + static_cast<int>(std::floor((y - head_h()) / ROW));
  return i >= 0 && i < count_ ? i : -1;
}

void Table::scroll(int d) { top = std::clamp(top + d, 0, last()); }

std::vector<std::pair<float, float>> Table::lanes() const {
  float rest = size().x - PAD - 8;
  int flexible = 0;
  for (const Col& c : cols) {
    if (c.chars > 0)
      rest -= float(c.chars + 1) * cw;
    else
      ++flexible;
  }
  std::vector<bool> hidden(cols.size(), false);
  if (flexible > 0)
    for (std::size_t i = cols.size(); i-- > 1;) {
      // Goes from the last column back to the second, so the first is never hidden, nor is the
      // sorted one. With one flexible column, a rest of 20 characters is under 23, so hiding an
      // 8-character column gives back 9 and makes 29, and hiding stops.
      const Col& c = cols[i];
      if (rest < float(flexible) * FLEX_LEAST * cw && c.right && int(i) != sort && c.chars > 0) {
        hidden[i] = true;
        rest += float(c.chars + 1) * cw;
      }
    }
  std::vector<std::pair<float, float>> out;
  float x = PAD;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (hidden[i]) {
      out.emplace_back(x, 0);
      continue;
    }
    const float w =
        cols[i].chars > 0 ? float(cols[i].chars) * cw : std::max(rest / float(flexible) - cw, 4 * cw);
    out.emplace_back(x, w);
    x += w + cw;
  }
  return out;
}

void Table::draw(CanvasLayer& layer) const {
  const Vec2 s = size();
  const auto lane = lanes();
  auto text_in = [&](std::size_t c, float y, const std::string& text, Color colour) {
    const auto [x, w] = lane[c];
    if (w <= 0) return;
    const std::string shown = cols[c].tail_cut ? tail(text, w) : cut(text, w);
    put(layer, cols[c].right ? x + w - wide(shown) : x, y, shown, colour);
  };
  if (head) {
    layer.add_rect({0, 0, s.x, ROW}, HEAD);
    for (std::size_t c = 0; c < cols.size(); ++c) {
      std::string title = cols[c].title;
      if (int(c) == sort) title += down ? " v" : " ^";
      text_in(c, 0, title, DIM);
    }
  }
  const float y0 = head_h();
  if (count_ == 0 && !empty.empty()) put(layer, PAD, y0, cut(empty, s.x - 8), DIM);
  // One partly visible row more than fit.
  for (int i = top; i < count_ && i <= top + fits(); ++i) {
    const float y = y0 + float(i - top) * ROW;
    if (i == sel)
      layer.add_rect({0, y, s.x, ROW}, SEL);
    else if (i % 2 == 1)
      layer.add_rect({0, y, s.x, ROW}, ODD);
    if (row) {
      const std::vector<Cell> cells = row(i);
      for (std::size_t c = 0; c < cells.size() && c < cols.size(); ++c)
        text_in(c, y, cells[c].text, cells[c].colour.value_or(TEXT));
    }
    if (icon) icon(layer, i, y);
  }
  if (count_ > fits()) {
    const float list = s.y - y0;
    // With 20 of 100 rows fitting in a list 400 high, the bar is 80 long, and a top of 40 out of
    // 80 puts it 160 down.
    const float length = std::max(list * float(fits()) / float(count_), BAR_LEAST);
    const float offset = (list - length) * float(top) / float(std::max(last(), 1));
    layer.add_rect({s.x - BAR_FROM_RIGHT - BAR_W, y0 + offset, BAR_W, length}, {1, 1, 1, 0.28f});
  }
}

bool Table::gui_input(const UiEvent& e, Vec2 local) {
  const Vec2 s = size();
  if (e.kind == UiEvent::Kind::motion) {
    if (!dragging_) return false;
    // Left on, follow would throw top back to the end at the next set_count.
    follow = false;
    const float along = (local.y - ROW) / std::max(s.y - 2 * ROW, 1.0f);
    top = std::clamp(static_cast<int>(std::floor(along * float(last()))), 0, last());
    return true;
  }
  if (e.kind == UiEvent::Kind::release) {
    if (e.button == 1 && dragging_) {
      dragging_ = false;
      return true;
    }
    return false;
  }
  if (e.kind == UiEvent::Kind::wheel) {
    // Away from the user is up. At either end the wheel is left to an enclosing scroll area.
    const bool up = e.delta.y > 0;
    if (e.delta.y == 0 || (up && top == 0) || (!up && top >= last())) return false;
    const int rows = (e.modifiers & kModCtrl) ? 1 : 3;
    follow = false;
    scroll(up ? -rows : rows);
    return true;
  }
  if (e.kind != UiEvent::Kind::press) return false;
  if ((e.button == 1 || e.button == 3) && local.x >= s.x - BAR_GRAB && count_ > fits()) {
    dragging_ = true;
    return true;
  }
  if (head && local.y < ROW) {
    const auto lane = lanes();
    for (std::size_t c = 0; c < lane.size(); ++c) {
      if (lane[c].second <= 0 || local.x < lane[c].first || local.x >= lane[c].first + lane[c].second + cw)
        continue;
      // A second click on the sorted column flips the direction; a new column starts with down
      // false. Both fields are set before the signal, so a listener reads the new state.
      down = int(c) == sort ? !down : false;
      sort = int(c);
      sorted.emit(sort);
      break;
    }
    return true;
  }
  // sel is not changed here: a listener on picked has to set it if the clicked row is to be
  // highlighted.
  if (const int i = at(local.y); i >= 0) picked.emit(i, local.x, e);
  return true;
}

}  // namespace kiv
