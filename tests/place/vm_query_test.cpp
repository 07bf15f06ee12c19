// The scripts' scene queries against a small world: a static floor and wall, and parts in a
// model. Filters (exclude and include lists, "collide"), the casts' retries, overlaps with "max",
// and arguments the scripts must not get past.
#include "place/vm_query.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/physics.h"
#include "scene/tree_.h"

namespace kiv {
namespace {

using json = nlohmann::json;

constexpr std::int64_t SPACE = 1, MODEL = 10, IN_MODEL = 11, GHOST = 12, LOOSE = 13, GONE = 99;

// The floor's top at y = 0 and a static wall across z = -20; the model's part a block at z = -10
// in front of the wall, a part with "CanCollide" false at z = -5, a loose part at x = 10.
struct Town : ::testing::Test {
  Physics physics;
  Tree_ tree;
  SceneLook scene;

  void SetUp() override {
    BodyId map = physics.body_create();
    physics.add_box(map, at({0, -1, 0}), {200, 2, 200}, 0);
    physics.add_box(map, at({0, 5, -20}), {40, 10, 1}, 1);
    part(IN_MODEL, {0, 2, -10}, {4, 4, 1});
    part(GHOST, {0, 2, -5}, {4, 4, 1}, 2);
    part(LOOSE, {10, 2, 0}, {2, 2, 2});
    part(GONE, {-10, 2, 0}, {2, 2, 2});
    auto cf = [](double x) { return json::array({"cf", x, 2, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}); };
    tree.apply(json::array({
        json::array({"new", SPACE, "Workspace", nullptr, json::object()}),
        json::array({"new", MODEL, "Model", SPACE, json::object()}),
        json::array({"new", IN_MODEL, "Part", MODEL, {{"CFrame", cf(0)}}}),
        json::array({"new", GHOST, "Part", SPACE, {{"CFrame", cf(0)}, {"CanCollide", false}}}),
        json::array({"new", LOOSE, "Part", SPACE, {{"CFrame", cf(10)}}}),
    }));
    scene.physics = &physics;
    scene.tree = &tree;
    scene.space = SPACE;
  }
  static Transform3D at(Vec3 p) {
    Transform3D t;
    t.origin = p;
    return t;
  }
  void part(std::int64_t id, Vec3 p, Vec3 size, std::uint32_t layer = 1) {
    BodyId b = physics.body_create(layer, PHYSICS_ALL_LAYERS, 0, true);
    physics.add_box(b, at(p), size, id);
  }
  json look(std::string_view kind, json args) { return scene.look(kind, args); }
};

TEST_F(Town, RaysPassOverUnwantedHitsUntilAWantedOne) {
  const json ahead = {{"o", {0, 2, 0}}, {"d", {0, 0, -100}}};
  // Plain: the ghost part is met first (it is queryable even though it does not collide).
  EXPECT_EQ(look("ray", ahead)["id"], GHOST);
  // Skipping parts that do not collide, and the model: the static wall behind them.
  json args = ahead;
  args["collide"] = true;
  args["list"] = {MODEL};
  json hit = look("ray", args);
  ASSERT_TRUE(hit.is_object());
  EXPECT_TRUE(hit["id"].is_null());
  EXPECT_NEAR(hit["d"].get<double>(), 19.5, 1e-3);
  EXPECT_NEAR(hit["p"][2].get<double>(), -19.5, 1e-3);
  EXPECT_NEAR(hit["n"][2].get<double>(), 1, 1e-3);
  // Include mode: only the model's part; with the Workspace listed, the static map counts too.
  args = ahead;
  args["include"] = true;
  args["list"] = {MODEL};
  EXPECT_EQ(look("ray", args)["id"], IN_MODEL);
  json down = {{"o", {30, 5, 30}}, {"d", {0, -10, 0}}, {"include", true}, {"list", {SPACE}}};
  hit = look("ray", down);
  ASSERT_TRUE(hit.is_object());
  EXPECT_TRUE(hit["id"].is_null());
  EXPECT_NEAR(hit["d"].get<double>(), 5, 1e-3);
  down["list"] = {MODEL};
  EXPECT_TRUE(look("ray", down).is_null());
  // Nothing in the way.
  EXPECT_TRUE(look("ray", {{"o", {0, 2, 0}}, {"d", {0, 0, 100}}}).is_null());
}

TEST_F(Town, AFilterReadsTheTreeAndFallsBackToTheIdForGoneRecords) {
  const std::unordered_set<std::int64_t> model{MODEL};
  EXPECT_FALSE(scene.wanted(IN_MODEL, json::object(), model));
  EXPECT_TRUE(scene.wanted(IN_MODEL, {{"include", true}}, model));
  // "collide" wins over a list that would let the part through.
  EXPECT_FALSE(scene.wanted(GHOST, {{"collide", true}}, {}));
  EXPECT_TRUE(scene.wanted(GHOST, json::object(), {}));
  // A part with no record matches only by its own id and counts as collidable.
  EXPECT_TRUE(scene.wanted(GONE, {{"collide", true}}, model));
  EXPECT_FALSE(scene.wanted(GONE, json::object(), {GONE}));
  // The static map stands under the Workspace.
  EXPECT_FALSE(scene.wanted(0, json::object(), {SPACE}));
}

TEST_F(Town, SphereAndBlockCastsAnswerTheFirstWantedContact) {
  // Falling onto the floor from 5 up: the sphere's bottom travels 4.
  json hit = look("sphere", {{"o", {30, 5, 30}}, {"r", 1}, {"d", {0, -10, 0}}});
  ASSERT_TRUE(hit.is_object());
  EXPECT_NEAR(hit["d"].get<double>(), 4, 0.01);
  EXPECT_NEAR(hit["n"][1].get<double>(), 1, 1e-2);
  EXPECT_NEAR(hit["p"][1].get<double>(), 0, 0.01);
  EXPECT_TRUE(hit["id"].is_null());
  // A block cast along -z with the model and the ghost left out meets the wall: its front face
  // (half-depth 0.5) stops at z = -19.5, so its centre travels 19.
  json args = {{"c", {0, 2, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}}, {"s", {1, 1, 1}}, {"d", {0, 0, -50}},
               {"list", {MODEL, GHOST}}};
  hit = look("block", args);
  ASSERT_TRUE(hit.is_object());
  EXPECT_NEAR(hit["d"].get<double>(), 19, 0.01);
  EXPECT_NEAR(hit["n"][2].get<double>(), 1, 1e-2);
  args.erase("list");
  EXPECT_EQ(look("block", args)["id"], GHOST);
  // Free motion, and a start inside something.
  EXPECT_TRUE(look("sphere", {{"o", {30, 50, 30}}, {"r", 1}, {"d", {0, 10, 0}}}).is_null());
  hit = look("sphere", {{"o", {10, 2, 0}}, {"r", 0.5}, {"d", {0, 10, 0}}});
  ASSERT_TRUE(hit.is_object());
  EXPECT_EQ(hit["d"], 0);
  EXPECT_EQ(hit["id"], LOOSE);
}

TEST_F(Town, OverlapsListPartsOnceUpToMax) {
  // A box around everything above the floor: three parts with records and the gone one.
  json args = {{"o", {0, 2, 0}}, {"s", {40, 3, 30}}};
  json ids = look("parts", args);
  ASSERT_TRUE(ids.is_array());
  EXPECT_EQ(ids.size(), 4u);  // never the floor or the wall
  args["max"] = 2;
  ids = look("parts", args);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  args = {{"o", {0, 2, 0}}, {"s", {40, 3, 30}}, {"list", {MODEL}}, {"include", true}};
  EXPECT_EQ(look("parts", args), json::array({IN_MODEL}));
  EXPECT_EQ(look("parts", {{"o", {50, 50, 50}}, {"r", 1}}), json::array());
}

TEST_F(Town, ArgumentsOutOfRangeAnswerNull) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const json cases[] = {
      json::array({"ray", json::array({1, 2})}),                              // not a map
      json::array({"ray", {{"o", {0, 2, 0}}}}),                                // no direction
      json::array({"ray", {{"o", {0, 2}}, {"d", {0, 0, -1}}}}),                // short vector
      json::array({"ray", {{"o", {0, 2, 0}}, {"d", {0, 0, nan}}}}),            // NaN
      json::array({"ray", {{"o", {0, 2, 0}}, {"d", {0, 0, -1e30}}}}),          // huge
      json::array({"ray", {{"o", {0, 2, 0}}, {"d", {0, 0, -100}}, {"list", 5}}}),  // list not a list
      json::array({"sphere", {{"o", {0, 2, 0}}, {"r", -1}, {"d", {0, 0, -1}}}}),   // negative radius
      json::array({"sphere", {{"o", {0, 2, 0}}, {"r", nan}, {"d", {0, 0, -1}}}}),
      json::array({"sphere", {{"o", {0, 2, 0}}, {"r", 1}}}),                   // a cast needs "d"
      json::array({"block", {{"o", {0, 2, 0}}, {"s", {1, -1, 1}}, {"d", {0, 0, -1}}}}),
      json::array({"block", {{"o", {0, 2, 0}}, {"s", {1, 1e9, 1}}, {"d", {0, 0, -1}}}}),
      json::array({"block", {{"c", {0, 2, 0, 1, 0, 0}}, {"s", {1, 1, 1}}, {"d", {0, 0, -1}}}}),  // short CFrame
      json::array({"block", {{"s", {1, 1, 1}}, {"d", {0, 0, -1}}}}),           // nowhere
      json::array({"parts", {{"o", {0, 2, 0}}, {"r", 5}, {"max", -1}}}),       // negative max
      json::array({"parts", {{"o", {0, 2, 0}}}}),                              // no size
  };
  for (const json& c : cases) EXPECT_TRUE(look(c[0].get<std::string>(), c[1]).is_null()) << c.dump();
  // A degenerate rotation stands for none and still answers.
  EXPECT_TRUE(look("block", {{"c", {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, {"s", {1, 1, 1}}, {"d", {0, 0, -50}}})
                  .is_object());
}

TEST(SceneLook, SoilHandsTheGroundOverAndNoWorldAnswersNull) {
  SceneLook scene;
  scene.ground = {{"kind", "grass"}, {"y", 3}};
  EXPECT_EQ(scene.look("soil", nullptr), scene.ground);
  EXPECT_TRUE(scene.look("ray", {{"o", {0, 0, 0}}, {"d", {0, 0, 1}}}).is_null());
}

}  // namespace
}  // namespace kiv
