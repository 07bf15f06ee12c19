/*
 * Moves its children by the negated scroll offset and keeps the bar in step with it. Layout, the
 * wheel, the bar and focus following all end in set_scroll, which clamps to reach(), places the
 * children and then calls sync_bar. Reach and the bar's range come from the first placed child
 * alone.
 */
#include "platform/scroll_container.h"

#include <algorithm>

namespace kiv {

ScrollContainer::ScrollContainer(std::string name) : Container(std::move(name)) {
  clip = true;
  bar = add<ScrollBar>(true, "Bar");
  bar->internal = true;
  bar->set_visible(false);
  bar->scrolled.connect([this](float v) { set_scroll({scroll_.x, v}); }, lifetime());
}

void ScrollContainer::sync_bar() {
  auto kids = placed();
  float whole = kids.empty() ? 0 : kids.front()->size().y;
  bar->max_value = whole;
  bar->page = size().y;
  // Silent, because an emit would re-enter set_scroll, which is the caller here.
  bar->set_value(scroll_.y, false);
  bar->set_visible(reach().y > 0);
  float w = bar->min_size().x;
  bar->set_rect({size().x - w, 0, w, size().y});
  // Drawn and hit over the child.
  if (child_count() > 0 && children().back().get() != bar) move_child(bar, child_count() - 1);
}

Vec2 ScrollContainer::content_min_size() const {
  Vec2 m;
  for (Control* c : placed()) {
    Vec2 k = c->min_size();
    // Only across a direction that does not scroll must the window be as big as the child.
    m = {horizontal ? 0 : std::max(m.x, k.x), 0};
  }
  return m;
}

Vec2 ScrollContainer::reach() const {
  auto kids = placed();
  if (kids.empty()) return {};
  Vec2 s = kids.front()->size();
  return {std::max(s.x - size().x, 0.0f), std::max(s.y - size().y, 0.0f)};
}

void ScrollContainer::set_scroll(Vec2 s) {
  Vec2 r = reach();
  scroll_ = {std::clamp(s.x, 0.0f, r.x), std::clamp(s.y, 0.0f, r.y)};
  for (Control* c : placed()) c->set_position(-scroll_);
  sync_bar();
}

void ScrollContainer::layout() {
  for (Control* c : placed()) {
    Vec2 m = c->min_size();
    fit_child(c, {-scroll_, {horizontal ? std::max(m.x, size().x) : size().x, std::max(m.y, size().y)}});
  }
  // Clamps the old offset again, since the sizes may have changed since it was set.
  set_scroll(scroll_);
  if (follow_focus) follow();
}

void ScrollContainer::follow() {
  const Control* f = Control::focused();
  // One scroll per change of focus; otherwise each layout would undo the user's own scrolling away
  // from the focused control.
  if (f == followed_) return;
  followed_ = f;
  bool inside = false;
  for (const Node* n = f; n && !inside; n = n->parent()) inside = n != f && n == this;
  if (!inside || f == bar) return;
  // The focused control's place in this window's coordinates.
  const Rect2 window = global_rect(), at = f->global_rect();
  Vec2 s = scroll_;
  const float top = at.y - window.y, bottom = top + at.h;
  if (top < 0) s.y += top;
  else if (bottom > window.h) s.y += std::min(bottom - window.h, top);
  if (horizontal) {
    const float left = at.x - window.x, right = left + at.w;
    if (left < 0) s.x += left;
    else if (right > window.w) s.x += std::min(right - window.w, left);
  }
  set_scroll(s);
}

bool ScrollContainer::gui_input(const UiEvent& event, Vec2) {
  if (event.kind != UiEvent::Kind::wheel) return false;
  const UiEvent* wheel = &event;
  Vec2 before = scroll_;
  set_scroll(scroll_ + Vec2{horizontal ? wheel->delta.x * step : 0, -wheel->delta.y * step});
  // While there is overhang downward the wheel is consumed even at either end, where nothing
  // moves.
  return !(before == scroll_) || reach().y > 0;
}

}  // namespace kiv
