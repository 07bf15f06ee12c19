// The data-store panel drawn offscreen through Mesa: stores, keys with their marks, a value tree
// with a difference in amber, its info lines and the blue frame of the list that holds the keys.
// The frame goes to gpu-shots/data_panel.png in the build folder.
#include <gtest/gtest.h>

#include "dev/data_panel.h"
#include "dev/store_text.h"
#include "support/desk_shot.h"

namespace kiv {
namespace {

using nlohmann::json;

TEST(DataGpu, TheValueTreeShowsItsDifferencesAndTheFocusedListIsFramed) {
  test::DeskShot shot("data");
  ASSERT_NE(shot.ctx, nullptr) << "no offscreen GL context";
  {
    auto* p = shot.put<DataPanel>("store");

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

    const auto px = shot.shoot("data_panel.png");
    ASSERT_FALSE(px.empty());
    auto count = [&](Color c, const Rect2& r) { return test::DeskShot::count(px, c, r); };
    // The difference in amber in the sheet; the keys' frame in blue, around the keys only.
    EXPECT_GT(count(DevType::WARN, p->sheet->global_rect()), 20);
    EXPECT_GT(count(DevType::BLUE, p->keys_table->global_rect().grown(1, 1, 1, 1)), 100);
    EXPECT_LT(count(DevType::BLUE, p->stores_table->global_rect()), 20);
  }
}

}  // namespace
}  // namespace kiv
