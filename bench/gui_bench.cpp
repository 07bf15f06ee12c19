// The place GUI renderer's cost per frame for 2,000 objects: laying them out (every object
// moves each frame, the common case of scrolling and animation), repainting those the frame
// changed, and replaying every item into a canvas layer as the draw does. Beside it, in the
// same run, the floor: 2,000 plain rectangles added to a canvas layer, the least any drawing
// of that many boxes through the canvas can cost. "per_rect_x" is the renderer's time over the
// floor's. Arguments: the share of objects (in percent) whose size changes each frame, so that
// they repaint; every fifth object is a text label with a corner and a stroke.
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "place/gui.h"
#include "platform/canvas_layer.h"

namespace kiv {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int N = 2000;

double floor_ms(int frames) {
  CanvasLayer layer(0);
  auto t0 = Clock::now();
  for (int f = 0; f < frames; ++f) {
    layer.clear();
    for (int i = 0; i < N; ++i)
      layer.add_rect({float(i % 50) * 20 + f % 7, float(i / 50) * 15, 18, 12}, {0.2f, 0.4f, 0.8f, 1});
    benchmark::DoNotOptimize(layer.items().data());
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
}

void BM_GuiFrame(benchmark::State& state) {
  const int changing = int(state.range(0));
  Gui gui;
  json ops = json::array();
  for (int i = 0; i < N; ++i) {
    std::int64_t id = 1000 + i;
    if (i % 5 == 0) {
      ops.push_back({"new", id, "TextLabel", 0, {{"BackgroundColor3", {"c3", 0.1, 0.2, 0.3}}}});
      ops.push_back({"new", 100000 + id, "UICorner", id, json::object()});
      ops.push_back({"new", 200000 + id, "UIStroke", id, {{"ApplyStrokeMode", {"en", "ApplyStrokeMode", "Border"}}}});
    } else {
      ops.push_back({"new", id, "Frame", 0, {{"BackgroundColor3", {"c3", 0.5, 0.2, 0.3}}}});
    }
  }
  gui.take(ops);
  auto layout = [&](int f) {
    json list = json::array();
    for (int i = 0; i < N; ++i) {
      bool grows = changing > 0 && (i * 100 / N) < changing;
      double w = 18 + (grows ? f % 3 : 0);
      list.push_back({"gui", 1000 + i, (i % 50) * 20 + f % 7, (i / 50) * 15, w, 12, 0, nullptr, i % 10});
    }
    return list;
  };
  gui.lay(layout(0));
  gui.update(0);
  CanvasLayer layer(0);
  int frames = 0;
  double painted0 = double(gui.painted), spent = 0, lay_ms = 0, paint_ms = 0;
  for (auto _ : state) {
    ++frames;
    json list = layout(frames);  // the VM's layout list is made outside the renderer's time
    auto t0 = Clock::now();
    gui.lay(list);
    auto t1 = Clock::now();
    gui.update(0.016);
    auto t2 = Clock::now();
    layer.clear();
    gui.draw(layer);
    lay_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    paint_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
    benchmark::DoNotOptimize(layer.items().data());
    spent += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  double floor = floor_ms(50);
  double frame = spent / std::max(frames, 1);
  state.counters["frame_ms"] = frame;
  state.counters["floor_ms"] = floor;
  state.counters["per_rect_x"] = frame / floor;
  state.counters["lay_ms"] = lay_ms / std::max(frames, 1);
  state.counters["paint_ms"] = paint_ms / std::max(frames, 1);
  state.counters["painted_per_frame"] = (double(gui.painted) - painted0) / std::max(frames, 1);
}
BENCHMARK(BM_GuiFrame)->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv
