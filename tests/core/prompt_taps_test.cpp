// Prompt cards pressed by touch: the finger that goes down on a card presses its prompt and lets
// it go when it lifts, wherever it has moved; touches beside a card, on a card that has gone or
// after the prompts have gone are not the cards'.
#include "core/prompt_taps.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "place/prompt_card.h"
#include "place/prompts.h"
#include "platform/layer.h"
#include "scene/tree_.h"

namespace kiv {
namespace {

using json = nlohmann::json;

struct Taps : ::testing::Test {
  Tree_ tree;
  Layer layer{-1};
  Prompts* prompts = nullptr;
  PromptTaps taps;
  std::vector<json> said;
  std::int64_t next_id = 100;

  void SetUp() override {
    tree.apply(json::array({json::array({"new", 1, "Workspace", nullptr, json::object()})}));
    prompts = layer.add<Prompts>();
    prompts->tree = &tree;
    prompts->hello = true;
    prompts->seams.me = [] { return std::optional<Vec3>(Vec3{0, 0, 0}); };
    prompts->seams.eye = [] { return Vec3{0, 0, 10}; };
    prompts->seams.behind = [](Vec3 p) { return p.z > 10; };
    prompts->seams.screen = [](Vec3 p) { return std::optional<Vec2>(Vec2{400 + 10 * p.x, 300 - 10 * p.y}); };
    prompts->seams.blocker = [](Vec3, Vec3) { return std::optional<std::int64_t>(); };
    prompts->seams.say = [this](const json& m) { said.push_back(m); };
    prompts->seams.touch = [this](PromptCard* card) { taps.add(card, prompts); };
  }
  // A prompt on a part at x, its card up and laid out; answers the prompt's id.
  std::int64_t card(double x, json props = json::object()) {
    const std::int64_t part = next_id++, id = next_id++;
    tree.apply(json::array(
        {json::array({"new", part, "Part", 1, {{"CFrame", {"cf", x, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}}}}),
         json::array({"new", id, "ProximityPrompt", part, props})}));
    for (int i = 0; i < 3; ++i) prompts->step(0.06);
    prompts->layout_tree();
    return id;
  }
  Vec2 centre(std::int64_t id) {
    const Rect2 r = prompts->shown.at(id).rect;
    return {r.x + r.w / 2, r.y + r.h / 2};
  }
  bool press(int finger, Vec2 at) { return taps.press(finger, at); }
  std::vector<std::string> told(std::int64_t id) {
    std::vector<std::string> out;
    for (const json& m : said)
      if (m["id"] == id) out.push_back(m["k"]);
    return out;
  }
};

TEST_F(Taps, ATapFiresACardAndAFingerHoldsAHoldCardUntilItLifts) {
  const std::int64_t tap = card(-8),
                     hold = card(8, {{"HoldDuration", 2}, {"KeyboardKeyCode", {"en", "KeyCode", "F"}}});
  ASSERT_TRUE(prompts->shown.at(tap).drawn && prompts->shown.at(hold).drawn);
  EXPECT_EQ(prompts->shown.at(tap).face->mouse_filter, MouseFilter::pass)
      << "a tappable card takes the pointer";

  EXPECT_TRUE(press(1, centre(tap)));
  EXPECT_TRUE(taps.holds(1));
  EXPECT_TRUE(taps.release(1));
  EXPECT_FALSE(taps.holds(1));
  EXPECT_EQ(told(tap), (std::vector<std::string>{"fire"}));

  // Held for a second and lifted: begun and ended, not fired.
  EXPECT_TRUE(press(2, centre(hold)));
  for (int i = 0; i < 10; ++i) prompts->step(0.1);
  EXPECT_TRUE(taps.release(2));
  EXPECT_EQ(told(hold), (std::vector<std::string>{"begin", "end"}));
  // Held for its whole time: fired, and the lift afterwards sends nothing more.
  said.clear();
  EXPECT_TRUE(press(3, centre(hold)));
  for (int i = 0; i < 21; ++i) prompts->step(0.1);
  EXPECT_TRUE(taps.release(3));
  EXPECT_EQ(told(hold), (std::vector<std::string>{"begin", "fire"}));
}

TEST_F(Taps, TouchesBesideOrOnAGoneCardAreNotTheCards) {
  const std::int64_t id = card(0, {{"HoldDuration", 2}});
  const Rect2 r = prompts->shown.at(id).rect;
  EXPECT_FALSE(press(1, {r.x - 5, r.y + r.h / 2}));
  EXPECT_FALSE(press(1, {r.x + r.w / 2, r.y + r.h + 5}));
  EXPECT_FALSE(taps.release(1));
  EXPECT_TRUE(said.empty());

  // A finger on the card when its prompt goes: lifting it still lets the hold go... and the
  // hold already ended with the offer, so only one "end" is sent.
  ASSERT_TRUE(press(2, centre(id)));
  tree.apply(json::array({json::array({"del", id})}));
  for (int i = 0; i < 10; ++i) prompts->step(0.06);
  prompts->layout_tree();
  EXPECT_EQ(prompts->shown.count(id), 0u) << "faded out and removed";
  EXPECT_TRUE(taps.release(2));
  EXPECT_EQ(told(id), (std::vector<std::string>{"begin", "end"}));
  // Its place takes no more touches, nor does a card fading out.
  EXPECT_FALSE(press(3, {r.x + r.w / 2, r.y + r.h / 2}));
  const std::int64_t next = card(0);
  tree.apply(json::array({json::array({"del", next})}));
  prompts->step(0.06);
  ASSERT_TRUE(prompts->shown.at(next).going);
  EXPECT_FALSE(press(4, centre(next)));
  EXPECT_TRUE(told(next).empty());
}

TEST_F(Taps, LettingGoOfEverythingEndsTheHoldAndOutlivesThePrompts) {
  const std::int64_t id = card(0, {{"HoldDuration", 2}});
  ASSERT_TRUE(press(4, centre(id)));
  taps.clear();
  EXPECT_FALSE(taps.holds(4));
  EXPECT_EQ(told(id), (std::vector<std::string>{"begin", "end"}));
  // A finger still down when the prompts themselves go is forgotten without a call into them.
  ASSERT_TRUE(press(5, centre(id)));
  const Vec2 at = centre(id);
  layer.remove_child(prompts);
  prompts = nullptr;
  EXPECT_TRUE(taps.release(5));
  EXPECT_FALSE(press(6, at));
}

}  // namespace
}  // namespace kiv
