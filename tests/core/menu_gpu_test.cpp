// The in-game menu over a striped scene, on its People page and on the Display part of the
// settings page, drawn offscreen through Mesa. The frames go to gpu-shots/ in the build folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/glass.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/menu.h"
#include "core/settings.h"
#include "core/words.h"
#include "main_node.h"
#include "platform/canvas_gl.h"
#include "platform/color_rect.h"
#include "platform/control_tree.h"
#include "platform/engine.h"
#include "platform/gl_context.h"
#include "platform/image.h"
#include "platform/label.h"
#include "platform/scene_tree.h"
#include "support/gpu_shots.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

constexpr int kW = 960, kH = 540;

using test::shots_dir;

TEST(MenuGpu, PeopleAndDisplayPages) {
  auto ctx = GlContext::offscreen(kW, kH);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  test::headless_ui();
  Settings::reset();
  Words::use("en");
  Glass::able = true;
  test::fit_insets(kW, kH);
  Look::resize("small", nullptr, true);

  Main main{{}};
  main.hello = true;
  main.you = 1;
  main.rtt = 31;
  main.players = {{1, 10, 0, "Mena", std::nullopt, 100},
                  {2, 11, 0, "Bot 1", std::nullopt, 100, 40},
                  {3, 12, 0, "Bot 2", std::nullopt, 100, 180}};
  SceneTree tree;
  auto* root = tree.root()->add<Layer>(1);
  for (int i = 0; i < 24; ++i) {
    auto* stripe = root->add<ColorRect>(i % 2 ? Color::hex(0x4a7a3e) : Color::hex(0x2c6bb5));
    stripe->anchors = {0, 0, 0, 1};
    stripe->offsets = {i * 40.0f, 0, i * 40.0f + 40, 0};
  }
  auto* shell = root->add<Control>("Shell");
  shell->cover();
  shell->theme = Look::theme();
  auto* page = shell->add<Settings>();
  page->build();
  auto* menu = shell->add<Menu>();
  menu->setup(&main, page);

  CanvasGl gl;
  auto shot = [&](const char* name) {
    // No frames run here: the fade-in is taken as ended.
    for (Control* c : {static_cast<Control*>(menu), menu->panel}) {
      c->opacity = 1;
      c->scale = {1, 1};
    }
    ControlTree::layout(root, {kW, kH});
    menu->layout();
    ControlTree::layout(root, {kW, kH});
    Glass::quality(true, root);
    Canvas canvas;
    ControlTree::draw(root, canvas);
    EXPECT_TRUE(gl.draw(canvas, kW, kH, 1));
    auto px = ctx->read_rgba();
    std::error_code ec;
    std::filesystem::create_directories(shots_dir(), ec);
    auto png = ImageCodec::encode_png(Image{kW, kH, 4, px});
    std::ofstream(shots_dir() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return px;
  };
  menu->open("People");
  shot("menu_people.png");
  Rect2 panel = menu->panel->global_rect();
  EXPECT_GT(panel.w, 500);
  EXPECT_GT(panel.h, 250);
  // The panel sits in the middle of the window.
  EXPECT_NEAR(panel.x + panel.w / 2, kW / 2.0f, 2);
  EXPECT_NEAR(panel.y + panel.h / 2, kH / 2.0f, 2);
  // The delay cells sit inside the panel's right area.
  ASSERT_TRUE(menu->cells.count(3));
  Rect2 ping = menu->cells[3]->global_rect();
  EXPECT_GT(ping.x, panel.x + Menu::SIDE);
  EXPECT_LT(ping.x + ping.w, panel.x + panel.w);
  menu->open("Display");
  menu->close();
  menu->open("Display");
  shot("menu_display.png");
  EXPECT_TRUE(page->parts["Display"]->visible_in_tree());
  Glass::reset();
  Look::reset();
  Settings::reset();
}

}  // namespace
}  // namespace kiv
