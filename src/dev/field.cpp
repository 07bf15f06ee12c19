/*
 * Dresses a one-line text field in the developer look and counts its gains and losses of focus.
 * Key presses are looked at here before the base class sees them.
 */
#include "dev/field.h"

#include <algorithm>
#include <memory>

namespace kiv {

namespace {

constexpr int ESCAPE = 27, UP = (1 << 30) | 82, DOWN = (1 << 30) | 81;

}  // namespace

Field::Field(std::string hint) : TextField("DevField") {
  placeholder = std::move(hint);
  auto_translate = false;
  face_override = DevType::font;
  // The wells differ in nothing but the border, so its colour alone marks the focus.
  auto well = [](Color border) { return std::make_shared<StyleBox>(DevType::flat(DevType::FIELD, border)); };
  style_overrides["normal"] = well(DevType::LINE);
  style_overrides["read_only"] = well(DevType::LINE);
  style_overrides["focus"] = well(DevType::BLUE);
  color_overrides["font_color"] = DevType::TEXT;
  color_overrides["placeholder_color"] = DevType::FAINT;
  color_overrides["caret_color"] = DevType::TEXT;
}

Field::~Field() {
  // Freed while focused: the count must not keep it.
  if (has_focus()) DevType::typing = std::max(DevType::typing - 1, 0);
}

Vec2 Field::content_min_size() const {
  // May shrink to one character, never below a row and its border.
  return {DevType::cw + 6, DevType::ROW + 3};
}

void Field::exit_tree() {
  if (has_focus()) release_focus();
}

void Field::focus_changed(bool on) {
  if (on) {
    ++DevType::typing;
    return;
  }
  // Clamped so that an unmatched loss cannot take the count below zero. It drops before `left_`
  // fires, so listeners already read the new value.
  DevType::typing = std::max(DevType::typing - 1, 0);
  left_.emit();
}

bool Field::gui_input(const UiEvent& e, Vec2 local) {
  if (e.kind == UiEvent::Kind::key && e.pressed && has_focus()) {
    if (e.key == ESCAPE) {
      release_focus();
      return true;
    }
    if (e.key == UP || e.key == DOWN) {
      up_down.emit(e.key == UP ? -1 : 1);
      return true;
    }
  }
  // Key releases, and keys that arrive without the focus, still go to the base field.
  return TextField::gui_input(e, local);
}

}  // namespace kiv
