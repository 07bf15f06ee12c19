// The HUD of a joined session drawn offscreen through Mesa: the top bar's groups at the top left,
// the health bar at the top right and a notification card at the lower right, over a striped
// scene. The frame goes to gpu-shots/hud.png in the build folder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/glass.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/notify.h"
#include "core/settings.h"
#include "core/shop.h"
#include "core/topbar.h"
#include "core/ui.h"
#include "core/words.h"
#include "launch/launch.h"
#include "main_node.h"
#include "platform/canvas.h"
#include "platform/canvas_gl.h"
#include "platform/color_rect.h"
#include "platform/engine.h"
#include "platform/gl_context.h"
#include "platform/image.h"
#include "platform/label.h"
#include "platform/panel_container.h"
#include "platform/scene_tree.h"
#include "hud_scene.h"
#include "support/gpu_shots.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

constexpr int kW = 960, kH = 540;

TEST(HudGpu, TopBarHealthAndACard) {
  auto ctx = GlContext::offscreen(kW, kH);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  test::fresh_frame(kW, kH);
  {
    Main main{{}};
    test::one_player(main);
    main.car_names = {"van"};
    SceneTree tree;
    auto* ui = tree.root()->add<UI>();
    ui->setup(&main);
    Settings::open(nullptr, "", "", false);
    ui->build_settings();
    test::stripes(ui->world);
    ui->joined();
    ui->start->set_visible(false);
    ui->health(1, 42);
    ASSERT_TRUE(ui->notify({{"Title", "Report"},
                            {"Text", "The server restarts in five minutes."},
                            {"Button1", "Fine"},
                            {"Button2", "Later"}}));
    for (int i = 0; i < 60; ++i) tree.frame(1.0 / 60);
    ui->paint();

    CanvasGl gl;
    ASSERT_TRUE(gl.draw(ui->canvas(), kW, kH, 1));
    auto px = ctx->read_rgba();
    test::save_shot(px, kW, kH, "hud.png");

    // The groups start 12 from the top-left corner; the card sits 12 from the right edge and 16
    // above the bottom.
    Rect2 menu = ui->topbar->menu->global_rect();
    EXPECT_FLOAT_EQ(menu.x, Insets::SIDE);
    EXPECT_FLOAT_EQ(menu.y, Insets::TOP);
    ASSERT_EQ(ui->notes->cards.size(), 1u);
    Rect2 card = ui->notes->cards[0]->global_rect();
    EXPECT_NEAR(card.x + card.w, kW - Insets::SIDE, 1);
    EXPECT_NEAR(card.y + card.h, kH - 16, 1);
    EXPECT_TRUE(ui->topbar->health->visible());
    // The drawn pixels differ from the stripes where the menu group and the card lie.
    auto at = [&](float x, float y) {
      std::size_t i = (static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 4;
      return std::array<int, 3>{px[i], px[i + 1], px[i + 2]};
    };
    auto stripe_at = [&](float x) {
      return (static_cast<int>(x) / 40) % 2 ? std::array<int, 3>{0x4a, 0x7a, 0x3e}
                                            : std::array<int, 3>{0x2c, 0x6b, 0xb5};
    };
    auto differs = [&](float x, float y) {
      auto a = at(x, y), b = stripe_at(x);
      return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 30;
    };
    EXPECT_TRUE(differs(menu.x + 4, menu.y + 22));
    EXPECT_TRUE(differs(card.x + card.w / 2, card.y + card.h / 2));
    EXPECT_FALSE(differs(kW / 2.0f, kH / 2.0f + 60));

    // Driving, with the garage open: the dash at the lower right, the panel in the middle.
    auto ride = std::make_shared<Ent>();
    ride->id = 77;
    ride->kind = "car";
    ride->cur.v[7] = 14;
    ride->cur.v[15] = 5200;
    ride->cur.v[16] = 3;
    main.ents[77] = ride;
    main.players[0].car = 77;
    ui->notes->cards[0]->left = 0;
    ui->garage();
    for (int i = 0; i < 60; ++i) {
      tree.frame(1.0 / 60);
      ui->tick(1.0 / 60);
    }
    ui->paint();
    ASSERT_TRUE(gl.draw(ui->canvas(), kW, kH, 1));
    px = ctx->read_rgba();
    test::save_shot(px, kW, kH, "hud_garage.png");
    ASSERT_TRUE(ui->dash->visible());
    EXPECT_EQ(ui->dash->gear, "3");
    Rect2 dash = ui->dash->global_rect();
    EXPECT_NEAR(dash.x + dash.w, kW - 18, 1);
    EXPECT_NEAR(dash.y + dash.h, kH - 14, 1);
    EXPECT_TRUE(differs(dash.x + dash.w / 2, dash.y + 14));  // the dial's track at the top
    // The revolution arc (5200 of 7000) is bright where it runs and only the faint track beyond.
    auto on_dial = [&](double k) {
      double a = (135 + 270 * k) * 3.14159265358979 / 180;
      auto p = at(dash.x + dash.w / 2 + static_cast<float>(std::cos(a) * 75),
                  dash.y + dash.h / 2 + static_cast<float>(std::sin(a) * 75));
      return p[0] + p[1] + p[2];
    };
    EXPECT_GT(on_dial(0.3), on_dial(0.95) + 150) << on_dial(0.3) << " " << on_dial(0.95);
    ASSERT_TRUE(ui->garage_shown());
    Rect2 shop = ui->shop->global_rect();
    Rect2 core = Insets::core();
    EXPECT_NEAR(shop.x + shop.w / 2, core.x + core.w / 2, 1);
    EXPECT_NEAR(shop.y + shop.h / 2, core.y + core.h / 2, 1);
    ui->queue_free();
    tree.frame(0);
  }
  Glass::reset();
  Look::reset();
  Settings::reset();
  Insets::reset();
}

}  // namespace
}  // namespace kiv
