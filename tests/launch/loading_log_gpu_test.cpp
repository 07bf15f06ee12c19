// The loading log over a loading layer with its bottom band, drawn offscreen through Mesa from a
// fixed record: the monospace report, an error line in red. The frame goes to gpu-shots/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/insets.h"
#include "core/look.h"
#include "launch/loading_log.h"
#include "platform/canvas_gl.h"
#include "platform/color_rect.h"
#include "platform/control_tree.h"
#include "platform/gl_context.h"
#include "platform/image.h"
#include "platform/scene_tree.h"
#include "support/gpu_shots.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

constexpr int kW = 960, kH = 540;

TEST(LoadingLogGpu, TheReportOverTheLoadingLayer) {
  auto ctx = GlContext::offscreen(kW, kH);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  test::headless_ui();
  test::fit_insets(kW, kH);
  SceneTree tree;
  auto* root = tree.root()->add<Layer>(1);
  auto* layer = root->add<ColorRect>(Color::hex(0x2c4f7a), "Load");
  layer->cover();
  auto* band = layer->add<ColorRect>(Color::hex(0x101418), "Column");
  band->anchors = {0, 1, 1, 1};
  band->offsets = {0, -120, 0, 0};
  auto* view = layer->add<LoadingLog>(nullptr);
  view->clock = [] { return 9000.0; };
  view->reading = [] {
    LoadingFacts x;
    x.build = "dev";
    x.now = 9000;
    x.times = {{0, 1000}, {1, 2000}};
    x.at = 1;
    x.far = {1200, 5000};
    x.server = "http://127.0.0.1:4242";
    x.socket = "open";
    x.log = {{"info", "joined wss://game.example/ws", 1, 3600, "client", ""},
             {"error", "the map failed", 2, 3601, "client", ""},
             {"info", "your ticket abc", 1, 3602, "client", ""}};
    return x;
  };
  ControlTree::layout(root, {kW, kH});
  view->toggle();
  ControlTree::layout(root, {kW, kH});
  view->refresh();
  EXPECT_LE(view->rect().y + view->rect().h, kH - 120 - LoadingLog::MARGIN + 0.5f);

  CanvasGl gl;
  Canvas canvas;
  ControlTree::draw(root, canvas);
  ASSERT_TRUE(gl.draw(canvas, kW, kH, 1));
  auto px = ctx->read_rgba();
  test::save_shot("loading_log.png", px, kW, kH);
  // The panel is dark over the blue layer; some of its pixels are the red of the error line.
  auto at = [&](int x, int y) { return px.data() + (std::size_t(y) * kW + x) * 4; };
  EXPECT_LT(at(kW / 2, 300)[2], 60);
  int red = 0;
  for (int y = 12; y < kH - 132; ++y)
    for (int x = 12; x < kW - 12; ++x) {
      const auto* p = at(x, y);
      red += p[0] > 180 && p[1] < 140 && p[2] < 140;
    }
  EXPECT_GT(red, 20);
}

}  // namespace
}  // namespace kiv
