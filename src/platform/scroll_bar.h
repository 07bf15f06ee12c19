#pragma once
// A scroll bar, vertical or horizontal: a track ("scroll", "scroll_focus" while focused) and a
// grabber ("grabber", "grabber_highlight" under the pointer, "grabber_pressed" while dragged)
// whose length is the page's share of the whole. `value` is the offset of the page's start,
// 0 … max_value − page. Dragging the grabber moves it; a press on the track beside the grabber
// moves it a page toward the press.
#include "platform/control.h"

namespace kiv {

class ScrollBar : public Control {
 public:
  explicit ScrollBar(bool vertical = true, std::string name = {});
  std::string kind() const override { return vertical_ ? "VScrollBar" : "HScrollBar"; }
  bool vertical() const { return vertical_; }

  float max_value = 0;  // the length of the whole
  float page = 0;       // the length shown at once
  float value() const { return value_; }
  // Clamped to [0, max(max_value − page, 0)]; emits `scrolled` when it changes and `notify`.
  void set_value(float v, bool notify = true);
  // The grabber's rectangle in own coordinates (at least `min_grabber` long).
  Rect2 grabber() const;
  static constexpr float min_grabber = 16;

  Vec2 content_min_size() const override;
  void draw(CanvasLayer& layer) const override;
  bool gui_input(const UiEvent& event, Vec2 local) override;

  Signal<float> scrolled;

 private:
  float along(Vec2 p) const { return vertical_ ? p.y : p.x; }
  float length() const { return along(size()); }

  bool vertical_;
  float value_ = 0;
  bool dragging_ = false;
  float grip_ = 0;  // where along the grabber it was taken
};

}  // namespace kiv
