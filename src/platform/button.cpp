/*
 * Turns pointer and accept input into clicks, keeps the toggle state, and draws the look that
 * state selects. Input reaches `click`, which may change the toggle through `set_pressed` and then
 * emits `clicked`. For a grouped button `set_pressed` also has the group release the other
 * members. `down_` is the press in progress and `on_` the lasting toggle; `state` merges both for
 * drawing.
 */
#include "platform/button.h"

#include <algorithm>

#include "platform/text_layout.h"
#include "platform/ui_actions.h"

namespace kiv {

void ButtonGroup::add(Button* b) {
  if (std::find(members_.begin(), members_.end(), b) == members_.end()) members_.push_back(b);
}
void ButtonGroup::remove(Button* b) { std::erase(members_, b); }
Button* ButtonGroup::pressed() const {
  for (Button* b : members_)
    if (b->pressed()) return b;
  return nullptr;
}
void ButtonGroup::chose(Button* chosen) {
  // The calls back into `set_pressed` pass false, which never reaches `chose` again, so the
  // recursion ends there.
  for (Button* b : members_)
    if (b != chosen && b->pressed()) b->set_pressed(false);
}

Button::Button(std::string t, std::string name) : Control(std::move(name)), text(std::move(t)) {
  focusable = true;
}

Button::~Button() {
  // The group holds plain pointers and may outlive this button through its other owners, so the
  // button must take itself out.
  if (group_) group_->remove(this);
}

void Button::set_group(std::shared_ptr<ButtonGroup> g) {
  if (group_) group_->remove(this);
  group_ = std::move(g);
  if (group_) {
    group_->add(this);
    toggle_mode = true;
  }
}

void Button::set_pressed(bool on, bool notify) {
  if (on == on_) return;
  // Stored before the group and listeners are told, so both already see the new state.
  on_ = on;
  if (on_ && group_) group_->chose(this);
  if (notify) toggled.emit(on_);
}

std::string Button::state() const {
  if (disabled) return "disabled";
  bool shown_down = down_ || on_;
  if (shown_down) return hovered() ? "hover_pressed" : "pressed";
  return hovered() ? "hover" : "normal";
}

std::string Button::text_item(const std::string& s) {
  return s == "normal" ? "font_color" : "font_" + s + "_color";
}
std::string Button::icon_item(const std::string& s) { return "icon_" + s + "_color"; }

void Button::click() {
  if (disabled) return;
  if (toggle_mode) {
    // A pressed member of a group stays pressed: the group always has one choice.
    if (!(group_ && on_)) set_pressed(!on_);
  }
  // Comes after any `toggled`, and also when a group's pressed member is clicked again and nothing
  // toggles.
  clicked.emit();
}

Vec2 Button::content_min_size() const {
  Vec2 inner;
  if (!text.empty()) inner = TextLayout::measure(font(), tr(text));
  if (icon) {
    float gap = text.empty() ? 0 : static_cast<float>(get_constant("h_separation", 4));
    // A 60x16 text with a 20x20 icon and a gap of 4 needs 84x20.
    inner = {inner.x + icon.size.x + gap, std::max(inner.y, icon.size.y)};
  }
  // The margins come from "normal" whatever the current state, so hovering or pressing does not
  // change the minimum size.
  auto box = flat ? nullptr : get_style("normal");
  StyleBox::Sides m = box ? box->margin : StyleBox::Sides{};
  return {inner.x + m.left + m.right, inner.y + m.top + m.bottom};
}

void Button::draw(CanvasLayer& layer) const {
  std::string s = state();
  Rect2 all{{}, size()};
  if (!flat) {
    if (auto box = get_style(s)) layer.add_box(all, *box);
  }
  Color tc = get_color(text_item(s), get_color("font_color"));
  // The focus colour replaces only the normal one; hover, pressed and disabled colours win over
  // it.
  if (has_focus() && s == "normal") tc = get_color("font_focus_color", tc);
  Color ic = get_color(icon_item(s), get_color("icon_normal_color", tc));
  std::string shown = tr(text);
  Vec2 text_size = text.empty() ? Vec2{} : TextLayout::measure(font(), shown);
  float gap = (icon && !text.empty()) ? static_cast<float>(get_constant("h_separation", 4)) : 0;
  float w = text_size.x + (icon ? icon.size.x : 0) + gap;
  float x = left_aligned ? inset : (size().x - w) / 2;
  if (icon) {
    layer.add_texture({{x, (size().y - icon.size.y) / 2}, icon.size}, icon.image, {}, ic);
    x += icon.size.x + gap;
  }
  if (!text.empty()) {
    TextPaint p;
    p.color = tc;
    layer.add_text({x, (size().y - text_size.y) / 2}, TextLayout::make(font(), shown), p);
  }
  if (has_focus()) {
    if (auto ring = get_style("focus")) layer.add_box(all, *ring);
  }
}

bool Button::gui_input(const UiEvent& e, Vec2 local) {
  if (disabled) return false;
  bool inside = Rect2{{}, size()}.contains(local);
  bool primary = e.device == UiEvent::Device::touch || e.button == 1;
  if (e.kind == UiEvent::Kind::press && primary) {
    down_ = true;
    if (focusable && e.device == UiEvent::Device::mouse) grab_focus();
    return true;
  }
  if (e.kind == UiEvent::Kind::release && primary) {
    // The press is cleared before `click`, so listeners do not see the button held down. A release
    // outside cancels the click but is still consumed if the press began here.
    bool was = down_;
    down_ = false;
    if (was && inside) click();
    return was;
  }
  if (has_focus() && UiActions::accept(e)) {
    click();
    return true;
  }
  return false;
}

}  // namespace kiv
