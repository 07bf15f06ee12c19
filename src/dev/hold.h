#pragma once
// A key holder: a control that takes the keyboard focus but lets the mouse through. While
// focused it hands every key press and typed text to its owner, counts as a developer field
// holding the keyboard (so the host's hot keys and the game's keys stay off) and frames the
// rectangle its owner names in blue. Main thread only.
#include <functional>

#include "platform/control.h"

namespace kiv {

class Hold : public Control {
 public:
  Hold();
  ~Hold() override;

  // Key presses and typed text while focused; true when taken (every key press is).
  std::function<bool(const UiEvent&)> key;
  // The rectangle to frame while focused, in own coordinates; empty draws nothing.
  std::function<Rect2()> frame;

  void draw(CanvasLayer& layer) const override;
  bool gui_input(const UiEvent& event, Vec2 local) override;
  void exit_tree() override;

 protected:
  void focus_changed(bool on) override;
};

}  // namespace kiv
