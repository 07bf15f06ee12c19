#pragma once
// A developer text field: one line in the developer font, a placeholder, and the focus count
// `DevType::typing` kept equal to the number of developer fields that hold the keyboard focus
// (the host reads it to keep keys from the game). Escape lets the focus go; Up and Down are
// handed to the panel as `up_down`. Main thread only.
#include <string>

#include "dev/dev_type.h"
#include "platform/signal.h"
#include "platform/text_field.h"

namespace kiv {

class Field : public TextField {
 public:
  explicit Field(std::string hint = "");
  ~Field() override;

  Signal<int> up_down;  // −1 for Up, +1 for Down
  Signal<> left_;       // the focus has left the field

  Vec2 content_min_size() const override;
  bool gui_input(const UiEvent& event, Vec2 local) override;
  void exit_tree() override;

 protected:
  void focus_changed(bool on) override;
};

}  // namespace kiv
