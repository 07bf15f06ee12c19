// Proximity prompt cards drawn offscreen through Mesa over a striped scene with a grey block
// standing for the prompts' part: a tap card and a half-held hold card, each centred over its
// part's screen spot and 30 above it. The frame goes to gpu-shots/prompt_cards.png.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "core/hud_scene.h"
#include "core/look.h"
#include "core/settings.h"
#include "core/ui.h"
#include "core/words.h"
#include "launch/launch.h"
#include "main_node.h"
#include "place/prompt_card.h"
#include "place/prompts.h"
#include "platform/canvas_gl.h"
#include "platform/color_rect.h"
#include "platform/gl_context.h"
#include "platform/scene_tree.h"
#include "scene/tree_.h"
#include "support/gpu_shots.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

using json = nlohmann::json;
constexpr int kW = 640, kH = 360;

TEST(PromptsGpu, CardsBesideTheirPart) {
  auto ctx = GlContext::offscreen(kW, kH);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  test::fresh_frame(kW, kH);
  {
    Main main{{}};
    test::one_player(main);
    SceneTree scene;
    auto* ui = scene.root()->add<UI>();
    ui->setup(&main);
    ui->joined();
    ui->start->set_visible(false);
    test::stripes(ui->world);
    // The part: a grey block whose top face carries the prompts (screen spot = world x, y).
    auto* part = ui->near->add<ColorRect>(Color::hex(0x8a8d91));
    part->offsets = {180, 200, 460, 300};

    Tree_ tree;
    tree.apply(json::parse(R"([
      ["new", 1, "Workspace", null, {}],
      ["new", 10, "Part", 1, {"CFrame": ["cf", 250, 200, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]}],
      ["new", 11, "ProximityPrompt", 10, {"ActionText": "Open", "ObjectText": "Door",
                                          "RequiresLineOfSight": false,
                                          "MaxActivationDistance": 1000}],
      ["new", 20, "Part", 1, {"CFrame": ["cf", 430, 200, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]}],
      ["new", 21, "ProximityPrompt", 20, {"ActionText": "Pick up", "HoldDuration": 1,
                                          "KeyboardKeyCode": ["en", "KeyCode", "F"],
                                          "RequiresLineOfSight": false,
                                          "MaxActivationDistance": 1000}]
    ])"));
    auto* prompts = ui->near->add<Prompts>();
    prompts->tree = &tree;
    prompts->hello = true;
    prompts->seams.me = [] { return std::optional<Vec3>(Vec3{340, 200, 0}); };
    prompts->seams.screen = [](Vec3 p) { return std::optional<Vec2>(Vec2{p.x, p.y}); };
    for (int i = 0; i < 40; ++i) scene.frame(1.0 / 60);  // shown and faded in
    UiEvent f;
    f.kind = UiEvent::Kind::key;
    f.device = UiEvent::Device::keyboard;
    f.physical = 9;
    f.pressed = true;
    ASSERT_TRUE(prompts->act(f));
    for (int i = 0; i < 30; ++i) scene.frame(1.0 / 60);  // half a second of the hold
    ui->paint();

    ASSERT_TRUE(ctx->make_current());
    CanvasGl gl;
    ASSERT_TRUE(gl.draw(ui->canvas(), kW, kH, 1));
    auto px = ctx->read_rgba();
    test::save_shot(px, kW, kH, "prompt_cards.png");

    const Prompts::Card &door = prompts->shown.at(11), &pick = prompts->shown.at(21);
    ASSERT_TRUE(door.drawn);
    ASSERT_TRUE(pick.drawn);
    EXPECT_NEAR(pick.part, 0.5, 0.05);
    const Rect2 a = door.face->global_rect(), b = pick.face->global_rect();
    EXPECT_NEAR(a.x + a.w / 2, 250, 1);
    EXPECT_FLOAT_EQ(a.y, 170);
    EXPECT_FLOAT_EQ(a.h, PromptCard::H);
    EXPECT_NEAR(b.x + b.w / 2, 430, 1);
    EXPECT_FLOAT_EQ(a.w, PromptCard::width_for("Open", "Door"));

    auto at = [&](float x, float y) {
      std::size_t i = (static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 4;
      return std::array<int, 3>{px[i], px[i + 1], px[i + 2]};
    };
    auto bright = [&](float x, float y) {
      auto c = at(x, y);
      return c[0] + c[1] + c[2];
    };
    // The key cap is a near-white square at (32, 30) of the card; the backdrop around it is not.
    EXPECT_GT(bright(a.x + 32 - 8, a.y + 30 - 8), 600);
    EXPECT_LT(bright(a.x + 6, a.y + 56), 500);
    // The hold ring, half done: its progress arc (from the top, clockwise) lights the right side
    // of the ring; the left side is only the faint track, though still lighter than the glass.
    const float cx = b.x + 32, cy = b.y + 30;
    EXPECT_GT(bright(cx + 17.5f, cy), bright(cx - 17.5f, cy) + 150);
    EXPECT_GT(bright(cx - 17.5f, cy), bright(cx - 14, cy) + 60);
  }
}

}  // namespace
}  // namespace kiv
