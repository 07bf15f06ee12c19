#pragma once
// The MicroProfiler's view arithmetic, free of any drawing: the visible window of the timeline
// (microseconds since the recorder's zero) against pixels, its zoom and its limits, the frame
// picked from the bar chart, the ruler's step, the limit button's cycle, duration texts and the
// label colours. Pure functions; the panel and its two views share them.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/color.h"

namespace kiv {

class ProfScale {
 public:
  // The narrowest and widest window, in microseconds.
  static constexpr double LEAST_US = 4, MOST_US = 30'000'000;
  // Frame slots in the bar chart.
  static constexpr int SLOTS = 600;

  struct Window {
    double left = 0, right = 1;
  };

  // a..b with a margin of 2 % of its width each side, and never narrower than 2 microseconds.
  static Window shown(double a, double b);
  // The window zoomed by `factor` about the time under x (of a view `width` pixels wide): the
  // new width is clamped to LEAST_US .. MOST_US and both edges keep their proportion about it.
  static Window zoomed(Window w, double x, double width, double factor);
  // The time under x, and the x of a time.
  static double time_at(Window w, double x, double width);
  static double x_of(Window w, double t, double width);
  // The frame (of `count` held, oldest first) under x of the bar chart, whose newest frame sits
  // at the right edge; clamped to the held frames. −1 when none is held.
  static int pick(double x, double width, int count);
  // The bars' full height eased a fifth of the way towards the longest frame's milliseconds
  // times 1.1, held within limit × 1.3 .. limit × 5.
  static double ease(double full, double longest_ms, double limit);
  // The limit after `limit` in the button's cycle, wrapping; 6.9 for a limit outside it.
  static double next_limit(double limit);
  // The ruler's step in microseconds: a power of ten near a sixth of the window, times the first
  // of 1, 2, 5, 10, 20, 50, 100 that keeps ticks at least `least_px` apart.
  static double ruler_step(Window w, double width, double least_px);
  // Milliseconds of a duration in microseconds: three decimals below 10 ms, one from there on.
  static std::string ms(double us);
  // One colour per label text, from a hash of it: hue, saturation and value in the panel's
  // muted range.
  static Color colour(std::string_view text);
  static std::uint32_t hash(std::string_view text);
  // The colour with its channels moved towards black (`darken`) or white (`lighten`) by `by`.
  static Color darken(Color c, float by);
  static Color lighten(Color c, float by);
  // ASCII lowercase; whether `text` holds `word` (already lowercase) ignoring case.
  static std::string lower(std::string_view text);
  static bool holds(std::string_view text, std::string_view word);
};

}  // namespace kiv
