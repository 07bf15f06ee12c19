// The Explorer drawn offscreen through Mesa, docked right over a small tree with a part selected:
// the tree with its triangles and class icons above the property sheet. The frame goes to
// gpu-shots/explorer.png in the build folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/hud_scene.h"
#include "dev/dev_desk.h"
#include "dev/dev_host.h"
#include "dev/explorer.h"
#include "dev/things.h"
#include "ent.h"
#include "main_node.h"
#include "platform/canvas_gl.h"
#include "platform/clock.h"
#include "platform/control_tree.h"
#include "platform/gl_context.h"
#include "platform/scene_tree.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

using nlohmann::json;
// Draws the Explorer into an offscreen image and checks both its place on the desk and the pixels
// that come out. A small instance tree feeds Things, which the DevHost hands to the panel; the
// panel is ticked, laid out, recorded into a Canvas and then rendered by CanvasGl. Selection and
// layout have to be finished before the drawing, because the pixel check looks for the selected
// row.
constexpr int kW = 1600, kH = 900;

TEST(ExplorerGpu, DockedRightWithTheTreeAboveTheSheet) {
  auto ctx = GlContext::offscreen(kW, kH);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  test::headless_ui();
  // The process id keeps test processes running at the same time out of each other's desk
  // settings.
  const auto dir =
      std::filesystem::temp_directory_path() / ("kiv-explorer-gpu-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::uint64_t us = 10'000'000;
  // The clock reads a local by reference and nothing advances it, so time stands still during the
  // test. The source must be reset before that local goes out of scope.
  Clock::set_source([&] { return us; });
  {
    // The inner scope destroys the panel, desk and host before the clock is reset and the
    // directory removed.
    Tree_ instances;
    instances.apply(
        json::array({
            json::array({"new", 2, "Workspace", 1, {{"Name", "Workspace"}}}),
            json::array({"new", 3, "Lighting", 1, {{"Name", "Lighting"}}}),
            json::array({"new", 10, "Model", 2, {{"Name", "House"}}}),
            json::array({"new",
                         11,
                         "Part",
                         2,
                         {{"Name", "Door"}, {"Anchored", true}, {"Color", json::array({"c3", 1, 0.5, 0})}}}),
            json::array({"new", 12, "Folder", 2, {{"Name", "Props"}}}),
            json::array({"new", 13, "Part", 10, {{"Name", "Roof"}}}),
        }),
        true);
    std::vector<PlayerRecord> players;
    std::map<int, EntPtr> ents;
    json cars = json::object();
    auto things = std::make_shared<Things>();
    // Things gets the addresses of locals, which are declared before it and so outlive it.
    things->live = {&instances, &players, &ents, &cars, false};
    things->learn_explorer(R"({"heads": {"Appearance": "Color", "Behavior": "Anchored", "Data": "Name"}})");

    Main main{{}};
    DevHost dev;
    dev.main = &main;
    dev.allowed = "yes";
    dev.things = things;
    SceneTree tree;
    auto* root = tree.root()->add<Layer>(1, "Root");
    auto* game = root->add<Control>("Game");
    game->cover();
    test::stripes(game);
    DevDesk* desk = DevDesk::lay(root, dir / "dev.cfg");
    desk->layer()->visible = true;
    // Two scales are in play: a root unit covers 1.5 pixels, making the layout about 1067 by 600,
    // while a desk unit covers 2.
    desk->fit({kW, kH}, 2, kW / 1.5f);

    auto made = std::make_unique<Explorer>();
    made->id = "explorer";
    made->dev = &dev;
    // Ownership moves to the desk here; x stays a plain pointer, usable while the desk keeps the
    // panel.
    auto* x = static_cast<Explorer*>(desk->put(std::move(made)));
    x->start();
    x->set_visible(true);
    x->opened();
    desk->arrange();
    ControlTree::layout(root, {kW / 1.5f, kH / 1.5f});
    x->tick(0.2);
    dev.select(11);
    // This tick follows the selection so that the tree can mark the Door's row before the frame is
    // laid out and drawn.
    x->tick(0.2);
    ControlTree::layout(root, {kW / 1.5f, kH / 1.5f});
    ControlTree::layout(root, {kW / 1.5f, kH / 1.5f});
    Canvas canvas;
    ControlTree::draw(tree.root(), canvas);
    CanvasGl gl;
    ASSERT_TRUE(gl.draw(canvas, kW, kH, 1.5f));
    auto px = ctx->read_rgba();
    test::save_shot(px, kW, kH, "explorer.png");

    EXPECT_EQ(x->dock, "right");
    EXPECT_TRUE(x->split->vertical());  // 400 wide: the tree stands above the sheet
    EXPECT_GE(x->position().x + x->size().x, desk->size().x - 1);
    // Together with the check on the right edge, this limits the panel to about half of the desk.
    EXPECT_GE(x->position().x, desk->size().x / 2);
    EXPECT_GE(x->tree->sel, 0);
    // The selected row's highlight is drawn inside the panel.
    bool highlighted = false;
    const Vec2 at = x->position();
    // Desk units are doubled to get pixels. Every second column is enough, since a highlight is
    // far wider than one pixel.
    for (int sx = int(at.x * 2); sx < int((at.x + x->size().x) * 2) && !highlighted; sx += 2)
      for (int sy = int(at.y * 2); sy < int((at.y + x->size().y) * 2) && !highlighted; ++sy) {
        // Four bytes per pixel, row by row: x 1000, y 100 gives (100 * 1600 + 1000) * 4 = 644000.
        const std::size_t i = (std::size_t(sy) * kW + std::size_t(sx)) * 4;
        highlighted = std::abs(int(px[i]) - 33) < 6 && std::abs(int(px[i + 1]) - 82) < 6 &&
                      std::abs(int(px[i + 2]) - 140) < 6;
      }
    EXPECT_TRUE(highlighted);
    // Panels are closed while the desk and the host they point to still exist.
    dev.shut("all");
    dev.main = nullptr;
  }
  Clock::reset_source();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kiv
