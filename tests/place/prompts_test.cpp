// Proximity prompt offers and input against a small tree: exclusivity per key, the drive card,
// line of sight, holds, key labels and the messages to the server and the scripts.
#include "place/prompts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "place/prompt_card.h"
#include "scene/tree_.h"

namespace kiv {
namespace {

using json = nlohmann::json;

// Builds a key press or release as the prompts receive it. The key is given by its physical code,
// and the other fields keep their defaults, so a test that needs a repeat sets that flag itself.
UiEvent key(int physical, bool down) {
  UiEvent e;
  e.kind = UiEvent::Kind::key;
  e.device = UiEvent::Device::keyboard;
  e.physical = physical;
  e.pressed = down;
  return e;
}
constexpr int E = 8, F = 9, SHIFT = 225, RIGHT_SHIFT = 229;

// Puts the player at the origin and replaces the host's seams with lambdas, so that no window,
// camera or server is needed. What the prompts send out is collected in said, news and entered, in
// the order sent.
struct Place : ::testing::Test {
  Tree_ tree;
  Prompts prompts;
  std::vector<json> said, news;
  // Empty means a clear line, 0 a hit on something that is no instance of the tree, and another
  // value the id of the part hit.
  std::optional<std::int64_t> blocker;  // what blocks every sight line
  std::optional<Prompts::Car> car;
  std::vector<int> entered;
  // Starts above the fixed ids 1 and 50 that the tests use. SetUp does not reset it, so ids stay
  // unique when a test rebuilds its tree.
  std::int64_t next_id = 100;

  void SetUp() override {
    tree.apply(json::array({json::array({"new", 1, "Workspace", nullptr, json::object()})}));
    prompts.tree = &tree;
    prompts.hello = true;
    // With the player at the origin, and parts placed along x, a part's x is also its distance.
    prompts.seams.me = [] { return std::optional<Vec3>(Vec3{0, 0, 0}); };
    prompts.seams.eye = [] { return Vec3{0, 0, 10}; };
    prompts.seams.behind = [](Vec3 p) { return p.z > 10; };
    // Ten pixels a unit from (400, 300), with y turned over because the screen's y grows
    // downwards: a part at x = 2 lands at (420, 300).
    prompts.seams.screen = [](Vec3 p) { return std::optional<Vec2>(Vec2{400 + 10 * p.x, 300 - 10 * p.y}); };
    // Reads the member at each call, so a test can change blocker or car between two checks
    // without setting the seam again.
    prompts.seams.blocker = [this](Vec3, Vec3) { return blocker; };
    prompts.seams.car = [this] { return car; };
    prompts.seams.say = [this](const json& m) { said.push_back(m); };
    prompts.seams.news = [this](json n) { news.push_back(n); };
    prompts.seams.enter = [this](int c) { entered.push_back(c); };
  }
  // A part at x with a prompt under it; answers the prompt's id.
  std::int64_t prompt(double x, json props = json::object(), std::int64_t parent = 1) {
    // The part takes its id just before the prompt does, so a prompt's part is always its id - 1.
    // The line of sight test relies on this.
    const std::int64_t part = next_id++, id = next_id++;
    tree.apply(json::array({json::array({"new", part, "Part", parent,
                                         {{"CFrame", {"cf", x, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}}}}),
                            json::array({"new", id, "ProximityPrompt", part, props})}));
    return id;
  }
  // Keeps the order offers() gives, so comparisons with a list check the order too.
  std::vector<std::int64_t> offered() {
    std::vector<std::int64_t> ids;
    for (const json& o : prompts.offers()) ids.push_back(o["id"]);
    return ids;
  }
  std::vector<std::string> told(std::int64_t id) {
    std::vector<std::string> out;
    for (const json& m : said)
      if (m["id"] == id) out.push_back(m["k"]);
    return out;
  }
};

// Prompts at 4, 6 and 8 share the default key. The nearest shows whatever its setting, and the one
// at 6 joins it when that one is itself AlwaysShow. In the second case the nearer one's AlwaysShow
// does not let the farther one in.
TEST_F(Place, PerKeyOnlyTheNearestShowsUnlessAFartherOneAlwaysShows) {
  const json always = {{"Exclusivity", {"en", "ProximityPromptExclusivity", "AlwaysShow"}}};
  struct Case {
    json near_props, far_props;
    bool both;
  } cases[] = {{json::object(), json::object(), false}, {always, json::object(), false}, {json::object(), always, true}};
  for (const Case& c : cases) {
    // The cases share one fixture object, so the tree and the prompts' own lists are emptied by
    // hand, and SetUp then puts the Workspace back as the parent for the new parts.
    Place::TearDown();
    tree.clear();
    prompts.close.clear();
    prompts.ids.clear();
    SetUp();
    const std::int64_t a = prompt(4, c.near_props), b = prompt(6, c.far_props), third = prompt(8);
    std::vector<std::int64_t> want = c.both ? std::vector<std::int64_t>{a, b} : std::vector<std::int64_t>{a};
    EXPECT_EQ(offered(), want);
    (void)third;
  }
}

TEST_F(Place, TheDriveCardSortsFiveNearerAndGoesWhileBlocked) {
  // The car's offer carries its id negated, here -7, which keeps it apart from prompt ids. Sorting
  // as 2, it beats the prompt at 3.
  car = Prompts::Car{7, {7, -1, 0}, "Coupe"};  // raised by 1: 7 away, sorts as 2
  const std::int64_t at3 = prompt(3);
  EXPECT_EQ(offered(), (std::vector<std::int64_t>{-7}));
  tree.clear();
  prompts.close.clear();
  prompts.ids.clear();
  tree.apply(json::array({json::array({"new", 1, "Workspace", nullptr, json::object()})}));
  // The car is still there, but 1 is nearer than its sorted 2, so the prompt takes the place.
  const std::int64_t at1 = prompt(1);
  EXPECT_EQ(offered(), (std::vector<std::int64_t>{at1}));
  prompts.seams.blocked = [] { return true; };  // driving, or a menu open
  EXPECT_TRUE(offered().empty());
  (void)at3;
}

TEST_F(Place, LineOfSightAcceptsTheParentAndItsModel) {
  tree.apply(json::array({json::array({"new", 50, "Model", 1, json::object()})}));
  const std::int64_t in_model = prompt(2, json::object(), 50);
  const std::int64_t part = in_model - 1;
  blocker = 0;  // a static wall
  EXPECT_TRUE(offered().empty());
  blocker = part;  // its own parent
  EXPECT_EQ(offered(), (std::vector<std::int64_t>{in_model}));
  // At 30 the sibling's own prompt stays out of the offers, so the expected list does not change.
  const std::int64_t sibling = prompt(30, json::object(), 50) - 1;
  blocker = sibling;  // another part of the same model
  EXPECT_EQ(offered(), (std::vector<std::int64_t>{in_model}));
  blocker = 0;
  // The wall is back, which emptied the list at the start of this test; the prompt is offered now
  // because its sight check is off.
  tree.apply(json::array({json::array({"set", in_model, "RequiresLineOfSight", false})}));
  EXPECT_EQ(offered(), (std::vector<std::int64_t>{in_model}));
}

TEST_F(Place, HoldsBeginThenEndOrFire) {
  // The hold lasts 2 s: a release after 1 s gives "end", while staying down past 2 s gives "fire"
  // without a release.
  const std::int64_t id = prompt(2, {{"HoldDuration", 2}});
  prompts.step(0.06);
  ASSERT_EQ(prompts.shown.count(id), 1u);
  EXPECT_EQ(news.front(), json::array({"prompt", 0, id, "shown"}));
  EXPECT_TRUE(prompts.act(key(E, true)));
  for (int i = 0; i < 10; ++i) prompts.step(0.1);  // 1 s
  EXPECT_TRUE(prompts.act(key(E, false)));
  EXPECT_EQ(told(id), (std::vector<std::string>{"begin", "end"}));
  said.clear();
  prompts.act(key(E, true));
  // 21 steps make 2.1 s, one more than the hold needs, so rounding in the summed 0.1 steps cannot
  // leave it just short.
  for (int i = 0; i < 21; ++i) prompts.step(0.1);
  EXPECT_FALSE(prompts.act(key(E, false)));  // nothing held any more
  EXPECT_EQ(told(id), (std::vector<std::string>{"begin", "fire"}));
  EXPECT_EQ(news.back(), json::array({"prompt", 0, id, "fire"}));
}

// The two prompts have different keys, so both are shown and both can be pressed. The server must
// hear the first hold's "end" before the second's "begin", so that it never has two holds open. No
// time passes between the presses, so neither fires.
TEST_F(Place, ASecondHoldEndsTheFirstBeforeItBegins) {
  const json f = {{"KeyboardKeyCode", {"en", "KeyCode", "F"}}, {"HoldDuration", 1}};
  const std::int64_t a = prompt(2, {{"HoldDuration", 1}}), b = prompt(3, f);
  prompts.step(0.06);
  prompts.act(key(E, true));
  prompts.act(key(F, true));
  ASSERT_EQ(said.size(), 3u);
  EXPECT_EQ(said[0], (json{{"t", "prompt"}, {"id", a}, {"k", "begin"}}));
  EXPECT_EQ(said[1], (json{{"t", "prompt"}, {"id", a}, {"k", "end"}}));
  EXPECT_EQ(said[2], (json{{"t", "prompt"}, {"id", b}, {"k", "begin"}}));
}

TEST_F(Place, KeyLabelsAndCustomStyle) {
  const std::int64_t shift = prompt(2, {{"KeyboardKeyCode", {"en", "KeyCode", "LeftShift"}}});
  const std::int64_t six = prompt(3, {{"KeyboardKeyCode", {"en", "KeyCode", "Six"}}});
  // This one keeps the default key E, so it does not compete with the Shift and Six prompts and
  // all three are shown.
  const std::int64_t own = prompt(4, {{"Style", {"en", "ProximityPromptStyle", "Custom"}}});
  prompts.step(0.06);
  EXPECT_EQ(prompts.shown[shift].d["key"], "Shift");
  EXPECT_EQ(prompts.shown[six].d["key"], "Six");
  // The prompt asks for LeftShift, yet the right key fires it, since both reduce to the one name
  // "Shift". Without a hold time the press fires at once.
  EXPECT_TRUE(prompts.act(key(RIGHT_SHIFT, true)));
  EXPECT_TRUE(prompts.wants(key(SHIFT, true)));
  EXPECT_TRUE(prompts.wants(key(SHIFT, false)));
  EXPECT_EQ(told(shift), (std::vector<std::string>{"fire"}));
  // A custom card is not drawn, cannot be clicked, but answers its key.
  EXPECT_FALSE(prompts.shown[own].drawn);
  EXPECT_TRUE(prompts.shown[shift].drawn);
  const Rect2 r = prompts.shown[shift].rect;
  // A click inside the card does the same as its key, which is the second "fire" counted below.
  EXPECT_TRUE(prompts.act(UiEvent::press({r.x + 5, r.y + 5})));
  EXPECT_TRUE(prompts.act(key(E, true)));
  EXPECT_EQ(told(own), (std::vector<std::string>{"fire"}));
  EXPECT_EQ(told(shift), (std::vector<std::string>{"fire", "fire"}));
}

TEST_F(Place, CardsGoWhenTheirPromptGoesAndTheScriptsHearIt) {
  const std::int64_t id = prompt(2);
  prompts.step(0.06);
  tree.apply(json::array({json::array({"del", id})}));
  // The scripts hear "hidden" as soon as the prompt is gone, but the card stays in shown, marked
  // as going, until a further 0.2 s has passed.
  prompts.step(0.05);
  EXPECT_TRUE(prompts.shown.at(id).going);
  EXPECT_EQ(news.back(), json::array({"prompt", 0, id, "hidden"}));
  prompts.step(0.2);
  EXPECT_EQ(prompts.shown.count(id), 0u);
  // A hold time that is not a number counts as none.
  const std::int64_t odd = prompt(2, {{"HoldDuration", "long"}});
  prompts.step(0.06);
  EXPECT_EQ(prompts.shown.at(odd).d["hold"], 0);
}

TEST_F(Place, TheCardSitsAtItsPartAndIsAsWideAsItsTexts) {
  const json thin = {{"ActionText", "iiiiiiii"}};
  // The F key lets this prompt show beside the nearer one, which holds E.
  const json wide = {
      {"ActionText", "WWWWWWWW"}, {"UIOffset", {"v2", 0, 12}}, {"KeyboardKeyCode", {"en", "KeyCode", "F"}}};
  const std::int64_t a = prompt(2, thin), b = prompt(-3, wide);
  prompts.step(0.06);
  prompts.layout_tree();  // the interface lays the layer out every frame
  const Prompts::Card &ca = prompts.shown.at(a), &cb = prompts.shown.at(b);
  ASSERT_NE(ca.back, nullptr);
  // The font measures the letters: as many narrow ones make a narrower card than wide ones.
  EXPECT_LT(ca.width + 20, cb.width);
  EXPECT_EQ(ca.width, PromptCard::width_for("iiiiiiii", ""));
  // Centred over the part's screen spot (400 + 10x, 300), 30 above it, raised by the offset.
  EXPECT_FLOAT_EQ(ca.back->position().x, std::round(420 - ca.width / 2));
  // 300 - 30 = 270; the other card's UIOffset of 12 lifts it further, to 258.
  EXPECT_FLOAT_EQ(ca.back->position().y, 270);
  EXPECT_FLOAT_EQ(cb.back->position().x, std::round(370 - cb.width / 2));
  EXPECT_FLOAT_EQ(cb.back->position().y, 258);
  EXPECT_FLOAT_EQ(ca.face->size().y, Prompts::H);  // the face covers the card
  EXPECT_EQ(ca.face->action, "iiiiiiii");
  // An object line widens the card when it is the longer text.
  EXPECT_GT(PromptCard::width_for("Go", "A rather long object name"), PromptCard::width_for("Go", ""));
}

TEST(PromptNames, EventsReduceToOneName) {
  UiEvent pad;
  pad.kind = UiEvent::Kind::pad;
  pad.device = UiEvent::Device::pad;
  pad.button = 2;
  UiEvent rep = key(E, true);
  // A repeated key event has no name, so a key kept down does not count as pressed again.
  rep.repeat = true;
  UiEvent touch = UiEvent::press({1, 1});
  touch.device = UiEvent::Device::touch;
  // For a touch the button field carries the finger's number, which goes into the name so that
  // fingers stay distinct.
  touch.button = 2;
  const std::pair<UiEvent, std::string> cases[] = {
      {key(E, true), "E"},     {key(30, true), "1"}, {key(40, true), "Enter"}, {key(224, true), "Ctrl"},
      {key(229, true), "Shift"}, {rep, ""},           {pad, "ButtonX"},         {UiEvent::press({0, 0}), "click"},
      {UiEvent::press({0, 0}, 3), ""}, {touch, "finger 2"}};
  for (auto& [e, name] : cases) EXPECT_EQ(Prompts::name_of(e), name);
  // Gives the same word as name_of does for the Enter key; a name with no special label, such as
  // Q, comes back unchanged.
  EXPECT_EQ(Prompts::label("Return"), "Enter");
  EXPECT_EQ(Prompts::label("Q"), "Q");
}

}  // namespace
}  // namespace kiv
