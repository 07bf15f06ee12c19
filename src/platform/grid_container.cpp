/*
 * Places children in row-major order: child i goes to column i % cols and row i / cols. The size
 * query and the layout pass both start from one measuring step, so they agree on the base cell
 * sizes. Layout then widens the growing columns and hands each child its cell.
 */
#include "platform/grid_container.h"

#include <algorithm>
#include <numeric>

namespace kiv {

void GridContainer::measure(std::vector<float>& widths, std::vector<float>& heights) const {
  auto kids = placed();
  int cols = std::max(columns, 1);
  widths.assign(static_cast<size_t>(cols), 0);
  // Rounds up so a part-filled last row gets a height: 5 children in 2 columns give (5 + 1) / 2 =
  // 3 rows.
  heights.assign((kids.size() + cols - 1) / cols, 0);
  for (size_t i = 0; i < kids.size(); ++i) {
    Vec2 m = kids[i]->min_size();
    widths[i % cols] = std::max(widths[i % cols], m.x);
    heights[i / cols] = std::max(heights[i / cols], m.y);
  }
}

Vec2 GridContainer::content_min_size() const {
  std::vector<float> w, h;
  measure(w, h);
  float hs = static_cast<float>(get_constant("h_separation", 4));
  float vs = static_cast<float>(get_constant("v_separation", 4));
  float x = std::accumulate(w.begin(), w.end(), 0.0f) + hs * static_cast<float>(w.empty() ? 0 : w.size() - 1);
  float y = std::accumulate(h.begin(), h.end(), 0.0f) + vs * static_cast<float>(h.empty() ? 0 : h.size() - 1);
  return {x, y};
}

void GridContainer::layout() {
  auto kids = placed();
  std::vector<float> w, h;
  measure(w, h);
  int cols = std::max(columns, 1);
  float hs = static_cast<float>(get_constant("h_separation", 4));
  float vs = static_cast<float>(get_constant("v_separation", 4));
  std::vector<bool> grows(w.size(), false);
  for (size_t i = 0; i < kids.size(); ++i)
    if (kids[i]->expand_h) grows[i % cols] = true;
  // Negative when the container is narrower than its minimum; columns then keep their measured
  // widths. With 30 spare and two growing columns, each gains 15.
  float spare = size().x - content_min_size().x;
  int growing = static_cast<int>(std::count(grows.begin(), grows.end(), true));
  if (spare > 0 && growing > 0)
    for (size_t c = 0; c < w.size(); ++c)
      if (grows[c]) w[c] += spare / static_cast<float>(growing);
  float y = 0;
  for (size_t r = 0; r < h.size(); ++r) {
    float x = 0;
    for (size_t c = 0; c < w.size(); ++c) {
      size_t i = r * cols + c;
      if (i >= kids.size()) break;
      fit_child(kids[i], {x, y, w[c], h[r]});
      x += w[c] + hs;
    }
    y += h[r] + vs;
  }
}

}  // namespace kiv
