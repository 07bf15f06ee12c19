// The live side of the replicated tree, headless with an injected clock: far parts parked and
// built nearest first within the budget, slides of moved parts, and like parts batched.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "assets.h"
#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/bodies.h"
#include "scene/dynbatch.h"
#include "scene/part_looks.h"
#include "scene/parts.h"
#include "scene/tree_.h"
#include "world/batches.h"
#include "world/world.h"

namespace kiv {
namespace {

using nlohmann::json;
using Id = Tree_::Id;

json cf(float x, float y = 0, float z = 0) { return json::array({"cf", x, y, z, 1, 0, 0, 0, 1, 0, 0, 0, 1}); }

json part(Id id, Id parent, json cframe, json more = json::object()) {
  json p = more;
  p["CFrame"] = std::move(cframe);
  return json::array({"new", id, "Part", parent, p});
}

// A tree over the null renderer and a world, in a scene, with its clock in our hands.
struct Live {
  std::unique_ptr<RenderServer> rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
  SceneTree st;
  World world;
  Tree_* t = nullptr;
  std::int64_t clock = 0;
  float saved_ms = Tree_::park_ms;

  explicit Live(bool mapped = true) {
    log::set_quiet(true);
    world.batches = std::make_unique<Batches>(nullptr);
    t = st.root()->add<Tree_>();
    t->world = &world;
    t->render = rs.get();
    t->mapped = mapped;
    t->now_us = [this] { return clock; };
    Assets::eye = {};
    Assets::hurry = false;
    Tree_::park_ms = 2.0f;
    t->apply(json::array({json::array({"new", 1, "Workspace", nullptr, json::object()})}));
  }
  ~Live() {
    t->clear();
    Tree_::park_ms = saved_ms;
    Assets::eye = {};
  }
  void ops(json list) { t->apply(list); }
  bool built(Id id) const {
    const Tree_::N* n = t->get(id);
    return n && n->node && !t->parked.count(id);
  }
};

// The client physics of the live tree, running in its scene.
Bodies* physics(Live& l) {
  auto* b = l.st.root()->add<Bodies>();
  Bodies::it = b;
  b->dm = [&l] { return l.t; };
  return b;
}

// A transform at x on the x axis, as the native physics reports assemblies and offsets.
json frame_at(float x) { return json::array({x, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}); }

TEST(TreeLive, ParkingBudgetFromTheEnvironmentIsRangeChecked) {
  struct Case {
    const char* text;
    float ms;
  };
  const Case cases[] = {{nullptr, 2}, {"", 2},    {"0", 0},     {"-3", 0},       {"1.5", 1.5f}, {"abc", 2},
                        {"nan", 2},   {"4x", 2},  {"1e9", 1000}, {"inf", 1000}, {"-inf", 0},   {" 3 ", 3}};
  for (const Case& c : cases) EXPECT_EQ(Tree_::park_ms_of(c.text), c.ms) << (c.text ? c.text : "(unset)");
  // The largest budget in microseconds stays in range.
  Live l;
  Tree_::park_ms = Tree_::PARK_MS_MAX;
  l.ops(json::array({part(10, 1, cf(500))}));
  l.t->unpark_some();
  EXPECT_TRUE(l.built(10));
}

TEST(TreeLive, WhatIsParked) {
  {
    // 129 away is parked with its position, 128 away is built; a light under a far part is parked
    // with the part's position; an attachment directly under a Model is never parked.
    Live l;
    l.ops(json::array({part(10, 1, cf(129)), part(11, 1, cf(128)), json::array({"new", 12, "PointLight", 10, {}}),
                       json::array({"new", 13, "Model", 1, {}}), json::array({"new", 14, "Attachment", 13, {}})}));
    EXPECT_EQ(l.t->parked.count(10), 1u);
    EXPECT_EQ(l.t->parked.at(10), (Vec3{129, 0, 0}));
    EXPECT_TRUE(l.built(11));
    EXPECT_EQ(l.t->parked.count(12), 1u);
    EXPECT_EQ(l.t->parked.at(12), (Vec3{129, 0, 0}));
    EXPECT_EQ(l.t->parked.count(14), 0u);
  }
  {
    Live l(false);  // without a streamed map nothing parks
    l.ops(json::array({part(10, 1, cf(5000))}));
    EXPECT_TRUE(l.built(10));
  }
  {
    Live l;
    Tree_::park_ms = 0;  // KIV_PARK_MS "0"
    l.ops(json::array({part(10, 1, cf(5000))}));
    EXPECT_TRUE(l.built(10));
  }
  {
    // A position that is not finite is never parked: no eye would ever come near it.
    Live l;
    l.ops(json::array({part(10, 1, json::array({"cf", NAN, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}))}));
    EXPECT_EQ(l.t->parked.count(10), 0u);
  }
}

TEST(TreeLive, ParkedMapRowStaysVisibleUntilBuiltOrRemoved) {
  Live l;
  l.ops(json::array({part(10, 1, cf(500), {{"_row", 7}}), part(11, 1, cf(600), {{"_row", 8}})}));
  EXPECT_FALSE(l.world.batches->is_hidden(7)) << "the static copy shows while the live part is parked";
  EXPECT_EQ(l.t->park_rows.at(7), 10);
  Assets::eye = {500, 0, 0};
  l.t->unpark_some();
  EXPECT_TRUE(l.built(10));
  EXPECT_TRUE(l.world.batches->is_hidden(7));
  l.ops(json::array({json::array({"del", 11})}));
  EXPECT_TRUE(l.world.batches->is_hidden(8));
  EXPECT_TRUE(l.t->park_rows.empty());
}

TEST(TreeLive, ParkedPartMovedNearIsBuiltAtOnce) {
  Live l;
  l.ops(json::array({part(10, 1, cf(300)), part(11, 1, cf(400))}));
  l.ops(json::array({json::array({"set", 10, "CFrame", cf(100)})}));
  EXPECT_TRUE(l.built(10));
  EXPECT_EQ(l.t->get(10)->node->position(), (Vec3{100, 0, 0}));
  // Moved while still far, it is judged by its new place.
  l.ops(json::array({json::array({"set", 11, "CFrame", cf(900)})}));
  EXPECT_EQ(l.t->parked.at(11), (Vec3{900, 0, 0}));
}

TEST(TreeLive, BuildingIsNearestFirstWithinTheBudget) {
  Live l;
  json list = json::array();
  for (int i = 0; i < 1000; ++i) list.push_back(part(100 + i, 1, cf(200.0f + float(i))));
  l.ops(list);
  ASSERT_EQ(l.t->parked.size(), 1000u);
  // Every check of the clock sees 300 µs more: with 2 ms a call stops at the first check past it.
  l.t->now_us = [&l] { return l.clock += 300; };
  l.t->unpark_some(2000);
  const std::size_t first = 1000 - l.t->parked.size();
  EXPECT_GE(first, 1u);
  EXPECT_LE(first, 7u);
  for (std::size_t i = 0; i < first; ++i) EXPECT_TRUE(l.built(Id(100 + i))) << "nearest first: " << i;
  EXPECT_FALSE(l.built(Id(100 + first)));

  // A zero budget still builds nothing far; the eye moving more than 32 re-orders the list.
  l.t->unpark_some(0);
  EXPECT_EQ(1000 - l.t->parked.size(), first);
  Assets::eye = {1199, 0, 0};
  l.t->unpark_some(2000);
  EXPECT_TRUE(l.built(1099)) << "the part nearest the moved eye is built first";

  // Near records go on to the hard limit (4 ms with the default budget).
  Live m;
  json near = json::array();
  for (int i = 0; i < 50; ++i) near.push_back(part(100 + i, 1, cf(300)));
  m.ops(near);
  Assets::eye = {300, 0, 0};
  m.t->now_us = [&m] { return m.clock += 300; };
  m.t->unpark_some(2000);
  const std::size_t made = 50 - m.t->parked.size();
  EXPECT_GT(made, 7u);
  EXPECT_LE(made, 15u);
}

TEST(TreeLive, MovesSlideOverTheSlideTimeOrSnap) {
  Live l(false);
  l.ops(json::array({part(10, 1, cf(0)), part(11, 1, cf(0))}));
  l.ops(json::array({json::array({"set", 10, "CFrame", cf(25)}), json::array({"set", 11, "CFrame", cf(25.1f)})}));
  EXPECT_EQ(l.t->get(11)->node->position(), (Vec3{25.1f, 0, 0})) << "a long jump snaps";
  EXPECT_EQ(l.t->get(10)->node->position(), (Vec3{0, 0, 0}));
  l.t->process(Tree_::SLIDE / 2);
  EXPECT_NEAR(l.t->get(10)->node->position().x, 12.5f, 1e-3);
  // A second move mid-slide starts from where the part is now.
  l.ops(json::array({json::array({"set", 10, "CFrame", cf(0)})}));
  EXPECT_NEAR(l.t->get(10)->from.origin.x, 12.5f, 1e-3);
  l.t->process(Tree_::SLIDE / 2);
  EXPECT_NEAR(l.t->get(10)->node->position().x, 6.25f, 1e-3);
  l.t->process(Tree_::SLIDE);
  EXPECT_EQ(l.t->get(10)->node->position(), (Vec3{0, 0, 0}));
  EXPECT_TRUE(l.t->moving.empty());

  // A transform that is not finite is refused; the part stays where it was.
  l.ops(json::array({json::array({"set", 10, "CFrame", json::array({"cf", 1, INFINITY, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1})})}));
  l.t->process(Tree_::SLIDE);
  EXPECT_EQ(l.t->get(10)->node->position(), (Vec3{0, 0, 0}));

  // Removed mid-slide, it leaves the sliding set with its record.
  l.ops(json::array({json::array({"set", 10, "CFrame", cf(3)}), json::array({"del", 10})}));
  EXPECT_TRUE(l.t->moving.empty());
  l.t->process(Tree_::SLIDE);
}

TEST(TreeLive, LikePartsAreBatchedAndFollowTheirCell) {
  if (!DynBatch::enabled()) GTEST_SKIP() << "KIV_DYNBATCH is 0";
  Live l(false);
  json anchored = {{"Anchored", true}, {"Size", json::array({"v3", 2, 2, 2})}};
  l.ops(json::array({part(10, 1, cf(511), anchored), part(11, 1, cf(100), anchored)}));
  ASSERT_NE(l.t->dyn(), nullptr);
  Parts* draw = l.t->drawing();
  EXPECT_NE(draw->mesh_of(10), nullptr) << "two like parts are drawn alone";
  l.ops(json::array({part(12, 1, cf(200), anchored)}));
  EXPECT_TRUE(l.t->dyn()->is_active(10));
  EXPECT_EQ(draw->mesh_of(10), nullptr) << "their own meshes go at the third";
  EXPECT_EQ(draw->mesh_of(12), nullptr);
  l.rs->draw();
  EXPECT_EQ(l.t->dyn()->stats().buckets, 1);
  EXPECT_EQ(l.t->dyn()->entry(10)->group, "c:0:0");

  // Anchored and moved from x = 511 to 513: into the group of the next cell on x.
  l.ops(json::array({json::array({"set", 10, "CFrame", cf(513)})}));
  l.t->process(Tree_::SLIDE);
  EXPECT_EQ(l.t->dyn()->entry(10)->group, "c:1:0");
  EXPECT_FALSE(l.t->dyn()->is_active(10));
  EXPECT_NE(draw->mesh_of(10), nullptr) << "alone in its new cell, it is drawn alone";
  EXPECT_NE(draw->mesh_of(11), nullptr) << "the two left behind are drawn alone again";

  // A batched, unanchored part's slide moves its slot; deleting one of a full bucket keeps the rest.
  l.ops(json::array({part(20, 1, cf(0)), part(21, 1, cf(1)), part(22, 1, cf(2)), part(23, 1, cf(3))}));
  l.rs->draw();
  ASSERT_TRUE(l.t->dyn()->is_active(20));
  l.ops(json::array({json::array({"set", 20, "CFrame", cf(10)})}));
  l.t->process(Tree_::SLIDE);
  EXPECT_EQ(l.t->dyn()->part_xf(20)->origin, (Vec3{10, 0, 0}));
  EXPECT_EQ(l.t->place(20), (Vec3{10, 0, 0}));
  l.ops(json::array({json::array({"del", 21})}));
  EXPECT_TRUE(l.t->dyn()->is_active(22));
  EXPECT_FALSE(l.t->dyn()->has(21));
  // Into storage (out of the world) it leaves its batch.
  l.ops(json::array({json::array({"new", 2, "ReplicatedStorage", nullptr, {}}), json::array({"par", 22, 2})}));
  EXPECT_FALSE(l.t->dyn()->has(22));
  EXPECT_FALSE(l.t->dyn()->is_active(20));
}

// Like neon, two-sided and glossy glass parts: each row is one batch drawn with the finish the
// static map shares for it, or that finish's shared two-sided or glassy form.
TEST(TreeLive, NeonTwoSidedAndGlassBatchesDrawWithTheSharedFinishes) {
  if (!DynBatch::enabled()) GTEST_SKIP() << "KIV_DYNBATCH is 0";
  Live l(false);
  // Looks kept for an earlier server at the same address would answer its ids.
  PartLooks::forget(l.rs.get());
  PartLooks& looks = PartLooks::of(l.rs.get());
  auto en = [](const char* v) { return json::array({"en", "Material", v}); };
  const json neon = {{"Material", en("Neon")}};
  const json both = {{"DoubleSided", true}};
  const json shiny_glass = {{"Material", en("Glass")}, {"Reflectance", 0.5}};
  const json glass_both = {{"Material", en("Glass")}, {"Reflectance", 0.5}, {"DoubleSided", true}};
  const json concrete_both = {{"Material", en("Concrete")}, {"DoubleSided", true}};
  const json neon_both = {{"Material", en("Neon")}, {"DoubleSided", true}};
  const struct {
    Id first;
    json props;
    MaterialId want;
  } rows[] = {
      {100, neon, looks.finish_of("Neon")},  {110, neon_both, looks.two_sided("Neon")},
      {120, both, looks.two_sided("")},      {130, shiny_glass, looks.glassy(false)},
      {140, glass_both, looks.glassy(true)}, {150, concrete_both, looks.two_sided("Concrete")},
  };
  json ops = json::array();
  for (const auto& r : rows)
    for (Id k = 0; k < 3; ++k) ops.push_back(part(r.first + k, 1, cf(float(r.first + k)), r.props));
  l.ops(ops);
  l.rs->draw();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.first);
    ASSERT_NE(r.want, MaterialId::none);
    for (Id k = 0; k < 3; ++k) ASSERT_TRUE(l.t->dyn()->is_active(r.first + k));
    const DynBatch::Entry* e = l.t->dyn()->entry(r.first);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->bucket, nullptr);
    EXPECT_EQ(e->mat, r.want);
    const InstanceRecord* drawn = l.rs->instance(e->bucket->instance);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->material, r.want);
  }
  EXPECT_EQ(l.t->dyn()->stats().buckets, int(std::size(rows)));
}

TEST(TreeLive, PartsOfAnAssemblyAreBatchedUnderItAndFollowIt) {
  if (!DynBatch::enabled()) GTEST_SKIP() << "KIV_DYNBATCH is 0";
  Live l(false);
  Bodies* b = physics(l);
  l.ops(json::array({part(20, 1, cf(0)), part(21, 1, cf(1)), part(22, 1, cf(2)), part(23, 1, cf(50))}));
  l.rs->draw();
  DynBatch* dyn = l.t->dyn();
  ASSERT_TRUE(dyn->is_active(20));
  EXPECT_EQ(dyn->entry(20)->group, "d");

  // The physics carries three of them in the assembly of root 20, one unit apart.
  b->take(json::array({20, frame_at(10), json::array({20, frame_at(0), 21, frame_at(1), 22, frame_at(2)})}));
  l.rs->draw();
  for (Id id : {20, 21, 22}) {
    EXPECT_EQ(dyn->entry(id)->group, "a:20") << id;
    EXPECT_TRUE(dyn->is_active(id)) << id;
  }
  EXPECT_EQ(dyn->part_xf(21)->origin, (Vec3{1, 0, 0})) << "its slot holds its offset in the assembly";
  EXPECT_EQ(dyn->mesh_and_global(21)->second.origin, (Vec3{11, 0, 0}));
  EXPECT_EQ(l.t->place(21), (Vec3{11, 0, 0}));
  EXPECT_EQ(dyn->entry(23)->group, "d");

  // The assembly moves: the slots stay, the batch follows the assembly's node.
  b->take(json::array({20, frame_at(30), json::array({20, frame_at(0), 21, frame_at(1), 22, frame_at(2)})}));
  l.rs->draw();
  EXPECT_EQ(dyn->part_xf(22)->origin, (Vec3{2, 0, 0}));
  EXPECT_EQ(dyn->mesh_and_global(22)->second.origin, (Vec3{32, 0, 0}));
  EXPECT_EQ(dyn->bucket(dyn->entry(22)->key)->parent_xf.origin, (Vec3{30, 0, 0}));

  // Leaving the assembly, a part goes back to the moving parts where the assembly left it; the
  // two left behind are too few for a batch and are drawn alone.
  b->forget(21);
  l.rs->draw();
  EXPECT_EQ(dyn->entry(21)->group, "d");
  EXPECT_EQ(dyn->mesh_and_global(21)->second.origin, (Vec3{31, 0, 0}));
  EXPECT_FALSE(dyn->is_active(20));
  EXPECT_NE(l.t->drawing()->mesh_of(20), nullptr);
  Bodies::it = nullptr;
}

TEST(TreeLive, WhenThePhysicsLeavesItsPartsGoBackToTheMovingParts) {
  if (!DynBatch::enabled()) GTEST_SKIP() << "KIV_DYNBATCH is 0";
  Live l(false);
  Bodies* b = physics(l);
  l.ops(json::array({part(20, 1, cf(0)), part(21, 1, cf(1)), part(22, 1, cf(2))}));
  b->take(json::array({20, frame_at(30), json::array({20, frame_at(0), 21, frame_at(1), 22, frame_at(2)})}));
  l.rs->draw();
  DynBatch* dyn = l.t->dyn();
  ASSERT_EQ(dyn->entry(21)->group, "a:20");
  ASSERT_EQ(l.t->get(21)->node->parent(), b->on[20]) << "a carried pivot hangs under its assembly";

  // The session ends: the physics leaves the scene before its assemblies' nodes go.
  l.st.root()->remove_child(b);
  EXPECT_EQ(Bodies::it, nullptr);
  l.rs->draw();
  for (Id id : {20, 21, 22}) {
    EXPECT_EQ(dyn->entry(id)->group, "d") << id;
    EXPECT_TRUE(dyn->is_active(id)) << id;
    EXPECT_EQ(l.t->get(id)->node->parent(), l.t) << id;
  }
  EXPECT_EQ(dyn->mesh_and_global(21)->second.origin, (Vec3{31, 0, 0})) << "where the assembly left it";
  EXPECT_EQ(l.t->place(21), (Vec3{31, 0, 0}));
}

}  // namespace
}  // namespace kiv
