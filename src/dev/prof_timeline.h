#pragma once
// The MicroProfiler's timeline: a ruler, then one row per shown lane with its spans stacked by
// depth inside the panel's window, the frames behind them (over-long ones banded), a hover text
// for the span under the pointer; drag pans and scrolls, the wheel zooms (Shift: scrolls), a
// right click shows the span under the pointer.
//
// The picture is worked out by `redraw` (only chunks overlapping the window are visited, found
// by binary search, and spans under half a pixel past the last box at their depth are skipped)
// and kept until the next one, so a paused picture stays still and costs nothing to draw.
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "dev/dev_type.h"
#include "platform/control.h"

namespace kiv {

class Prof;

class ProfTimeline : public Control, public DevType {
 public:
  static constexpr float LINE_H = 14;  // a depth's row
  static constexpr float RULER = 15;
  static constexpr int DEEPEST = 62;

  // One drawing item: a filled rectangle, or (with a text) a text at its corner cut to its width.
  struct Item {
    Rect2 r;
    Color colour;
    std::string text;
  };
  // A span's box as drawn.
  struct Box {
    std::string lane, name;
    float a = 0, b = 0, y = 0;
    int depth = 0;
    Color colour;
  };
  struct Scene {
    std::vector<Item> items;
    std::vector<Box> boxes;
    std::size_t visited = 0;  // records looked at
  };

  explicit ProfTimeline(Prof& prof);

  // Works the picture out again from the panel's state; sets its hover and `deep`.
  void redraw();
  const Scene& scene() const { return scene_; }

  Vec2 content_min_size() const override { return {80, 3 * LINE_H}; }
  void layout() override;
  void draw(CanvasLayer& layer) const override;
  bool gui_input(const UiEvent& event, Vec2 local) override;

 private:
  void ruler(float w);
  void tooltip(float w, float h);
  void text(float x, float y, std::string t, Color c, float width);

  Prof& p_;
  Scene scene_;
  bool dragging_ = false;
  Vec2 last_;
  Vec2 laid_{-1, -1};
};

}  // namespace kiv
