/*
 * Paints the ping graph, the traffic graph and the text readouts from the stored view, without
 * measuring anything itself. `draw` gives both graphs the same height, taken from what the fixed
 * text rows leave over, and places everything below them relative to that height. `graph` scales
 * the samples into points, which `curve` joins with short filled strokes.
 */
#include "dev/net_chart.h"

#include <cmath>
#include <cstdio>

#include "platform/canvas_layer.h"

namespace kiv {

namespace {

// A straight stroke from a to b.
void stroke(CanvasLayer& layer, Vec2 a, Vec2 b, float width, Color colour) {
  const Vec2 d = b - a;
  const float length = std::sqrt(d.x * d.x + d.y * d.y);
  // Coinciding points would divide by zero below; equal neighbouring samples are not affected,
  // since their x differs.
  if (length <= 0) return;
  // The normal has half the stroke's width. From (0, 0) to (10, 0) with width 2 it is (0, 1), so
  // the corners lie one unit to each side.
  const Vec2 n{-d.y / length * width / 2, d.x / length * width / 2};
  layer.add_polygon({a + n, b + n, b - n, a - n}, colour);
}

// A Catmull-Rom curve through the points, a few strokes per span.
void curve(CanvasLayer& layer, const std::vector<Vec2>& p, float width, Color colour) {
  constexpr int STEPS = 4;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    // The first and last points stand in for their missing neighbours. Each span starts at p1 and
    // ends exactly at p2, so the curve passes through the samples themselves.
    const Vec2 p0 = p[i == 0 ? 0 : i - 1], p1 = p[i], p2 = p[i + 1], p3 = p[std::min(i + 2, p.size() - 1)];
    Vec2 from = p1;
    for (int s = 1; s <= STEPS; ++s) {
      const float t = float(s) / STEPS, t2 = t * t, t3 = t2 * t;
      const Vec2 to = (p1 * 2.0f + (p2 - p0) * t + (p0 * 2.0f - p1 * 5.0f + p2 * 4.0f - p3) * t2 +
                       (p1 * 3.0f - p0 - p2 * 3.0f + p3) * t3) *
                      0.5f;
      stroke(layer, from, to, width, colour);
      from = to;
    }
  }
}

}  // namespace

NetChart::NetChart() { mouse_filter = MouseFilter::ignore; }

std::string NetChart::ms_text(double ms) {
  // Written as a negated comparison so that NaN is caught too. Callers pass −1 for a value they do
  // not have.
  if (!(ms >= 0) || !std::isfinite(ms)) return "—";
  char t[32];
  std::snprintf(t, sizeof t, "%.1f ms", ms);
  return t;
}

void NetChart::graph(CanvasLayer& layer, float y, float h, double top,
                     const std::vector<Series>& series) const {
  const float w = size().x;
  layer.add_rect({0, y, w, h}, FIELD);
  for (int i = 1; i <= 3; ++i) layer.add_rect({std::round(w * float(i) / 4), y, 1, h}, HEAD);
  layer.add_rect({0, y + std::floor(h / 2), w, 1}, HEAD);
  // The field and grid are already drawn, so an empty graph still shows its frame. Going on would
  // divide by a zero top or turn the plot upside down within its margins of 4.
  if (h <= 8 || top <= 0) return;
  for (const Series& s : series) {
    const std::size_t n = s.values.size();
    if (n == 0) continue;
    std::vector<Vec2> points;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // The newest value sits at w − 4 and older ones run left in steps of (w − 8) / 59. Sixty
      // values thus fill the width exactly, the oldest at x = 4; fewer leave the left side empty.
      const float x = w - 4 - float(n - 1 - i) * (w - 8) / 59;
      const float v = float(std::clamp(s.values[i] / top, 0.0, 1.0));
      points.push_back({x, y + h - 4 - (h - 8) * v});
    }
    // A lone series also gets faint bars from each point down to the graph's bottom; with several
    // series they would cover one another.
    if (series.size() == 1) {
      Color bar = s.colour;
      bar.a = 0.14f;
      const float bw = (w - 8) / 60;
      for (const Vec2& p : points) layer.add_rect({p.x - bw / 2, p.y, bw, y + h - p.y}, bar);
    }
    if (points.size() >= 2) curve(layer, points, 1.5f, s.colour);
    // The newest value is marked even when it is the only one and there is no curve yet.
    layer.add_circle(points.back(), 2.5f, s.colour);
  }
}

// Values are right-aligned by their measured width, so they stay put against the middle and the
// right edge as their digits change.
void NetChart::pair(CanvasLayer& layer, float y, const std::array<Pair, 2>& p) const {
  const float w = size().x, half = std::floor(w / 2);
  put(layer, 6, y, p[0].label, DIM);
  put(layer, half - 10 - wide(p[0].value), y, p[0].value);
  put(layer, half + 10, y, p[1].label, DIM);
  put(layer, w - 6 - wide(p[1].value), y, p[1].value);
}

void NetChart::draw(CanvasLayer& layer) const {
  const float w = size().x, big_h = size().y;
  // The fixed rows take 268 units. At the least height of 386 each graph gets (386 − 268) / 2 =
  // 59.
  const float h = std::floor((big_h - 268) / 2);
  auto right = [&](float y, const std::string& text, Color colour) {
    put(layer, w - 6 - wide(text), y, text, colour);
  };
  char text[96];

  put(layer, 6, 4, "App ping");
  put(layer, 76, 4, view_.ping, view_.ping_colour);
  std::snprintf(text, sizeof text, "RTT · 0–%.0f ms", view_.ping_top);
  right(4, text, DIM);
  graph(layer, 24, h, view_.ping_top, {Series{view_.samples, AQUA}});

  // The first pair belongs to the ping graph and the rest go below the table. A view that was
  // never set has no pairs, hence the check.
  if (!view_.pairs.empty()) pair(layer, h + 30, view_.pairs[0]);
  put(layer, 6, h + 56, "Traffic");
  right(h + 56, "0–" + bytes(std::int64_t(view_.traffic_top)) + "/s", DIM);
  graph(layer, h + 76, h, view_.traffic_top, {view_.traffic[0], view_.traffic[1], view_.traffic[2]});

  put(layer, 6, 2 * h + 82, "Payload", DIM);
  const std::string rate = "Rate";
  put(layer, 0.68f * (w - 6) - wide(rate), 2 * h + 82, rate, DIM);
  right(2 * h + 82, "Msg/s", DIM);
  static constexpr const char* NAMES[] = {"Socket in", "Socket out", "QUIC in"};
  for (int i = 0; i < 3; ++i) {
    const float y = 2 * h + 100 + 18.0f * float(i);
    const Color c = view_.traffic[std::size_t(i)].colour;
    put(layer, 6, y, NAMES[i], c);
    const auto& [r, m] = view_.payload[std::size_t(i)];
    put(layer, 0.68f * (w - 6) - wide(r), y, r, c);
    right(y, m, c);
  }
  const float line_y = 2 * h + 158;
  layer.add_rect({0, line_y, w, 1}, LINE);
  // Rows are 19 apart from line_y + 6. Four of them start at 6, 25, 44 and 63, which fits above
  // the next rule at 84; a fifth would cross it.
  for (std::size_t i = 1; i < view_.pairs.size(); ++i)
    pair(layer, line_y + 6 + 19.0f * float(i - 1), view_.pairs[i]);
  layer.add_rect({0, line_y + 84, w, 1}, LINE);
  put(layer, 6, line_y + 90, view_.codec, DIM);
  right(line_y + 90, view_.build, SKY);
}

}  // namespace kiv
