// The data-store panel drawn offscreen through Mesa: stores, keys with their marks, a value tree
// with a difference in amber, its info lines and the blue frame of the list that holds the keys.
// The frame goes to gpu-shots/data_panel.png in the build folder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "core/hud_scene.h"
#include "dev/data_panel.h"
#include "dev/dev_desk.h"
#include "dev/store_text.h"
#include "platform/canvas_gl.h"
#include "platform/control_tree.h"
#include "platform/gl_context.h"
#include "platform/scene_tree.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

using nlohmann::json;

constexpr int kW = 960, kH = 540;

TEST(DataGpu, TheValueTreeShowsItsDifferencesAndTheFocusedListIsFramed) {
  auto ctx = GlContext::offscreen(kW, kH);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  test::headless_ui();
  const auto dir = std::filesystem::temp_directory_path() / ("kiv-data-gpu-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    SceneTree tree;
    auto* root = tree.root()->add<Layer>(1, "Root");
    DevDesk* desk = DevDesk::lay(root, dir / "dev.cfg");
    desk->layer()->visible = true;
    desk->fit({kW, kH}, 1, kW);
    auto made = std::make_unique<DataPanel>();
    made->id = "store";
    auto* p = static_cast<DataPanel*>(desk->put(std::move(made)));
    p->start();
    p->set_visible(true);

    p->store_rows = {{{"kind", "d"}, {"store", "PlayerData"}, {"scope", "global"}, {"used", true}, {"seen", 3}, {"changed", 1}},
                     {{"kind", "o"}, {"store", "Top"}, {"scope", "global"}, {"used", true}, {"seen", 3}, {"changed", 0}}};
    p->stores_table->set_count(2);
    p->stores_table->sel = 0;
    p->store = p->store_rows[0];
    p->key_rows = {{{"kind", "d"}, {"store", "PlayerData"}, {"scope", "global"}, {"key", "Player_1"}, {"state", "changed"}, {"size", 96}},
                   {{"kind", "d"}, {"store", "PlayerData"}, {"scope", "global"}, {"key", "Player_2"}, {"state", "cloud"}, {"size", 90}},
                   {{"kind", "d"}, {"store", "PlayerData"}, {"scope", "global"}, {"key", "Player_3"}, {"state", "new"}, {"size", 40}, {"held", true}}};
    p->keys_table->set_count(3);
    p->keys_table->sel = 0;
    p->key = p->key_rows[0];
    p->details = {{"has", true},
                  {"value", {{"Cash", 2000}, {"Name", "Ann"}, {"Items", {"sword", "shield"}}, {"Flags", {{"vip", true}}}}},
                  {"cloud", {{"at", 1767225600000}, {"size", 96}}},
                  {"mem", {{"at", 1767225700000}, {"size", 97}, {"gone", false}}}};
    const json diff = {{"path", {"Cash"}}, {"there", "1500"}, {"here", 2000}};
    p->diffs[StoreText::path_key(diff["path"])] = diff;
    p->show_tab("value");
    p->focus_side(1);

    desk->arrange();
    ControlTree::layout(root, {kW, kH});
    ControlTree::layout(root, {kW, kH});
    Canvas canvas;
    ControlTree::draw(tree.root(), canvas);
    CanvasGl gl;
    ASSERT_TRUE(gl.draw(canvas, kW, kH, 1));
    auto px = ctx->read_rgba();
    test::save_shot(px, kW, kH, "data_panel.png");

    auto count = [&](Color c, const Rect2& r) {
      int n = 0;
      for (int y = int(r.y); y < int(r.y + r.h) && y < kH; ++y)
        for (int x = int(r.x); x < int(r.x + r.w) && x < kW; ++x) {
          const std::size_t i = (std::size_t(y) * kW + std::size_t(x)) * 4;
          if (std::abs(px[i] / 255.0f - c.r) < 0.05f && std::abs(px[i + 1] / 255.0f - c.g) < 0.05f &&
              std::abs(px[i + 2] / 255.0f - c.b) < 0.05f)
            ++n;
        }
      return n;
    };
    // The difference in amber in the sheet; the keys' frame in blue, around the keys only.
    EXPECT_GT(count(DevType::WARN, p->sheet->global_rect()), 20);
    EXPECT_GT(count(DevType::BLUE, p->keys_table->global_rect().grown(1, 1, 1, 1)), 100);
    EXPECT_LT(count(DevType::BLUE, p->stores_table->global_rect()), 20);
    if (Control* f = Control::focused()) f->release_focus();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kiv
