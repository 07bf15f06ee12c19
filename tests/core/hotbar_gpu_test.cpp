// The tool bar drawn offscreen through Mesa in a joined session's HUD: four tools in the middle
// of the top-bar band (one with a picture, one held), twelve in all so that the button counts the
// backpack's, then the open backpack pane below with its grid. The frames go to
// gpu-shots/hotbar.png and gpu-shots/backpack.png in the build folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "belt.h"
#include "core/hotbar.h"
#include "core/settings.h"
#include "core/ui.h"
#include "launch/launch.h"
#include "main_node.h"
#include "platform/button.h"
#include "platform/canvas_gl.h"
#include "platform/color_rect.h"
#include "platform/gl_context.h"
#include "platform/image.h"
#include "platform/panel_container.h"
#include "platform/scene_tree.h"
#include "hud_scene.h"
#include "support/gpu_shots.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

constexpr int kW = 960, kH = 540;

std::shared_ptr<const Image> ring_picture() {
  // A warm disc on a clear ground: easy to find in the frame.
  const int n = 32;
  std::vector<std::uint8_t> px(n * n * 4, 0);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      float dx = x - n / 2.0f + 0.5f, dy = y - n / 2.0f + 0.5f;
      if (dx * dx + dy * dy > 14 * 14) continue;
      std::uint8_t* p = &px[(y * n + x) * 4];
      p[0] = 250, p[1] = 170, p[2] = 40, p[3] = 255;
    }
  return std::make_shared<const Image>(Image{n, n, 4, std::move(px)});
}

TEST(HotbarGpu, TheBarAndTheOpenBackpack) {
  auto ctx = GlContext::offscreen(kW, kH);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  test::fresh_frame(kW, kH);
  {
    Main main{{}};
    test::one_player(main);
    SceneTree tree;
    auto* ui = tree.root()->add<UI>();
    ui->setup(&main);
    Settings::open(nullptr, "", "", false);
    ui->build_settings();
    test::stripes(ui->world);
    ui->joined();
    ui->start->set_visible(false);
    Hotbar* bar = ui->hotbar;
    ASSERT_NE(bar, nullptr);
    // No tree here: the feed is unhooked and the bar filled by hand.
    ui->belt->bar = nullptr;
    std::vector<ToolRecord> list;
    const char* names[] = {"Sword", "Torch", "Fishing rod", "Map"};
    for (int i = 0; i < 12; ++i) {
      ToolRecord t;
      t.id = 100 + i;
      t.name = i < 4 ? names[i] : "Tool " + std::to_string(i + 1);
      t.equipped = i == 1;
      if (i == 0) t.picture = ring_picture();
      list.push_back(t);
    }
    bar->put(list);
    // Fewer slots in this band than tools: the rest are in the backpack.
    for (int i = 0; i < 30; ++i) tree.frame(1.0 / 60);
    ui->paint();
    CanvasGl gl;
    ASSERT_TRUE(gl.draw(ui->canvas(), kW, kH, 1));
    auto px = ctx->read_rgba();
    test::save_shot(px, kW, kH, "hotbar.png");

    Rect2 r = bar->bar->global_rect();
    EXPECT_NEAR(r.x + r.w / 2, kW / 2.0f, 1);
    EXPECT_NEAR(r.y + r.h / 2, Insets::TOPBAR / 2, 1);
    ASSERT_GE(bar->fits, 3);
    EXPECT_EQ(bar->more->text, "+" + std::to_string(12 - bar->fits));
    auto at = [&](float x, float y) {
      std::size_t i = (static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 4;
      return std::array<int, 3>{px[i], px[i + 1], px[i + 2]};
    };
    // The first slot's picture: orange at its centre.
    Rect2 s0 = bar->cells[0]->global_rect();
    auto c = at(s0.x + s0.w / 2, s0.y + s0.h / 2);
    EXPECT_GT(c[0], 200);
    EXPECT_LT(c[2], 120);
    // The held slot is lighter than an unheld one at the same height.
    Rect2 s1 = bar->cells[1]->global_rect(), s3 = bar->cells[3]->global_rect();
    auto lit = at(s1.x + 6, s1.y + s1.h - 8), plain = at(s3.x + 6, s3.y + s3.h - 8);
    EXPECT_GT(lit[0] + lit[1] + lit[2], plain[0] + plain[1] + plain[2] + 30);

    bar->toggle();
    for (int i = 0; i < 30; ++i) tree.frame(1.0 / 60);
    ui->paint();
    ASSERT_TRUE(gl.draw(ui->canvas(), kW, kH, 1));
    auto open = ctx->read_rgba();
    test::save_shot(open, kW, kH, "backpack.png");
    Rect2 pane = bar->pack->global_rect();
    EXPECT_GE(pane.y, Insets::core().y);
    EXPECT_EQ(bar->listed.size(), static_cast<std::size_t>(12 - bar->fits));
    EXPECT_TRUE(bar->big_cells[0]->visible());
  }
  Insets::reset();
}

}  // namespace
}  // namespace kiv
