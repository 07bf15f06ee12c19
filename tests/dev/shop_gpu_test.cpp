// The Shop panel drawn offscreen through Mesa: the people beside a person's goods, owned ones in
// green and a problem reported by Roblox in amber. The frame goes to gpu-shots/shop_panel.png in
// the build folder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "core/hud_scene.h"
#include "dev/dev_desk.h"
#include "dev/shop.h"
#include "platform/canvas_gl.h"
#include "platform/control_tree.h"
#include "platform/gl_context.h"
#include "platform/scene_tree.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

using nlohmann::json;

constexpr int kW = 960, kH = 540;

TEST(ShopGpu, OwnedGoodsShowInGreenAndProblemsInAmber) {
  auto ctx = GlContext::offscreen(kW, kH);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  test::headless_ui();
  const auto dir = std::filesystem::temp_directory_path() / ("kiv-shop-gpu-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    SceneTree tree;
    auto* root = tree.root()->add<Layer>(1, "Root");
    DevDesk* desk = DevDesk::lay(root, dir / "dev.cfg");
    desk->layer()->visible = true;
    desk->fit({kW, kH}, 1, kW);
    auto made = std::make_unique<ShopPanel>();
    made->id = "shop";
    auto* p = static_cast<ShopPanel*>(desk->put(std::move(made)));
    p->start();
    p->set_visible(true);
    p->people = {{{"user", 1}, {"name", "Tess"}, {"real", true}, {"changed", 2}},
                 {{"user", 77}, {"name", "Guest77"}, {"real", false}, {"changed", 0}}};
    p->user = 1;
    p->people_table->set_count(2);
    p->people_table->sel = 0;
    p->rows = {{{"kind", "GamePass"}, {"id", 123}, {"name", "VIP"}, {"there", true}, {"here", nullptr}},
               {{"kind", "GamePass"}, {"id", 456}, {"name", "Speed"}, {"there", false}, {"here", true}},
               {{"kind", "Asset"}, {"id", 9001}, {"name", "Hat"}, {"there", "Roblox did not answer"}, {"here", nullptr}},
               {{"kind", "Group"}, {"id", 55}, {"name", "Builders"}, {"there", 10}, {"here", 200}}};
    p->sheet->set_count(4);
    p->set_note("2 purchases     0 receipts open");

    desk->arrange();
    ControlTree::layout(root, {kW, kH});
    ControlTree::layout(root, {kW, kH});
    Canvas canvas;
    ControlTree::draw(tree.root(), canvas);
    CanvasGl gl;
    ASSERT_TRUE(gl.draw(canvas, kW, kH, 1));
    auto px = ctx->read_rgba();
    test::save_shot(px, kW, kH, "shop_panel.png");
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
    EXPECT_GT(count(DevType::GOOD, p->sheet->global_rect()), 40);
    EXPECT_GT(count(DevType::WARN, p->sheet->global_rect()), 20);
    EXPECT_GT(count(DevType::WARN, p->people_table->global_rect()), 3);  // the changes count
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kiv
