#pragma once
// A push button or a toggle, with text and an optional icon before it. It draws the style box
// of its state ("normal", "hover", "pressed", "hover_pressed", "disabled") and, while focused,
// "focus" over it; text and icon take the colour items of the state ("font_color",
// "font_hover_color", "font_pressed_color", "font_hover_pressed_color", "font_focus_color",
// "font_disabled_color", and "icon_normal_color" … likewise). A click is a press and release
// of the left button (or a touch) inside it; the "accept" action (UiActions) clicks a focused
// button.
#include <memory>
#include <string>

#include "platform/button_group.h"
#include "platform/control.h"
#include "platform/texture.h"

namespace kiv {

class Button : public Control {
 public:
  explicit Button(std::string text = {}, std::string name = {});
  ~Button() override;
  std::string kind() const override { return "Button"; }

  std::string text;
  Texture icon;
  bool disabled = false;
  bool toggle_mode = false;
  bool flat = false;  // no style boxes
  // Icon and text start `inset` pixels from the left edge instead of standing in the middle.
  bool left_aligned = false;
  float inset = 8;

  bool pressed() const { return on_; }
  // Sets the toggle state; emits `toggled` only when `notify` and the state changes.
  void set_pressed(bool on, bool notify = true);
  void set_group(std::shared_ptr<ButtonGroup> group);
  const std::shared_ptr<ButtonGroup>& group() const { return group_; }

  // The state whose items are drawn: "disabled", "pressed", "hover_pressed", "hover" or "normal".
  std::string state() const;
  // Acts as if clicked.
  void click();

  Vec2 content_min_size() const override;
  void draw(CanvasLayer& layer) const override;
  bool gui_input(const UiEvent& event, Vec2 local) override;

  Signal<> clicked;
  Signal<bool> toggled;

 protected:
  // The text colour item for a state ("normal" → "font_color").
  static std::string text_item(const std::string& state);
  static std::string icon_item(const std::string& state);

 private:
  bool on_ = false;
  bool down_ = false;
  std::shared_ptr<ButtonGroup> group_;
};

}  // namespace kiv
