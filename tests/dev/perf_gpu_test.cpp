// The Performance panel drawn offscreen through Mesa: a ring of frames of known phases shows as
// stacked bars in the buckets' colours, with the GPU line. The frame goes to
// gpu-shots/perf_panel.png in the build folder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "core/hud_scene.h"
#include "dev/dev_desk.h"
#include "dev/perf.h"
#include "platform/canvas_gl.h"
#include "platform/control_tree.h"
#include "platform/gl_context.h"
#include "platform/scene_tree.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

constexpr int kW = 960, kH = 540;

TEST(PerfGpu, TheGraphDrawsStackedBarsInTheBucketsColours) {
  auto ctx = GlContext::offscreen(kW, kH);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  test::headless_ui();
  const auto dir = std::filesystem::temp_directory_path() / ("kiv-perf-gpu-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    SceneTree tree;
    auto* root = tree.root()->add<Layer>(1, "Root");
    DevDesk* desk = DevDesk::lay(root, dir / "dev.cfg");
    desk->layer()->visible = true;
    desk->fit({kW, kH}, 1, kW);
    auto made = std::make_unique<Perf>();
    made->id = "perf";
    Perf* perf = static_cast<Perf*>(desk->put(std::move(made)));
    perf->start();
    perf->set_visible(true);

    // Frames of 4 ms waiting, 8 ms of scripts and 6 ms of drawing, the GPU at 5 ms.
    std::int64_t us = 0;
    FrameGraph& g = perf->graph;
    g.clock_us = [&] { return us; };
    g.measure = [] { return FrameGraph::Drawn{1, 2, 0, 5}; };
    for (int f = 0; f < 200; ++f) {
      us += 4000;
      g.frame_first(f);
      us += 8000;
      g.frame_last();
      g.draw_begin();
      us += 6000;
      g.draw_end();
    }
    perf->full = 30;
    desk->arrange();
    ControlTree::layout(root, {kW, kH});
    ControlTree::layout(root, {kW, kH});
    Canvas canvas;
    ControlTree::draw(tree.root(), canvas);
    CanvasGl gl;
    ASSERT_TRUE(gl.draw(canvas, kW, kH, 1));
    auto px = ctx->read_rgba();
    test::save_shot(px, kW, kH, "perf_panel.png");

    // Pixels of a colour in the band of the graph, above the table (whose names are in the
    // buckets' colours too).
    const std::size_t top = std::size_t(perf->position().y), band = std::size_t(perf->position().y + 180);
    auto count = [&](Color c) {
      int n = 0;
      for (std::size_t i = top * kW * 4; i + 3 < px.size() && i < band * kW * 4; i += 4)
        if (std::abs(px[i] / 255.0f - c.r) < 0.04f && std::abs(px[i + 1] / 255.0f - c.g) < 0.04f &&
            std::abs(px[i + 2] / 255.0f - c.b) < 0.04f)
          ++n;
      return n;
    };
    // Each bucket's bar fills about its share of the graph's width over its milliseconds.
    for (const char* key : {"os", "scene", "wait", "draw"}) {
      EXPECT_GT(count(FrameGraph::PARTS[std::size_t(FrameGraph::bucket(key))].colour), 400) << key;
    }
    EXPECT_GT(count(FrameGraph::GPU), 200);
    // Buckets with no time draw nothing.
    EXPECT_LT(count(FrameGraph::PARTS[std::size_t(FrameGraph::bucket("stream"))].colour), 20);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kiv
