// The Shop panel in a joined client against kiv-testserver --dev with the sample place's shop:
// a person's passes as reported and as changed here, a change applied and read back, an offer
// that sends one line with whole-number ids (and closes the panel), a non-numeric id refused
// before anything is sent, and the actions that need a line.
#include <gtest/gtest.h>

#include "dev/dev_host.h"
#include "dev/shop.h"
#include "support/joined_client.h"

namespace kiv {
namespace {

using nlohmann::json;

class ShopE2e : public JoinedClient {};

TEST_F(ShopE2e, OwnsChangesAndOffers) {
  TestServer server({"--dev", "tok"});
  ASSERT_TRUE(server.started());
  start(server);
  ASSERT_TRUE(frames_until([&] { return playing(main()); }, std::chrono::seconds(20)));
  DevHost* dev = main()->dev;
  auto* shop = dynamic_cast<ShopPanel*>(dev->open("shop"));
  ASSERT_NE(shop, nullptr);
  ASSERT_TRUE(server.wait_line("recv dev shop"));

  // The first person is chosen and their passes listed.
  ASSERT_TRUE(frames_until([&] { return shop->user == 1 && shop->rows.size() == 5 && !shop->busy(); }));
  EXPECT_EQ(shop->people.size(), 2u);
  auto texts = shop->sheet_texts();
  EXPECT_EQ(texts[0], json({"GamePass", "123", "VIP", "yes", "", "yes"}));
  EXPECT_EQ(texts[1], json({"GamePass", "456", "Speed", "no", "", "no"}));
  // A problem text from Roblox without a change here counts as no.
  EXPECT_EQ(texts[2][5], "no");
  EXPECT_EQ(texts[4][3], "rank 10");
  EXPECT_NE(shop->note().find("1 purchases"), std::string::npos) << shop->note();

  // Giving the second pass: read back as given here.
  shop->sheet->sel = 1;
  shop->press("give");
  ASSERT_TRUE(frames_until([&] { return dev->toast_text() == "GamePass 456: given"; }));
  ASSERT_TRUE(frames_until([&] { return shop->rows.size() == 5 && shop->sheet_texts()[1][4] == "yes"; }));
  EXPECT_EQ(shop->sheet_texts()[1][5], "yes");
  shop->typed("Group 55 200");
  ASSERT_TRUE(frames_until([&] { return dev->toast_text() == "Group 55: given"; }));
  ASSERT_TRUE(frames_until([&] { return shop->sheet_texts()[4][4] == "rank 200"; }));
  shop->press("reset");
  ASSERT_TRUE(frames_until([&] { return dev->toast_text() == "Everything as on Roblox again"; }));
  ASSERT_TRUE(frames_until([&] { return shop->sheet_texts()[1][4] == ""; }));

  // Actions that need a line; a product is never owned.
  shop->show_tab("sells");
  ASSERT_TRUE(frames_until([&] { return shop->rows.size() == 3 && !shop->busy(); }));
  shop->press("offer");
  EXPECT_EQ(dev->toast_text(), "Choose a line first");
  shop->sheet->sel = 1;
  shop->press("give");
  EXPECT_EQ(dev->toast_text(), "A product is not owned: offer it and buy it");

  // An id that is not a whole number never reaches the line.
  shop->sheet->sel = 2;
  shop->press("offer");
  EXPECT_EQ(dev->toast_text(), ShopPanel::NOT_WHOLE);
  EXPECT_TRUE(shop->last_line.empty());
  EXPECT_FALSE(shop->busy());

  // An offer runs one line with the numbers in it and closes the panel.
  shop->sheet->sel = 0;
  shop->press("offer");
  EXPECT_EQ(shop->last_line,
            "game:GetService('MarketplaceService'):PromptGamePassPurchase(assert(game.Players:GetPlayerByUserId(1), "
            "'not here'), 123)");
  ASSERT_TRUE(server.wait_line("recv dev run"));
  ASSERT_TRUE(frames_until([&] { return !dev->is_open("shop"); }));
}

}  // namespace
}  // namespace kiv
