// The light budget: which lights a tier shows, their fade factors and shadows, the conversion of
// light instances, the plate table, and values from a place that must not break the weight.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/node.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/lamps.h"
#include "scene/tree_.h"
#include "world/seen.h"

namespace kiv {
namespace {

using json = nlohmann::json;

json en(const char* e, const char* item) { return json::array({"en", e, item}); }

struct Scene {
  SceneTree st;
  Node3D* holder = st.root()->add<Node3D>("Holder");
  Lamps* lamps = st.root()->add<Lamps>();

  // A light at `at` with energy e, colour white and range r.
  LampLight* light(Vec3 at, float e, float r, bool spot = false, bool shadow = false) {
    auto* l = holder->add<LampLight>(spot);
    lamps->add(*l);
    LightSetup s;
    s.spot = spot;
    s.power = e;
    s.range = r;
    s.half = 30;
    s.shadow = shadow;
    s.local.origin = at;
    lamps->shine(*l, s);
    return l;
  }
  // Runs passes until one ends (lights below 64 finish in one frame).
  void pass(Vec3 eye = {}) { lamps->pass(eye, 1.0 / 60); }
};

TEST(Lamps, ShadowsFollowTheTierBudget) {
  struct Case {
    int tier;
    bool spots;
    int lights;
    int shadows;
  } cases[] = {
      {0, true, 4, 0}, {1, true, 4, 0},  // no shadows below tier 2
      {2, true, 4, 2},                   // two spot lights at cost 1 each
      {2, false, 4, 0},                  // a point light costs 3 > 2
      {3, false, 4, 1}, {8, false, 4, 2}, {8, true, 10, 8},
  };
  for (const Case& c : cases) {
    Scene s;
    s.lamps->set_tier(c.tier);
    for (int i = 0; i < c.lights; ++i) s.light({float(i), 0, 0}, 1 + i, 10, c.spots, true);
    s.pass();
    EXPECT_EQ(s.lamps->lit_shadows, c.shadows) << "tier " << c.tier << (c.spots ? " spots" : " points");
    int with = 0;
    for (LampLight* l : s.lamps->active()) with += l->shadows ? 1 : 0;
    EXPECT_EQ(with, c.shadows);
  }
}

TEST(Lamps, TheBudgetFollowsTheQualityLevel) {
  Scene s;
  EXPECT_EQ(s.lamps->tier(), 7);
  Lamps::quality = 2;
  s.lamps->process(0);
  EXPECT_EQ(s.lamps->tier(), 2);
  Lamps::quality = 42;  // out of range: clamped
  s.lamps->process(0);
  EXPECT_EQ(s.lamps->tier(), 9);
  Lamps::quality = 7;
}

TEST(Lamps, TheWeakestBeyondTheBudgetSetTheCut) {
  Scene s;
  s.lamps->set_tier(1);  // 12 lights shown
  // Thirteen lights at the eye with weights 1..13 (white, range 10, distance below range).
  std::vector<LampLight*> ls;
  for (int i = 1; i <= 13; ++i) ls.push_back(s.light({}, float(i), 10));
  s.pass();
  ASSERT_EQ(s.lamps->active().size(), 12u);
  EXPECT_FALSE(ls[0]->shown);  // the weakest is hidden and its weight is the cut
  // Weight 2 is 2 × the cut: fully on; weights within 25 % of the cut are dimmed.
  EXPECT_FLOAT_EQ(ls[1]->k, 1.0f);
  EXPECT_TRUE(ls[12]->shown);

  // A light with w = 1.1 × cut gets k = 0.4.
  Scene t;
  t.lamps->set_tier(1);
  for (int i = 0; i < 11; ++i) t.light({}, 10, 10);
  LampLight* cutter = t.light({}, 1, 10);
  LampLight* near_cut = t.light({}, 1.1f, 10);
  t.pass();
  EXPECT_FALSE(cutter->shown);
  EXPECT_TRUE(near_cut->shown);
  EXPECT_NEAR(near_cut->k, 0.4f, 1e-4);
}

TEST(Lamps, LightsFadeTowardTheirBudgetEnergy) {
  Scene s;
  LampLight* l = s.light({}, 2, 10);
  l->energy = 0;
  s.pass();
  ASSERT_TRUE(l->shown);
  // Energy moves by max(e, energy) × dt × 3 a frame toward e × k.
  s.lamps->pass({}, 0.1);
  EXPECT_NEAR(l->energy, 0.6f, 1e-5);
  for (int i = 0; i < 10; ++i) s.lamps->pass({}, 0.1);
  EXPECT_NEAR(l->energy, 2.0f, 1e-5);
}

TEST(Lamps, DisabledAndFarLightsHideAtTheNextScan) {
  Scene s;
  LampLight* on = s.light({}, 1, 10);
  LampLight* far = s.light({1000, 0, 0}, 100, 10);
  s.pass();
  EXPECT_TRUE(on->shown);
  EXPECT_FALSE(far->shown);
  on->on = false;
  s.pass();
  EXPECT_FALSE(on->shown);
}

TEST(Lamps, TheScanIsSpreadOverFrames) {
  Scene s;
  std::vector<LampLight*> ls;
  for (int i = 0; i < 1200; ++i) ls.push_back(s.light({float(i % 50), 0, float(i / 50)}, 1, 10));
  // 1200 lights: 100 a frame, so the pass ends on the twelfth frame.
  for (int f = 0; f < 11; ++f) s.pass();
  EXPECT_TRUE(s.lamps->active().empty());
  s.pass();
  EXPECT_EQ(int(s.lamps->active().size()), Lamps::MOST[7]);
}

TEST(Lamps, InstancesBecomeTheRightKindOfLight) {
  auto props = [](float range, const char* face = "Front") {
    return json{{"Range", range}, {"Face", en("NormalId", face)}};
  };
  // A surface light on a 12 × 12 face: a small point light up to Range 30, then a spot light;
  // a face wider than 12 becomes a plate.
  LightSetup a = Lamps::light_setup("SurfaceLight", props(30), {12, 12, 1});
  EXPECT_TRUE(a.ball);
  EXPECT_FALSE(a.spot);
  LightSetup b = Lamps::light_setup("SurfaceLight", props(31), {12, 12, 1});
  EXPECT_TRUE(b.spot);
  EXPECT_FALSE(b.plate);
  LightSetup c = Lamps::light_setup("SurfaceLight", props(20), {12.5f, 4, 1});
  ASSERT_TRUE(c.plate);
  EXPECT_FLOAT_EQ(c.plate->half.x, 6.25f);
  EXPECT_FLOAT_EQ(c.plate->half.y, 2.0f);
  // A surface light shines out of its face, from the face's centre.
  LightSetup top = Lamps::light_setup("SurfaceLight", props(40, "Top"), {4, 2, 4});
  EXPECT_NEAR(top.local.origin.y, 1.0f, 1e-5);
  EXPECT_NEAR(top.local.basis.xform({0, 0, -1}).y, 1.0f, 1e-5);

  // A point light: range = min(Range, 120) × 1.2 + 3, power = Brightness × 0.74.
  LightSetup p = Lamps::light_setup("PointLight", json{{"Range", 500}, {"Brightness", 2}}, {});
  EXPECT_FLOAT_EQ(p.range, 147.0f);
  EXPECT_FLOAT_EQ(p.power, 1.48f);

  // A spot light of Angle 180 has a half-angle of 89°, capped at 80° with shadows.
  Scene s;
  s.lamps->set_tier(7);
  auto* l = s.holder->add<LampLight>(true);
  s.lamps->add(*l);
  s.lamps->shine(*l, Lamps::light_setup("SpotLight", json{{"Angle", 180}}, {}));
  EXPECT_FLOAT_EQ(l->cone, 89.0f);
  s.lamps->shine(*l, Lamps::light_setup("SpotLight", json{{"Angle", 180}, {"Shadows", true}}, {}));
  EXPECT_FLOAT_EQ(l->cone, 80.0f);
}

TEST(Lamps, BadValuesNeverReachTheWeight) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Values a place may send: negative, huge (overflowing a float) or non-numbers.
  for (const json& v : {json(-5), json(1e300), json(-1e300), json("x"), json(nullptr)}) {
    for (const char* cls : {"PointLight", "SpotLight", "SurfaceLight"}) {
      json p{{"Range", v}, {"Brightness", v}, {"Angle", v}};
      LightSetup s = Lamps::light_setup(cls, p, {v.is_number() ? float(v.get<double>()) : 1, -3, 2});
      EXPECT_TRUE(std::isfinite(s.range) && s.range >= 0) << cls << " " << v.dump();
      EXPECT_TRUE(std::isfinite(s.power) && s.power >= 0) << cls << " " << v.dump();
      EXPECT_TRUE(std::isfinite(s.half)) << cls << " " << v.dump();
      EXPECT_TRUE(s.local.origin.is_finite()) << cls << " " << v.dump();
    }
  }
  EXPECT_EQ(Lamps::weight(1, {1, 1, 1}, 0, 0), 0.0f);  // at the eye with no reach
  EXPECT_FLOAT_EQ(Lamps::weight(2, {1, 1, 1}, 5, 0), 2.0f);  // at the eye: d = r
  EXPECT_EQ(Lamps::weight(float(nan), {1, 1, 1}, 5, 1), 0.0f);
  EXPECT_EQ(Lamps::weight(-1, {1, 1, 1}, 5, 1), 0.0f);
  EXPECT_EQ(Lamps::weight(1, {1, 1, 1}, inf, 1), 0.0f);
  EXPECT_EQ(Lamps::weight(1, {float(nan), 0, 0}, 5, 1), 0.0f);
  Lamps::Ball b = Lamps::ball(float(nan), -inf, inf);
  EXPECT_TRUE(std::isfinite(b.offset) && std::isfinite(b.range) && std::isfinite(b.bright));
}

TEST(Lamps, PlatesFillTheTableNearestFirst) {
  Scene s;
  s.lamps->set_tier(4);  // FAR 170: plates within 255; four rows at tier 4
  std::vector<LampLight*> plates;
  for (int i = 0; i < 6; ++i) {
    auto* l = s.holder->add<LampLight>(true);
    s.lamps->add(*l);
    json p{{"Range", 20}, {"Face", en("NormalId", "Front")}};
    LightSetup st = Lamps::light_setup("SurfaceLight", p, {20, 20, 1});
    st.local.origin = Vec3{float(i) * 30, 0, 0};
    st.plate->at.origin = st.local.origin;
    s.lamps->shine(*l, st);
    plates.push_back(l);
  }
  // One more, beyond FAR × 1.5.
  auto* far = s.holder->add<LampLight>(true);
  s.lamps->add(*far);
  LightSetup fs = Lamps::light_setup("SurfaceLight", json{{"Range", 20}}, {20, 20, 1});
  fs.plate->at.origin = {0, 0, -2000};
  s.lamps->shine(*far, fs);
  EXPECT_EQ(s.lamps->plates().size(), 7u);
  EXPECT_TRUE(s.lamps->list().empty());  // plates are outside the budget
  s.lamps->lay({0, 0, 5});
  EXPECT_EQ(s.lamps->rows(), 4);
  const auto& tb = s.lamps->table();
  for (int r = 0; r < 4; ++r) EXPECT_FLOAT_EQ(tb[std::size_t(r) * 16], float(r) * 30) << "row " << r;
  EXPECT_FLOAT_EQ(tb[4 * 16], 0.0f);  // row 4 stays empty
  EXPECT_EQ(s.lamps->uploaded, 4u * 8u * 4u * sizeof(float));
  s.lamps->set_tier(5);  // eight rows, but the far plate is beyond reach
  s.lamps->lay({0, 0, 5});
  EXPECT_EQ(s.lamps->rows(), 6);
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST(Lamps, OpenSkyAddsToTheSpecularAmount) {
  // The openness at the light and 4.5 below it must both exceed 0.9; without a volume no light
  // counts as under open sky, and a broken answer counts as covered.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<float(Vec3)> open;
    float range;
    float specular;
  } cases[] = {
      {"no volume", nullptr, 10, 0.05f},
      {"open sky", [](Vec3) { return 1.0f; }, 10, 1.05f},
      {"short range floor", [](Vec3) { return 1.0f; }, 2, 1.03f},
      {"just 0.9", [](Vec3) { return 0.9f; }, 10, 0.05f},
      {"covered below", [](Vec3 p) { return p.y > 3 ? 1.0f : 0.2f; }, 10, 0.05f},
      {"NaN below", [nan](Vec3 p) { return p.y > 3 ? 1.0f : nan; }, 10, 0.05f},
  };
  for (const Case& c : cases) {
    Scene s;
    s.lamps->sky_open = c.open;
    LampLight* l = s.light({0, 5, 0}, 1, c.range);
    s.pass();
    EXPECT_FLOAT_EQ(l->specular, c.specular) << c.name;
  }
  // A small surface light keeps range ÷ 2000 whatever the sky.
  Scene s;
  s.lamps->sky_open = [](Vec3) { return 1.0f; };
  auto* ball = s.holder->add<LampLight>(false);
  s.lamps->add(*ball);
  LightSetup b = Lamps::light_setup("SurfaceLight", json{{"Range", 8}}, {2, 2, 2});
  ASSERT_TRUE(b.ball);
  s.lamps->shine(*ball, b);
  s.pass();
  EXPECT_FLOAT_EQ(ball->specular, ball->range / 2000);
}

TEST(Lamps, TheDrawnLightCarriesItsSpecularAmountAndLayers) {
  RenderServer rs(std::make_unique<NullBackend>());
  Scene s;
  s.lamps->sky_open = [](Vec3) { return 1.0f; };
  LampLight* l = s.light({0, 5, 0}, 1, 10);
  s.pass();
  l->view_layers |= 1u << 18;
  l->sync(&rs);
  const Light* drawn = rs.light(l->light_id());
  ASSERT_NE(drawn, nullptr);
  EXPECT_FLOAT_EQ(drawn->specular, 1.05f);
  EXPECT_EQ(drawn->layers, 0xFFFFFFFFu);
  l->specular = std::numeric_limits<float>::quiet_NaN();
  l->sync(&rs);
  EXPECT_EQ(rs.light(l->light_id())->specular, 0.0f);
}

TEST(Lamps, TheTreesLampsReadTheSkyVolume) {
  SceneTree st;
  auto* t = st.root()->add<Tree_>();
  t->apply(json::parse(R"([["new", 1, "Workspace", null, {}], ["new", 2, "Part", 1, {}],
                           ["new", 3, "PointLight", 2, {}]])"));
  ASSERT_NE(t->lamps, nullptr);
  auto* lamps = static_cast<Lamps*>(t->lamps);
  ASSERT_TRUE(lamps->sky_open);
  // With no volume loaded every point is open sky, as the volume itself answers.
  EXPECT_FLOAT_EQ(lamps->sky_open({1, 2, 3}), Seen::light({1, 2, 3}));
}

}  // namespace
}  // namespace kiv
