// The Shop panel drawn offscreen through Mesa: the people beside a person's goods, owned ones in
// green and a problem reported by Roblox in amber. The frame goes to gpu-shots/shop_panel.png in
// the build folder.
#include <gtest/gtest.h>

#include "dev/shop.h"
#include "support/desk_shot.h"

namespace kiv {
namespace {

using nlohmann::json;

TEST(ShopGpu, OwnedGoodsShowInGreenAndProblemsInAmber) {
  test::DeskShot shot("shop");
  ASSERT_NE(shot.ctx, nullptr) << "no offscreen GL context";
  {
    auto* p = shot.put<ShopPanel>("shop");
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

    const auto px = shot.shoot("shop_panel.png");
    ASSERT_FALSE(px.empty());
    auto count = [&](Color c, const Rect2& r) { return test::DeskShot::count(px, c, r); };
    EXPECT_GT(count(DevType::GOOD, p->sheet->global_rect()), 40);
    EXPECT_GT(count(DevType::WARN, p->sheet->global_rect()), 20);
    EXPECT_GT(count(DevType::WARN, p->people_table->global_rect()), 3);  // the changes count
  }
}

}  // namespace
}  // namespace kiv
