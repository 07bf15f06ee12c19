// The Shop panel's command field and its offering line: what each typed command gives, the help
// for anything else, and ids that are not whole numbers kept out of the line run on the server.
#include <gtest/gtest.h>

#include "dev/shop_words.h"

namespace kiv {
namespace {

using nlohmann::json;

TEST(ShopWords, TypedCommands) {
  struct Case {
    std::string text;
    bool help;
    std::string kind;
    json id, on;
    std::int64_t user;
  };
  const std::vector<Case> cases = {
      {"premium", false, "Premium", 0, true, 0},
      {"  GamePass   123 ", false, "GamePass", 123, true, 0},
      {"Group 55", false, "Group", 55, true, 0},
      {"group 55 200", false, "Group", 55, 200, 0},
      {"Subscription EXP-1", false, "Subscription", "EXP-1", true, 0},
      {"user 1234", false, "", nullptr, true, 1234},
      {"user bob", true, "", nullptr, true, 0},
      {"Gamepass", true, "", nullptr, true, 0},
      {"GamePass 12x", true, "", nullptr, true, 0},
      {"Asset 99999999999999999999", true, "", nullptr, true, 0},
      {"Car 5", true, "", nullptr, true, 0},
  };
  for (const Case& c : cases) {
    const auto got = ShopWords::read(c.text);
    EXPECT_EQ(got.help, c.help) << c.text;
    if (c.help) continue;
    EXPECT_EQ(got.kind, c.kind) << c.text;
    EXPECT_EQ(got.user, c.user) << c.text;
    if (!c.kind.empty()) {
      EXPECT_EQ(got.id, c.id) << c.text;
      EXPECT_EQ(got.on, c.on) << c.text;
    }
  }
  EXPECT_TRUE(ShopWords::read("   ").nothing);
}

TEST(ShopWords, TheOfferLineTakesOnlyWholeNumbers) {
  EXPECT_EQ(*ShopWords::offer_line("GamePass", 1, 123),
            "game:GetService('MarketplaceService'):PromptGamePassPurchase(assert(game.Players:GetPlayerByUserId(1), "
            "'not here'), 123)");
  EXPECT_EQ(ShopWords::offer_line("Product", 1, 777.0)->find("PromptProductPurchase("), 38u);
  EXPECT_NE(ShopWords::offer_line("Bundle", "42", "9")->find("GetPlayerByUserId(42), 'not here'), 9)"), std::string::npos);
  for (const json& bad : {json("12; os.exit()"), json("1e3"), json(" 5"), json(1.5), json(nullptr), json::array({1}),
                          json(std::numeric_limits<double>::infinity())})
    EXPECT_FALSE(ShopWords::offer_line("Asset", 1, bad)) << bad.dump();
  EXPECT_FALSE(ShopWords::offer_line("Asset", "1) print('x'", 5));
  // Kinds with no purchase prompt offer nothing.
  EXPECT_FALSE(ShopWords::offer_line("Premium", 1, 0));
  EXPECT_FALSE(ShopWords::offer_line("Group", 1, 55));
}

}  // namespace
}  // namespace kiv
