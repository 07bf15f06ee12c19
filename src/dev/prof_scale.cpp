/*
 * Maps timeline microseconds to pixels and back, and derives the zoom, frame choice, ruler step,
 * texts and colours from plain arguments. No state is kept: a caller passes in the current window,
 * bar height or limit and stores what comes back. Divisors taken from a width or a window are held
 * above zero, so an empty view still gives finite results.
 */
#include "dev/prof_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "dev/dev_type.h"
#include "dev/prof.h"

namespace kiv {

ProfScale::Window ProfScale::shown(double a, double b) {
  // 1000..2000 becomes 980..2020; when a equals b the margin is 0 and the window is a..a + 2.
  const double p = (b - a) * 0.02;
  const double left = a - p;
  return {left, std::max(b + p, left + 2)};
}

double ProfScale::time_at(Window w, double x, double width) {
  return w.left + x / std::max(width, 1.0) * (w.right - w.left);
}

double ProfScale::x_of(Window w, double t, double width) {
  return (t - w.left) * width / std::max(w.right - w.left, 1e-9);
}

ProfScale::Window ProfScale::zoomed(Window w, double x, double width, double factor) {
  const double old = std::max(w.right - w.left, 1e-9);
  const double t = time_at(w, x, width);
  const double wide = std::clamp(old * factor, LEAST_US, MOST_US);
  // Window 0..1000, x 250 of 1000 pixels, factor 0.5: the time 250 stays a quarter in, giving
  // 125..625.
  const double left = t - (t - w.left) * wide / old;
  return {left, left + wide};
}

int ProfScale::pick(double x, double width, int count) {
  if (count <= 0) return -1;
  // With 100 frames and a width of 1200, x = 1195 is 2 whole slots back from the right edge, so
  // index 97. Left of the oldest frame the index goes negative and is clamped to 0.
  const double back = std::floor((width - x) / std::max(width, 1.0) * SLOTS);
  const double i = double(count) - 1 - back;
  return int(std::clamp(i, 0.0, double(count - 1)));
}

double ProfScale::ease(double full, double longest_ms, double limit) {
  // For limit 10 and longest 20 the target is 22, so a height of 12 moves to 14. The limit must
  // not be negative, or the clamp's bounds would cross.
  const double target = std::clamp(longest_ms * 1.1, limit * 1.3, limit * 5);
  return full + (target - full) / 5;
}

double ProfScale::next_limit(double limit) {
  constexpr std::size_t n = std::size(Prof::LIMITS);
  for (std::size_t i = 0; i < n; ++i)
    if (std::abs(Prof::LIMITS[i] - limit) < 1e-9) return Prof::LIMITS[(i + 1) % n];
  return Prof::LIMITS[0];
}

double ProfScale::ruler_step(Window w, double width, double least_px) {
  const double span = std::max(w.right - w.left, 1e-9);
  const double k = width / span;
  // A 30,000 µs window gives base 1000; over 900 pixels that is 30 pixels a tick, so with least_px
  // 50 the step becomes 2000.
  const double base = std::pow(10.0, std::floor(std::log10(span / 6)));
  for (double m : {1, 2, 5, 10, 20, 50, 100})
    if (base * m * k >= least_px) return base * m;
  return base * 100;
}

std::string ProfScale::ms(double us) {
  char t[32];
  std::snprintf(t, sizeof t, us < 10'000 ? "%.3f" : "%.1f", us / 1000);
  return t;
}

std::uint32_t ProfScale::hash(std::string_view text) {
  // FNV-1a: stable across runs, so a label keeps its colour from one session to the next.
  std::uint32_t h = 2166136261u;
  // Reading bytes as unsigned keeps non-ASCII text from being sign-extended, which would make the
  // hash depend on the platform's char.
  for (unsigned char ch : text) h = (h ^ ch) * 16777619u;
  return h;
}

Color ProfScale::colour(std::string_view text) {
  const std::uint32_t h = hash(text);
  // Saturation and value use higher bits of the hash than its low end, so labels with close hues
  // can still differ; they stay within 0.38..0.57 and 0.42..0.59.
  return DevType::hsv(double(h % 360) / 360, 0.38 + double((h >> 9) % 20) / 100,
                      0.42 + double((h >> 17) % 18) / 100);
}

Color ProfScale::darken(Color c, float by) { return {c.r * (1 - by), c.g * (1 - by), c.b * (1 - by), c.a}; }

Color ProfScale::lighten(Color c, float by) {
  return {c.r + (1 - c.r) * by, c.g + (1 - c.g) * by, c.b + (1 - c.b) * by, c.a};
}

std::string ProfScale::lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  return out;
}

bool ProfScale::holds(std::string_view text, std::string_view word) {
  return word.empty() || lower(text).find(word) != std::string::npos;
}

}  // namespace kiv
