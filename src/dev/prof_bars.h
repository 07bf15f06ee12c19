#pragma once
// The MicroProfiler's bar chart of the last 600 frame times: the newest at the right edge, the
// scale eased towards the longest frame, frames over the limit red and, while paused, those in
// the timeline's window green, and the limit as a line. Pressing or dragging over it pauses and
// shows the frame under the pointer. Main thread only.
#include "dev/dev_type.h"
#include "platform/control.h"

namespace kiv {

class Prof;

class ProfBars : public Control, public DevType {
 public:
  static constexpr float LEAST_H = 56;
  static constexpr Color IN_WINDOW{0.4f, 0.85f, 0.45f, 1};
  static constexpr Color OVER_LIMIT{0.9f, 0.32f, 0.3f, 1};
  static constexpr Color USUAL{0.45f, 0.52f, 0.62f, 1};

  explicit ProfBars(Prof& prof);

  // Eases the scale a step towards the longest held frame.
  void redraw();

  Vec2 content_min_size() const override { return {80, LEAST_H}; }
  void draw(CanvasLayer& layer) const override;
  bool gui_input(const UiEvent& event, Vec2 local) override;

 private:
  void pick(float x);

  Prof& p_;
  bool dragging_ = false;
};

}  // namespace kiv
