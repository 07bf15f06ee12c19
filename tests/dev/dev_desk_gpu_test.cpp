// The desk drawn offscreen through Mesa: an empty panel docked right and an empty loose one over
// stripes that stand for the game, at a screen scale of 2 whatever the game's interface uses.
// The frame goes to gpu-shots/dev_desk.png in the build folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/hud_scene.h"
#include "dev/dev_desk.h"
#include "platform/canvas_gl.h"
#include "platform/control_tree.h"
#include "platform/gl_context.h"
#include "platform/scene_tree.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

constexpr int kW = 960, kH = 540;

TEST(DevDeskGpu, AnEmptyDockedAndALoosePanel) {
  auto ctx = GlContext::offscreen(kW, kH);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  test::headless_ui();
  const auto dir = std::filesystem::temp_directory_path() / ("kiv-desk-gpu-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    SceneTree tree;
    auto* root = tree.root()->add<Layer>(1, "Root");
    auto* game = root->add<Control>("Game");
    game->cover();
    test::stripes(game);
    DevDesk* desk = DevDesk::lay(root, dir / "dev.cfg");
    desk->layer()->visible = true;
    // The frame's pixels are the window's; a screen of scale 2 under an interface at 1.5.
    desk->fit({kW, kH}, 2, kW / 1.5f);
    auto docked = std::make_unique<Panel_>();
    docked->id = "explorer";
    docked->title = "Explorer";
    docked->set_note("12 things");
    auto loose = std::make_unique<Panel_>();
    loose->id = "help";
    loose->title = "Developer tools";
    loose->dock = "loose";
    loose->wide_ = 220;
    loose->tall = 120;
    loose->spot = {40, 90};
    Panel_* d = desk->put(std::move(docked));
    Panel_* l = desk->put(std::move(loose));
    d->set_visible(true);
    l->set_visible(true);
    desk->arrange();
    ControlTree::layout(root, {kW / 1.5f, kH / 1.5f});
    ControlTree::layout(root, {kW / 1.5f, kH / 1.5f});
    Canvas canvas;
    ControlTree::draw(tree.root(), canvas);
    CanvasGl gl;
    ASSERT_TRUE(gl.draw(canvas, kW, kH, 1.5f));
    auto px = ctx->read_rgba();
    test::save_shot(px, kW, kH, "dev_desk.png");

    // A desk of 480 by 270 units, each unit 2 pixels.
    EXPECT_EQ(desk->size(), (Vec2{480, 270}));
    // A side dock takes at most 70 % of the desk's width.
    EXPECT_EQ(d->size().x, 336);
    EXPECT_EQ(d->position().x, desk->size().x - 336);
    EXPECT_EQ(d->position().y, desk->top());
    EXPECT_EQ(l->position(), (Vec2{40, 90}));
    auto at = [&](float x, float y) {
      const std::size_t i = (static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 4;
      return Color{px[i] / 255.0f, px[i + 1] / 255.0f, px[i + 2] / 255.0f, 1};
    };
    // The kit's background, nearly opaque: far darker than either stripe (whose sums are 1.3
    // and 1.0).
    auto dark = [](Color c) { return c.r + c.g + c.b < 0.5f; };
    // Inside each panel's body the background is the kit's dark one, on both stripes' colours.
    EXPECT_TRUE(dark(at((d->position().x + 100) * 2, (d->position().y + 100) * 2)));
    const Color in_loose = at((l->position().x + 100) * 2, (l->position().y + 60) * 2);
    EXPECT_TRUE(dark(in_loose)) << in_loose.r << " " << in_loose.g << " " << in_loose.b;
    // Outside every panel and below the status box the game shows.
    const Color game_px = at(20 * 2, 250 * 2);
    EXPECT_FALSE(dark(game_px));
    // Some of the title's white ink is on the title bar.
    bool ink = false;
    for (float x = d->position().x + 6; x < d->position().x + 70 && !ink; x += 0.5f)
      for (float y = d->position().y + 2; y < d->position().y + 15 && !ink; y += 0.5f) {
        const Color c = at(x * 2, y * 2);
        ink = c.r > 0.7f && c.g > 0.7f && c.b > 0.7f;
      }
    EXPECT_TRUE(ink);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kiv
