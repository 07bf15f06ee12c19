// The purchase overlay through the scripts' act "shop": what the card shows for each kind of
// request, the choice going back as news, "Buying", the outcome and the countdown.
#include "place/shop.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "place/game_vm.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/label.h"

namespace kiv {
namespace {

using json = nlohmann::json;

json request(std::int64_t n, json more = json::object()) {
  json r = {{"n", n},         {"name", "Sword"}, {"text", "Sharp"}, {"owned", false},
            {"sale", true},   {"price", 1500},   {"fail", true},    {"icon", ""}};
  r.update(more);
  return r;
}

struct Shop : ::testing::Test {
  GameVm host;
  void SetUp() override { host.on = true; }
  Purchase& show(const json& r) {
    host.act("shop", json::array({r}));
    return *host.shop();
  }
  std::vector<json> answers() {
    std::vector<json> out;
    for (const json& n : host.news)
      if (n[0] == "shop") out.push_back(n);
    return out;
  }
};

TEST(PurchaseText, PricesAndThumbnails) {
  const std::pair<double, std::string> prices[] = {
      {1000000, "1,000,000 Robux"}, {1500, "1,500 Robux"}, {999, "999 Robux"}, {0, "Free"},
      {-5, ""}, {std::numeric_limits<double>::quiet_NaN(), ""}, {1e300, ""}};
  for (auto& [n, text] : prices) EXPECT_EQ(Purchase::robux(n), text) << n;
  EXPECT_EQ(Purchase::thumb("rbxthumb://type=GamePass&id=42&w=420&h=420"), "thumb/GamePass/42/150");
  EXPECT_EQ(Purchase::thumb("rbxthumb://w=150"), "thumb/Asset/0/150");
  EXPECT_EQ(Purchase::thumb("rbxthumb://type=../../x&id=1"), "");
  EXPECT_EQ(Purchase::thumb("https://example.com/x.png"), "");
}

TEST_F(Shop, WhatEachRequestShows) {
  struct Case {
    json more;
    std::string price, cancel;
    bool buy, fail;
  } cases[] = {
      {json::object(), "1,500 Robux", "Cancel", true, true},
      {{{"owned", true}}, "You already own this", "OK", false, false},
      {{{"sale", false}}, "Not for sale", "OK", false, false},
      {{{"kind", "Premium"}}, "", "Cancel", true, true},
      {{{"kind", "Subscription"}, {"fail", false}}, "", "Cancel", true, false},
      {{{"price", -3}}, "Not for sale", "OK", false, false},
  };
  for (const Case& c : cases) {
    Purchase& p = show(request(1, c.more));
    EXPECT_TRUE(p.open());
    EXPECT_EQ(p.price->visible() ? p.price->text : "", c.price) << c.more.dump();
    EXPECT_EQ(p.cancel->text, c.cancel) << c.more.dump();
    EXPECT_EQ(p.buy->visible(), c.buy) << c.more.dump();
    EXPECT_EQ(p.fail->visible(), c.fail) << c.more.dump();
    EXPECT_EQ(p.note->visible(), c.buy) << c.more.dump();
  }
  // The single OK of an owned item answers "cancel".
  Purchase& p = show(request(9, {{"owned", true}}));
  p.say("cancel");
  EXPECT_EQ(answers().back(), json::array({"shop", 9, "cancel"}));
  EXPECT_FALSE(p.open());
}

TEST_F(Shop, BuyWaitsThenConfirmsAndCloses) {
  Purchase& p = show(request(3));
  p.say("buy");
  EXPECT_EQ(answers(), std::vector<json>{json::array({"shop", 3, "buy"})});
  EXPECT_EQ(p.buy->text, "Buying");
  EXPECT_TRUE(p.buy->disabled);
  EXPECT_FALSE(p.cancel->visible());
  EXPECT_FALSE(p.fail->visible());
  host.act("shop", json::array({{{"done", "bought"}}}));
  EXPECT_EQ(p.price->text, "Yours now");
  EXPECT_FALSE(p.buy->visible());
  EXPECT_EQ(p.cancel->text, "OK");
  p.process(2.4);
  EXPECT_TRUE(p.open());
  p.process(0.2);
  EXPECT_FALSE(p.open());
  EXPECT_EQ(answers().size(), 1u);  // nothing more was sent
  // A failed outcome closes at once; Escape while buying sends "cancel" after the "buy".
  show(request(4)).say("buy");
  host.act("shop", json::array({{{"done", "failed"}}}));
  EXPECT_FALSE(p.open());
  show(request(5)).say("buy");
  p.say("cancel");
  EXPECT_EQ(answers().back(), json::array({"shop", 5, "cancel"}));
  EXPECT_FALSE(p.open());
}

TEST_F(Shop, ANewRequestReplacesTheOneWaiting) {
  Purchase& p = show(request(1));
  show(request(2, {{"name", "Shield"}}));
  EXPECT_EQ(p.title->text, "Shield");
  p.say("fail");
  EXPECT_EQ(answers(), std::vector<json>{json::array({"shop", 2, "fail"})});
  // An outcome with nothing shown does nothing; contents rows are made per entry.
  host.act("shop", json::array({{{"done", "bought"}}}));
  EXPECT_FALSE(p.open());
  show(request(6, {{"items", {{{"name", "A"}, {"owned", true}}, {{"name", "B"}, {"price", 25}}, 7}}}));
  EXPECT_EQ(p.items->child_count(), 2u);
}

}  // namespace
}  // namespace kiv
