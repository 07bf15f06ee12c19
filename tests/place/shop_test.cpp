// The purchase overlay through the scripts' act "shop": what the card shows for each kind of
// request, the choice going back as news, "Buying", the outcome and the countdown.
#include "place/shop.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "core/glass.h"
#include "core/look.h"
#include "place/game_vm.h"
#include "place/shop_picture.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/engine.h"
#include "platform/input.h"
#include "platform/label.h"
#include "platform/panel_container.h"
#include "platform/scroll_container.h"
#include "platform/scene_tree.h"

namespace kiv {
namespace {

using json = nlohmann::json;

// Gives a complete request for a sellable Sword, with the top-level keys of `more` laid over it:
// {"owned", true} flips one field, while new keys such as "kind" or "items" are added.
json request(std::int64_t n, json more = json::object()) {
  json r = {{"n", n},         {"name", "Sword"}, {"text", "Sharp"}, {"owned", false},
            {"sale", true},   {"price", 1500},   {"fail", true},    {"icon", ""}};
  r.update(more);
  return r;
}

// Runs the overlay behind a real GameVm, so requests enter through act "shop" and choices are read
// back from host.news. Both last for one test.
struct Shop : ::testing::Test {
  GameVm host;
  void SetUp() override { host.on = true; }
  // The reference stays good across later calls: the tests keep the first one and see the next
  // request through it.
  Purchase& show(const json& r) {
    host.act("shop", json::array({r}));
    return *host.shop();
  }
  // Entries pile up over a whole test, so callers that show several requests look at back(). Each
  // news item must be a JSON array, since n[0] throws on an object.
  std::vector<json> answers() {
    std::vector<json> out;
    for (const json& n : host.news)
      if (n[0] == "shop") out.push_back(n);
    return out;
  }
};

TEST(PurchaseText, PricesAndThumbnails) {
  // Zero is a price of its own, "Free", while a negative, a NaN and a number far too big for a
  // 64-bit integer all give an empty text.
  const std::pair<double, std::string> prices[] = {
      {1000000, "1,000,000 Robux"}, {1500, "1,500 Robux"}, {999, "999 Robux"}, {0, "Free"},
      {-5, ""}, {std::numeric_limits<double>::quiet_NaN(), ""}, {1e300, ""}};
  for (auto& [n, text] : prices) EXPECT_EQ(Purchase::robux(n), text) << n;
  // The size asked for is not kept: 420 comes out as 150.
  EXPECT_EQ(Purchase::thumb("rbxthumb://type=GamePass&id=42&w=420&h=420"), "thumb/GamePass/42/150");
  // A missing type or id falls back to Asset and 0.
  EXPECT_EQ(Purchase::thumb("rbxthumb://w=150"), "thumb/Asset/0/150");
  // The type becomes part of a path-like name, so one with dots and slashes gives no name at all.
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
  // The cases share one overlay and none is answered, so each also checks that the one before left
  // nothing behind: Buy, hidden by the owned and not-for-sale cases, must be back for Premium.
  for (const Case& c : cases) {
    Purchase& p = show(request(1, c.more));
    EXPECT_TRUE(p.open());
    // A hidden price label counts as "", whatever text it still holds.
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
  // The outcome arrives by the same act as a request, told apart by its "done" key.
  host.act("shop", json::array({{{"done", "bought"}}}));
  EXPECT_EQ(p.price->text, "Yours now");
  EXPECT_FALSE(p.buy->visible());
  EXPECT_EQ(p.cancel->text, "OK");
  // Brackets the countdown: still open after 2.4 s, closed by 2.6 s.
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
  // Request 1 was replaced before any choice, so it must leave no answer; the whole list is
  // compared to show that.
  p.say("fail");
  EXPECT_EQ(answers(), std::vector<json>{json::array({"shop", 2, "fail"})});
  // An outcome with nothing shown does nothing; contents rows are made per entry.
  host.act("shop", json::array({{{"done", "bought"}}}));
  EXPECT_FALSE(p.open());
  // Three entries, but the bare 7 is no object and gets no row, which leaves two.
  show(request(6, {{"items", {{{"name", "A"}, {"owned", true}}, {{"name", "B"}, {"price", 25}}, 7}}}));
  EXPECT_EQ(p.items->child_count(), 2u);
}

TEST(ShopFade, TheCardFadesOverADimLayerOnFrostedGlass) {
  SceneTree tree;
  auto* p = tree.root()->add<Purchase>();
  p->setup(nullptr);
  auto ask = [&](std::int64_t n) { p->hear(request(n)); };
  ask(1);
  ASSERT_TRUE(p->card);
  EXPECT_NE(Glass::of(p->card), nullptr);
  EXPECT_EQ(p->child(0)->name(), "Dim");
  // In without growing: from clear to opaque at scale 1.
  EXPECT_EQ(p->opacity, 0);
  EXPECT_EQ(p->scale, (Vec2{1, 1}));
  // Ten frames of 0.05 s give the fade-in half a second to end.
  for (int i = 0; i < 10; ++i) tree.frame(0.05);
  EXPECT_EQ(p->opacity, 1);
  // Out: the pointer goes through it while it fades; it hides, then takes the pointer again.
  p->say("cancel");
  EXPECT_TRUE(p->visible());
  EXPECT_EQ(p->mouse_filter, MouseFilter::ignore);
  // At 0.08 s the card has begun to clear; three more frames, 0.23 s in all, must see it hidden.
  tree.frame(0.08);
  EXPECT_LT(p->opacity, 1);
  for (int i = 0; i < 3; ++i) tree.frame(0.05);
  EXPECT_FALSE(p->visible());
  EXPECT_EQ(p->mouse_filter, MouseFilter::stop);
  // A request while it fades shows at once and fades back in.
  ask(2);
  // One frame is too short for either fade, so request 2 is cancelled while still fading in and
  // request 3 comes in the middle of the fade-out.
  tree.frame(0.05);
  p->say("cancel");
  tree.frame(0.05);
  ask(3);
  for (int i = 0; i < 10; ++i) tree.frame(0.05);
  // A fade-out left running from request 2 would hide the card or leave it letting the pointer
  // through.
  EXPECT_TRUE(p->open());
  EXPECT_TRUE(p->visible());
  EXPECT_EQ(p->opacity, 1);
  EXPECT_EQ(p->mouse_filter, MouseFilter::stop);
}

TEST_F(Shop, TheContentsFitTheScreenAndScrollWhenTheyMust) {
  json rows = json::array();
  for (int i = 0; i < 30; ++i) rows.push_back({{"name", "Part " + std::to_string(i)}, {"price", i}});
  struct Case {
    Vec2 screen;
    json more;
    float wide;
    bool scrolls;
  } cases[] = {
      {{1280, 720}, json::object(), 460, false},
      {{400, 720}, json::object(), 352, false},
      {{1280, 720}, {{"items", rows}}, 460, true},
      {{1280, 3000}, {{"items", rows}}, 460, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen.x);
    Purchase& p = show(request(1, c.more));
    // The request was laid out before this size was set, so fit() has to run again.
    p.set_size(c.screen);
    p.fit();
    EXPECT_EQ(p.contents->custom_min_size.x, c.wide);
    EXPECT_EQ(p.scrolls(), c.scrolls);
    // On a 720 high screen this is 648 - 42 = 606 less the button row, too little for 30 rows; at
    // 3000 it is 2658 less the row, and they fit without scrolling. It never drops below 64.
    const float room = std::max(64.0f, 0.9f * c.screen.y - 42 - p.buttons->min_size().y);
    const float need = p.contents->min_size().y;
    EXPECT_EQ(p.scroll->custom_min_size.y, c.scrolls ? room : need);
    // Centred on the screen.
    Rect2 r = p.card->rect();
    EXPECT_NEAR(r.x + r.w / 2, c.screen.x / 2, 1);
    EXPECT_NEAR(r.y + r.h / 2, c.screen.y / 2, 1);
  }
  // A long name wraps onto two lines, which the card makes room for.
  Purchase& p = show(request(1, {{"name", std::string(40, 'w') + " " + std::string(40, 'w')}}));
  p.set_size({1280, 720});
  p.fit();
  const float line = p.title->font()->line_height();
  // One line stays below 1.5 line heights and two exceed it, so this proves the wrap without
  // fixing the exact height.
  EXPECT_GT(p.title->custom_min_size.y, 1.5f * line);
  EXPECT_GE(p.title->size().y, p.title->custom_min_size.y);
  EXPECT_GE(p.title->custom_min_size.x, Purchase::LEAST);
}

TEST_F(Shop, WithAPadTheFocusStartsOnBuyOrTheSingleButton) {
  // Engine::input() is shared beyond this fixture, so the pad must be unplugged again before the
  // test ends.
  Engine::input().push(PadConnection{7, true, "pad"});
  Purchase& p = show(request(1));
  EXPECT_TRUE(p.buy->has_focus());
  show(request(2, {{"owned", true}}));
  EXPECT_TRUE(p.cancel->has_focus());
  show(request(3)).say("buy");
  EXPECT_FALSE(p.buy->has_focus());  // the buttons give up the focus once chosen
  host.act("shop", json::array({{{"done", "bought"}}}));
  EXPECT_TRUE(p.cancel->has_focus());
  EXPECT_EQ(p.cancel->text, "OK");
  p.say("cancel");
  Engine::input().push(PadConnection{7, false, ""});
  // Without one nothing takes the focus.
  show(request(4));
  EXPECT_EQ(Control::focused(), nullptr);
}

TEST_F(Shop, ThePictureShowsInPlaceOfTheBag) {
  Purchase& p = show(request(1));
  ASSERT_TRUE(p.pic->texture);
  EXPECT_FALSE(p.pic->grow);  // the bag icon keeps its own size
  // While the bag shows, pic has a texture but picture is empty; picture holds just the item's own
  // image.
  EXPECT_FALSE(p.picture);
  auto image = std::make_shared<const Image>(Image{150, 100, 4, std::vector<std::uint8_t>(150 * 100 * 4, 200)});
  p.show_picture(image);
  EXPECT_EQ(p.picture.image, image);
  EXPECT_EQ(p.pic->texture.image, image);
  EXPECT_TRUE(p.pic->grow);
  // A new request starts from the bag again.
  show(request(2));
  EXPECT_FALSE(p.picture);
  EXPECT_NE(p.pic->texture.image, image);
}

TEST(ShopPictureFit, ScalesToFitCentredKeepingTheAspect) {
  // The smaller of the two side ratios sets the scale: 300 × 150 in 72 × 72 takes 0.24, giving 72
  // × 36 with (72 - 36) / 2 = 18 above. Without grow the scale stops at 1, so 48 × 48 keeps its
  // size but 144 × 72 is still halved. A zero side gives an empty rectangle.
  struct Case {
    Vec2 room, picture;
    bool grow;
    Rect2 want;
  } cases[] = {
      {{72, 72}, {150, 150}, true, {0, 0, 72, 72}},
      {{72, 72}, {300, 150}, true, {0, 18, 72, 36}},
      {{72, 72}, {10, 20}, true, {18, 0, 36, 72}},
      {{72, 72}, {48, 48}, false, {12, 12, 48, 48}},
      {{72, 72}, {144, 72}, false, {0, 18, 72, 36}},
      {{72, 72}, {0, 10}, true, {}},
      {{0, 72}, {10, 10}, true, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ShopPicture::fit(c.room, c.picture, c.grow), c.want) << c.picture.x;
}

}  // namespace
}  // namespace kiv
