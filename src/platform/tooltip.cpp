/*
 * Times how long the pointer rests on a control and places the panel beside it. update() settles
 * visibility, text and rectangle, and draw() paints the text it left behind.
 */
#include "platform/tooltip.h"

#include <algorithm>

#include "platform/text_layout.h"

namespace kiv {

Tooltip::Tooltip() : Control("Tooltip") {
  mouse_filter = MouseFilter::ignore;
  set_visible(false);
}

void Tooltip::update(const Control* hovered, Vec2 pointer, Vec2 screen, double dt) {
  if (hovered != over_) {
    over_ = hovered;
    rested_ = 0;
  } else {
    rested_ += dt;
  }
  // By now over_ equals hovered, so the pointer followed is the one passed this frame, not one
  // kept from earlier.
  bool show = over_ && !over_->tooltip.empty() && rested_ >= delay;
  set_visible(show);
  if (!show) return;
  text_ = over_->tr(over_->tooltip);
  int size = 11;
  if (auto* t = active_theme()) size = t->font_size("TooltipLabel", "font_size").value_or(size);
  font_size_override = size;
  auto box = get_style("panel");
  StyleBox::Sides m = box ? box->margin : StyleBox::Sides{};
  Vec2 text_size = TextLayout::measure(font(), text_);
  Vec2 s{text_size.x + m.left + m.right, text_size.y + m.top + m.bottom};
  Vec2 at = pointer + Vec2{12, 18};
  // The inner max keeps the upper bound from dropping below 0, which std::clamp forbids. On an 800
  // wide screen a 100 wide panel wanted at 762 moves to 700.
  at = {std::clamp(at.x, 0.0f, std::max(screen.x - s.x, 0.0f)),
        std::clamp(at.y, 0.0f, std::max(screen.y - s.y, 0.0f))};
  anchors = {0, 0, 0, 0};
  offsets = {at.x, at.y, at.x + s.x, at.y + s.y};
  set_rect({at, s});
}

void Tooltip::draw(CanvasLayer& layer) const {
  auto box = get_style("panel");
  if (box) layer.add_box({{}, size()}, *box);
  StyleBox::Sides m = box ? box->margin : StyleBox::Sides{};
  TextPaint p;
  p.color = {1, 1, 1, 0.96f};
  layer.add_text({m.left, m.top}, TextLayout::make(font(), text_), p);
}

}  // namespace kiv
