// The touch controls drawn offscreen through Mesa while driving: the idle stick at the lower left,
// the jump button at the lower right with "Get out" and "Lights" above it, and the car dash
// beside them, its right edge 10 left of the jump button. Then a held stick draws at its finger.
// The frames go to gpu-shots/fingers*.png in the build folder.
#include <gtest/gtest.h>

#include "core/finger_jump.h"
#include "core/finger_stick.h"
#include "core/fingers.h"
#include "core/glass.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/settings.h"
#include "core/shop.h"
#include "core/ui.h"
#include "hud_scene.h"
#include "launch/launch.h"
#include "main_node.h"
#include "platform/button.h"
#include "platform/canvas_gl.h"
#include "platform/gl_context.h"
#include "platform/scene_tree.h"
#include "support/gpu_shots.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

constexpr int kW = 960, kH = 540;

TEST(FingersGpu, TheControlsAndTheDashBesideThem) {
  auto ctx = GlContext::offscreen(kW, kH);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  test::fresh_frame(kW, kH);
  {
    Main main{{}};
    test::one_player(main);
    auto ride = std::make_shared<Ent>();
    ride->id = 77;
    ride->kind = "car";
    ride->cur.v[7] = 9;
    ride->cur.v[16] = 2;
    main.ents[77] = ride;
    main.players[0].car = 77;
    SceneTree tree;
    auto* ui = tree.root()->add<UI>();
    ui->setup(&main);
    main.ui = ui;
    Settings::open(nullptr, "", "", false);
    ui->build_settings();
    test::stripes(ui->world);
    main.pad = static_cast<Fingers*>(ui->hud->add_child(std::make_unique<Fingers>(&main)));
    ui->hud->move_child(main.pad, 0);
    ui->joined();
    ui->start->set_visible(false);
    auto run = [&](int frames) {
      for (int i = 0; i < frames; ++i) {
        tree.frame(1.0 / 60);
        ui->tick(1.0 / 60);
      }
      ui->layout();
      ui->paint();
    };
    run(60);
    CanvasGl gl;
    ASSERT_TRUE(gl.draw(ui->canvas(), kW, kH, 1));
    auto px = ctx->read_rgba();
    test::save_shot(px, kW, kH, "fingers.png");

    Fingers* pad = main.pad;
    ASSERT_TRUE(pad->on());
    ASSERT_TRUE(pad->get_out->visible() && pad->lights->visible());
    ASSERT_TRUE(ui->dash->visible());
    const Rect2 jump = pad->jump->global_rect(), out = pad->get_out->global_rect(),
                lights = pad->lights->global_rect(), dash = ui->dash->global_rect();
    // A large screen (540 at its smaller side): the jump button is 120 wide, its left edge 170
    // from the right and its top 210 above the bottom; "Get out" centred 60 above it.
    EXPECT_EQ(jump, (Rect2{kW - 170, kH - 210, 120, 120}));
    EXPECT_EQ(out, (Rect2{kW - 110 - 48, kH - 210 - 60, 96, 44}));
    EXPECT_EQ(lights, (Rect2{out.x, out.y - 52, 96, 44}));
    // The dash's minimum size at its touch scale ends 10 left of the jump button and 12 above
    // the bottom.
    EXPECT_FLOAT_EQ(ui->dash->scale.x, 0.85f);
    EXPECT_NEAR(dash.x + ui->dash->custom_min_size.x * 0.85f, jump.x - 10, 1);
    EXPECT_NEAR(dash.y + ui->dash->custom_min_size.y * 0.85f, kH - 12, 1);

    auto at = [&](float x, float y) {
      std::size_t i = (static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 4;
      return std::array<int, 3>{px[i], px[i + 1], px[i + 2]};
    };
    auto differs = [&](float x, float y) {
      auto a = at(x, y), b = test::stripe_at(x);
      return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 24;
    };
    // The jump button's disc, both buttons' boxes and the idle stick's knob are drawn.
    const Vec2 jc = pad->jump->centre(), rest = pad->stick->rest();
    EXPECT_TRUE(differs(jc.x, jc.y - 9));  // the chevron
    EXPECT_TRUE(differs(out.x + 6, out.y + 22));
    EXPECT_TRUE(differs(lights.x + 6, lights.y + 22));
    EXPECT_TRUE(differs(rest.x, rest.y));
    // A held stick draws at its finger, not at its resting place.
    const Vec2 held{rest.x + 150, rest.y - 60};
    ASSERT_TRUE(pad->stick->press(1, held));
    run(1);
    ASSERT_TRUE(gl.draw(ui->canvas(), kW, kH, 1));
    px = ctx->read_rgba();
    test::save_shot(px, kW, kH, "fingers_held.png");
    EXPECT_TRUE(differs(held.x, held.y));
    EXPECT_FALSE(differs(rest.x, rest.y));
    main.ui = nullptr;
    main.pad = nullptr;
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
