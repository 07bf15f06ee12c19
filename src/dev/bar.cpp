/*
 * Lays labelled items out in wrapping rows, paints them and emits the id of the one pressed.
 * `place` computes one rectangle per item, in item order, and both painting and hit tests use
 * those rectangles by index. They are rebuilt when the items or the width change, and a changed
 * height is reported through `touched`.
 */
#include "dev/bar.h"

#include <algorithm>

#include "platform/canvas_layer.h"

namespace kiv {

namespace {

constexpr float GAP = 2;

Color lighter(Color c, float by) {
  return {c.r + (1 - c.r) * by, c.g + (1 - c.g) * by, c.b + (1 - c.b) * by, c.a};
}

}  // namespace

Bar::Bar() : Control("DevBar") { expand_h = true; }

void Bar::fill(std::vector<Item> items) {
  // Equal items keep their rectangles and the hover.
  if (items == items_) return;
  items_ = std::move(items);
  hover_ = -1;
  place();
}

void Bar::place() {
  spots_.clear();
  const float width = size().x;
  float x = 0, y = 0;
  for (const Item& item : items_) {
    const float w = wide(item.label) + 10;
    // Without `x > 0`, an item wider than the bar would wrap even at the start of a row and leave
    // an empty row above it.
    if (x > 0 && x + w > width) {
      x = 0;
      y += ROW + 2;
    }
    spots_.push_back({x, y, w, ROW + 1});
    x += w + GAP;
  }
  placed_for_ = width;
  const float least = y + ROW + 2;
  if (least != least_) {
    least_ = least;
    touched();
  }
}

Vec2 Bar::content_min_size() const { return {0, least_}; }

void Bar::layout() {
  if (size().x != placed_for_) place();
}

void Bar::draw(CanvasLayer& layer) const {
  for (std::size_t i = 0; i < items_.size() && i < spots_.size(); ++i) {
    const Item& item = items_[i];
    const Color back = item.on ? SEL : int(i) == hover_ && hovered() ? lighter(HEAD, 0.12f) : HEAD;
    layer.add_rect(spots_[i], back);
    const Color ink = item.colour ? *item.colour : item.on ? Color{1, 1, 1, 1} : TEXT;
    put(layer, spots_[i].x + 5, spots_[i].y, item.label, ink);
  }
}

bool Bar::gui_input(const UiEvent& e, Vec2 local) {
  auto under = [&] {
    int found = -1;
    for (std::size_t i = 0; i < spots_.size(); ++i)
      if (spots_[i].contains(local)) found = int(i);
    return found;
  };
  if (e.kind == UiEvent::Kind::motion) {
    hover_ = Rect2{{}, size()}.contains(local) ? under() : -1;
    return false;
  }
  if (e.kind == UiEvent::Kind::press && e.button == 1) {
    const int i = under();
    if (i < 0) return false;
    pressed.emit(items_[std::size_t(i)].id);
    return true;
  }
  return false;
}

}  // namespace kiv
