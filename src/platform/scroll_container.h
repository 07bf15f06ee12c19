#pragma once
// One child shown through a window of this control's size, clipped, and scrolled by the wheel.
// The child keeps at least its minimum size, and fills the window across (and down, when it is
// shorter). Scrolling down is clamped to what the child overhangs. While the child overhangs
// downward a vertical scroll bar shows at the right edge, over the child, and dragging it scrolls.
#include "platform/container.h"
#include "platform/scroll_bar.h"

namespace kiv {

class ScrollContainer : public Container {
 public:
  explicit ScrollContainer(std::string name = {});
  std::string kind() const override { return "ScrollContainer"; }

  bool horizontal = false;  // scrolls across too
  float step = 40;          // pixels per wheel notch
  // When the keyboard focus moves to a control inside, scroll just far enough to show it.
  bool follow_focus = false;

  Vec2 scroll() const { return scroll_; }
  void set_scroll(Vec2 s);
  // How far the child can move: its size less the window's, never negative.
  Vec2 reach() const;

  // Part of this container, not of its layout.
  ScrollBar* bar = nullptr;

  Vec2 content_min_size() const override;
  void layout() override;
  bool gui_input(const UiEvent& event, Vec2 local) override;

 private:
  void sync_bar();
  void follow();
  Vec2 scroll_;
  const Control* followed_ = nullptr;  // the focus last scrolled to (compared, never used)
};

}  // namespace kiv
