// Name tags and health bars: the Humanoid's display rules, occlusion, what blocks a sight
// line, fades, and what is drawn.
#include "core/tags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/index.h"
#include "platform/canvas_layer.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

using nlohmann::json;

// An enum item is an array whose third element is the name, and read returns that name alone. A
// missing key gives its default, and a key without a default gives null.
TEST(TagsRules, ReadGivesDefaultsAndEnumItems) {
  json p = {{"HealthDisplayType", {"en", "HumanoidHealthDisplayType", "AlwaysOn"}}, {"Health", 50}};
  EXPECT_EQ(Tags::read(p, "HealthDisplayType"), "AlwaysOn");
  EXPECT_EQ(Tags::read(p, "Health"), 50);
  EXPECT_EQ(Tags::read(p, "MaxHealth"), 100.0);
  EXPECT_EQ(Tags::read(json::object(), "NameOcclusion"), "OccludeAll");
  EXPECT_TRUE(Tags::read(p, "Unknown").is_null());
}

// The subject is the character being looked at, the viewer is the one looking, and far is the
// distance between them. With no distances set, the name shows at 50 and is gone at 150. A bar
// also needs a MaxHealth above 0, even under AlwaysOn, and an unknown display type costs the bar
// but not the name.
TEST(TagsRules, WhatShowsAtWhichDistance) {
  const json hurt = {{"Health", 40}};
  const json none = json::object();
  struct Case {
    json subject, viewer;
    double far;
    bool name, health;
  } cases[] = {
      {none, none, 50, true, false},  // full health: no bar when damaged only
      {hurt, none, 50, true, true},
      {hurt, none, 150, false, false},
      {{{"DisplayDistanceType", {"en", "X", "None"}}, {"Health", 1}}, none, 1, false, false},
      // "Subject": its own distances, even when the viewer's are shorter.
      {{{"DisplayDistanceType", "Subject"}, {"NameDisplayDistance", 300}},
       {{"NameDisplayDistance", 10}},
       200,
       true,
       false},
      // "Viewer": the viewer's distances.
      {{{"NameDisplayDistance", 300}}, {{"NameDisplayDistance", 10}}, 200, false, false},
      {{{"MaxHealth", 0}, {"Health", -5}, {"HealthDisplayType", "AlwaysOn"}}, none, 1, true, false},
      {{{"HealthDisplayType", "AlwaysOn"}}, none, 1, true, true},
      {{{"HealthDisplayType", "Odd"}, {"Health", 1}}, none, 1, true, false},
      {{{"Health", std::numeric_limits<double>::quiet_NaN()}},
       none,
       1,
       true,
       false},  // NaN reads as the default
  };
  for (const auto& c : cases) {
    auto s = Tags::shows(c.subject, c.viewer, c.far);
    EXPECT_EQ(s.name, c.name) << c.subject.dump() << " at " << c.far;
    EXPECT_EQ(s.health, c.health) << c.subject.dump() << " at " << c.far;
  }
}

// The last argument says whether the two are enemies. The viewer's setting is asked first, then
// the subject's, then the default.
TEST(TagsRules, OcclusionByTheViewersSetting) {
  const json enemy_only = {{"NameOcclusion", {"en", "NameOcclusion", "EnemyOcclusion"}}};
  EXPECT_TRUE(Tags::hides(json::object(), json::object(), false));  // OccludeAll by default
  EXPECT_FALSE(Tags::hides(json::object(), enemy_only, false));     // team mates show through
  EXPECT_TRUE(Tags::hides(json::object(), enemy_only, true));
  EXPECT_FALSE(Tags::hides(json::object(), {{"NameOcclusion", "NoOcclusion"}}, true));
  // Without a viewer the subject's setting counts.
  EXPECT_FALSE(Tags::hides(enemy_only, json::object(), false));
}

TEST(TagsRules, WhatBlocksTheSightLine) {
  Tree_ tree;
  // Feeds the tree one "new" message as an array of id, class, parent id and properties. Parent 0
  // puts the node at the top.
  auto add = [&](long long id, const char* cls, long long parent, json p) {
    tree.apply(json::array({json::array({"new", id, cls, parent, p})}), true);
  };
  add(10, "Part", 0, {{"Name", "Wall"}});
  add(11, "Part", 0, {{"Name", "Glass"}, {"Transparency", 1}});
  add(20, "Model", 0, {{"Name", "Zombie"}});
  add(21, "Humanoid", 20, json::object());
  add(22, "Part", 20, {{"Name", "Arm"}});
  add(30, "Model", 0, {{"Name", "Crate"}});
  add(31, "Part", 30, {{"Name", "Lid"}});
  Tags tags;
  Tags::Body body;
  EXPECT_TRUE(tags.blocks(tree, 10, body));
  EXPECT_FALSE(tags.blocks(tree, 11, body));
  // Part 22 is opaque like the wall. What lets the line pass is the Humanoid beside it under model
  // 20.
  EXPECT_FALSE(tags.blocks(tree, 22, body));  // another character
  EXPECT_TRUE(tags.blocks(tree, 31, body));   // a model without a Humanoid is a wall
  EXPECT_TRUE(tags.blocks(tree, 0, body));    // the static map
  body.model = 30;
  // Part 31 blocked a moment ago, and only the body's model id has changed since.
  EXPECT_FALSE(tags.blocks(tree, 31, body));  // the body's own model
}

// Replaces every seam that TagLayer's tests depend on, so no game, camera or map is needed. The
// screen is 800 by 600 with its centre at (400, 300), and the one body stands straight ahead of
// the eye, 20 units away.
class TagLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    test::headless_ui();
    tags.set_rect(Rect2{0, 0, 800, 600});
    tags.seams.welcome = [] { return true; };
    // Hands out a copy of the list at each call, so a test can edit the list between steps and the
    // next step sees the change.
    tags.seams.bodies = [this] { return list; };
    tags.seams.viewer = [] { return json::object(); };
    tags.seams.eye = [] { return std::optional<Vec3>(Vec3{}); };
    tags.seams.lens = [] { return std::optional<Camera>(Camera{}); };
    // Counts the sight tests and answers with the wall flag, which lets a test check how often
    // rays are cast as well as what they do.
    tags.seams.blocked = [this](Vec3, Vec3, const Tags::Body&) {
      ++rays;
      return wall;
    };
    Tags::Body b;
    b.key = "e7";
    b.title = "Ada";
    b.head = {0, 0, -20};
    b.at = {0, -2, -20};
    // With the default MaxHealth of 100 this is a quarter of full health, enough damage for the
    // bar to show.
    b.p = {{"Health", 25}};
    list.push_back(b);
  }
  Tags tags;
  std::vector<Tags::Body> list;
  bool wall = false;
  int rays = 0;
};

TEST_F(TagLayer, NameAndBarFadeInAndAreDrawnOverTheHead) {
  tags.step(0.06);
  // A fade lasts 0.12 s, so 0.06 s brings it halfway.
  EXPECT_NEAR(tags.seen["e7"].name, 0.5, 1e-6);
  // The total of 0.16 s is past the end of the fade, so the tag is fully shown.
  tags.step(0.1);
  ASSERT_EQ(tags.drawn.count("e7"), 1u);
  const auto& d = tags.drawn["e7"];
  EXPECT_EQ(d.text, "Ada");
  EXPECT_TRUE(d.name);
  EXPECT_TRUE(d.health);
  ASSERT_TRUE(d.part);
  EXPECT_NEAR(*d.part, 0.25, 1e-9);
  EXPECT_EQ(d.px, 17);  // 19 − 20 × 0.07, whole part
  EXPECT_EQ(d.at.x, 400);
  // Screen y grows downward, so a value below 300 is above the head, which projects to the middle.
  EXPECT_LT(d.at.y, 300);
  // A display name wins over the player's name.
  list[0].p["DisplayName"] = "Captain";
  tags.step(0.01);
  EXPECT_EQ(tags.drawn["e7"].text, "Captain");
  CanvasLayer out(0);
  tags.draw(out);
  EXPECT_EQ(out.items().size(), 3u);  // bar back, fill, name
}

// The first step tests at once. After it, 0.05 s is too soon for another test, while 0.13 s in
// total is enough.
TEST_F(TagLayer, AWallHidesTheTagAtTheNextTestAndRaysAreSpaced) {
  tags.step(0.2);
  EXPECT_EQ(rays, 1);
  wall = true;
  tags.step(0.05);  // between tests the last result holds
  EXPECT_EQ(rays, 1);
  EXPECT_GT(tags.seen["e7"].name, 0.99);
  tags.step(0.08);  // the next test: hidden, fading over 0.12 s
  EXPECT_EQ(rays, 2);
  EXPECT_TRUE(tags.seen["e7"].hidden);
  // A whole fade time on its own, so the tag reaches exactly 0 however far the previous step had
  // taken it.
  tags.step(0.12);
  EXPECT_EQ(tags.seen["e7"].name, 0);
  EXPECT_TRUE(tags.drawn.empty());
}

TEST_F(TagLayer, GoneBodiesAreForgottenAndNothingShowsBeforeTheWelcome) {
  tags.step(0.2);
  list.clear();
  // The entry goes at the very next step, though 0.01 s is far too short for a fade: a body that
  // has left the list is dropped at once.
  tags.step(0.01);
  EXPECT_TRUE(tags.seen.empty());
  EXPECT_TRUE(tags.drawn.empty());
  tags.seams.welcome = [] { return false; };
  tags.step(0.2);
  EXPECT_TRUE(tags.drawn.empty());
}

// Black is moved 62 % of the way to white, to 0.62, so a name stays readable on a dark scene.
// White has nowhere to go and must come back exactly.
TEST(TagsColour, DarkTeamColoursAreLiftedTowardWhite) {
  const Color black = Tags::lifted({0, 0, 0, 1});
  EXPECT_NEAR(black.r, 0.62, 1e-5);
  const Color white = Tags::lifted({1, 1, 1, 1});
  EXPECT_EQ(white, (Color{1, 1, 1, 1}));
}

}  // namespace
}  // namespace kiv
