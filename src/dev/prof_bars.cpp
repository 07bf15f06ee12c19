/*
 * Draws the recent frame times as bars and turns a press or drag on them into a choice of frame.
 * redraw moves the shared scale `full` by one easing step and draw reads it, so the chart settles
 * over repeated calls. Pointer events go through pick, which pauses the recording and moves the
 * timeline's window to the chosen frame.
 */
#include "dev/prof_bars.h"

#include <algorithm>
#include <cmath>

#include "dev/prof.h"
#include "dev/prof_scale.h"
#include "platform/canvas_layer.h"

namespace kiv {

ProfBars::ProfBars(Prof& prof) : Control("ProfBars"), p_(prof) {
  clip = true;
  expand_h = true;
  mouse_filter = MouseFilter::stop;
}

void ProfBars::redraw() {
  std::int64_t longest = 0;
  for (const auto& f : p_.frames) longest = std::max(longest, f.second);
  if (!p_.frames.empty()) p_.full = ProfScale::ease(p_.full, double(longest) / 1000, p_.limit);
}

void ProfBars::draw(CanvasLayer& layer) const {
  const Vec2 s = size();
  layer.add_rect({{}, s}, FIELD);
  const auto& frames = p_.frames;
  if (frames.empty() || s.x <= 0) return;
  layer.push_clip({{}, s});
  const float w = s.x / float(ProfScale::SLOTS);
  const float bw = std::max(w > 3 ? w - 1 : w, 1.0f);
  const double full = std::max(p_.full, 1e-3);
  const std::size_t c = frames.size();
  const std::size_t from = c > std::size_t(ProfScale::SLOTS) ? c - std::size_t(ProfScale::SLOTS) : 0;
  for (std::size_t i = from; i < c; ++i) {
    const auto [start, d] = frames[i];
    // Positions count back from the newest frame, which is centred half a slot from the right
    // edge, so a short list leaves the left side empty.
    const float x = s.x - (float(c - i) - 0.5f) * w;
    const float tall = std::min(float(double(d) / 1000 * s.y / full), s.y);
    const bool in = p_.held && double(start + d) >= p_.left_ && double(start) <= p_.right_;
    const Color colour = in ? IN_WINDOW : double(d) > p_.limit * 1000 ? OVER_LIMIT : USUAL;
    layer.add_rect({x - w / 2, s.y - tall, bw, tall}, colour);
  }
  // With height 60, limit 33.4 and scale 50 the line lies at about 19.9. A limit above the scale
  // gives a negative value and no line.
  const float line = s.y - float(p_.limit * s.y / full);
  if (line >= 0) {
    layer.add_rect({0, line, s.x, 1}, {1, 1, 1, 0.3f});
    put(layer, 4, std::max(line - 14, 0.0f), num(p_.limit) + " ms", DIM);
  }
  layer.pop_clip();
}

void ProfBars::pick(float x) {
  if (p_.frames.empty()) return;
  // Pausing first keeps the frames in place while the pointer is dragged over them.
  p_.hold(true);
  if (p_.frames.empty()) return;
  const int i = ProfScale::pick(x, size().x, int(p_.frames.size()));
  const auto [start, d] = p_.frames[std::size_t(i)];
  p_.show_(double(start), double(start + d));
}

bool ProfBars::gui_input(const UiEvent& e, Vec2 local) {
  using Kind = UiEvent::Kind;
  if (e.kind == Kind::press && e.button == 1) {
    dragging_ = true;
    pick(local.x);
    return true;
  }
  if (e.kind == Kind::release && e.button == 1) {
    dragging_ = false;
    return true;
  }
  if (e.kind == Kind::motion && dragging_) {
    pick(local.x);
    return true;
  }
  return e.pointer() && e.kind != Kind::wheel;
}

}  // namespace kiv
