// Occluders in the render world: what lies wholly behind a visible occluder is left out of the
// colour pass of viewports that cull by occluders, and nothing else is.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/camera.h"
#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "render_fixtures.h"

namespace kiv {
namespace {

class OccluderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_quiet(true);
    rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
    box = rs->mesh_create(test::box_mesh());
    Camera cam;
    cam.transform = Transform3D::looking_at({0, 0, 20}, {0, 0, 0});
    rs->viewport_set_camera(rs->main_viewport(), cam);
    rs->viewport_set_size(rs->main_viewport(), 640, 480);
    rs->viewport_set_occlusion_culling(rs->main_viewport(), true);
  }
  void TearDown() override { log::set_quiet(false); }

  InstanceId box_at(Vec3 p) {
    InstanceId id = rs->instance_create(rs->main_world());
    rs->instance_set_mesh(id, box);
    Transform3D t;
    t.origin = p;
    rs->instance_set_transform(id, t);
    return id;
  }
  OccluderId wall_at(Vec3 p, Vec3 size = {10, 10, 0.5f}) {
    Transform3D t;
    t.origin = p;
    return rs->occluder_create(rs->main_world(), t, size);
  }
  bool drawn(InstanceId id) {
    const ViewPlan plan = rs->plan_view(rs->main_viewport());
    return std::any_of(plan.opaque.begin(), plan.opaque.end(),
                       [&](const DrawItem& d) { return d.instance->id == id; });
  }

  std::unique_ptr<RenderServer> rs;
  MeshId box{};
};

TEST_F(OccluderTest, WhatIsWhollyBehindAVisibleOccluderIsNotDrawn) {
  const InstanceId behind = box_at({0, 0, 0});
  const InstanceId beside = box_at({10, 0, 0});  // seen partly past the wall's edge
  const InstanceId before = box_at({0, 0, 15});
  const OccluderId wall = wall_at({0, 0, 10});
  ASSERT_NE(wall, OccluderId::none);
  EXPECT_FALSE(drawn(behind));
  EXPECT_TRUE(drawn(beside));
  EXPECT_TRUE(drawn(before));
  // Hidden occluders, viewports that do not cull and freed occluders hide nothing.
  rs->occluder_set_visible(wall, false);
  EXPECT_TRUE(drawn(behind));
  rs->occluder_set_visible(wall, true);
  rs->viewport_set_occlusion_culling(rs->main_viewport(), false);
  EXPECT_TRUE(drawn(behind));
  rs->viewport_set_occlusion_culling(rs->main_viewport(), true);
  EXPECT_FALSE(drawn(behind));
  rs->occluder_free(wall);
  EXPECT_FALSE(rs->occluder(wall));
  EXPECT_TRUE(drawn(behind));
}

TEST_F(OccluderTest, ManySmallFarOccludersDoNotCrowdOutTheNearWall) {
  const InstanceId behind = box_at({0, 0, 0});
  for (int i = 0; i < 200; ++i) wall_at({float(i % 20) - 10, float(i / 20) - 5, -50}, {0.5f, 0.5f, 0.5f});
  wall_at({0, 0, 10});
  EXPECT_FALSE(drawn(behind));
}

TEST_F(OccluderTest, FreeingOneOccluderLeavesTheOthersHiding) {
  const InstanceId left = box_at({-20, 0, 0}), right = box_at({20, 0, 0});
  Camera cam;
  cam.far = 500;
  cam.transform = Transform3D::looking_at({0, 0, 40}, {0, 0, 0});
  rs->viewport_set_camera(rs->main_viewport(), cam);
  const OccluderId left_wall = wall_at({-10, 0, 20}, {12, 12, 0.5f});
  wall_at({10, 0, 20}, {12, 12, 0.5f});
  EXPECT_FALSE(drawn(left));
  EXPECT_FALSE(drawn(right));
  rs->occluder_free(left_wall);  // the last one made takes its place in the list
  EXPECT_TRUE(drawn(left));
  EXPECT_FALSE(drawn(right));
  // An occluder in a freed world goes with it.
  const WorldId other = rs->world_create();
  Transform3D t;
  const OccluderId gone = rs->occluder_create(other, t, {5, 5, 5});
  rs->world_free(other);
  EXPECT_FALSE(rs->occluder(gone));
  EXPECT_FALSE(drawn(right));
}

TEST_F(OccluderTest, AFarHugeWallOutweighsManySmallNearOccludersInOtherSquares) {
  Camera cam;
  cam.far = 4000;
  cam.transform = Transform3D::looking_at({0, 0, 20}, {0, 0, -1});
  rs->viewport_set_camera(rs->main_viewport(), cam);
  const InstanceId behind = box_at({0, 0, -1400});
  // More small occluders round the eye than a frame takes, then the wall squares away.
  for (int i = 0; i < 150; ++i)
    wall_at({float(i % 15) * 3 - 21, float(i / 15) * 3 - 15, 0}, {0.5f, 0.5f, 0.5f});
  wall_at({0, 0, -1000}, {3000, 3000, 1});
  EXPECT_FALSE(drawn(behind));
}

TEST_F(OccluderTest, AnEyeInsideAnOccluderSeesThrough) {
  const InstanceId behind = box_at({0, 0, 0});
  wall_at({0, 0, 19}, {10, 10, 4});  // holds the camera at z = 20
  EXPECT_TRUE(drawn(behind));
}

TEST_F(OccluderTest, OccludersStillCastNoShadowDecisions) {
  // Culling by occluders is for the colour pass: a hidden caster still casts.
  Light sun;
  sun.shadows = true;
  sun.transform = Transform3D::looking_at({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
  rs->light_create(rs->main_world(), sun);
  const InstanceId behind = box_at({0, 0, 0});
  wall_at({0, 0, 10});
  const ViewPlan plan = rs->plan_view(rs->main_viewport());
  ASSERT_EQ(plan.shadows.size(), 1u);
  EXPECT_TRUE(std::any_of(plan.shadows[0].casters.begin(), plan.shadows[0].casters.end(),
                          [&](const DrawItem& d) { return d.instance->id == behind; }));
}

TEST_F(OccluderTest, BadOccludersAreRefused) {
  EXPECT_EQ(rs->occluder_create(rs->main_world(), {}, {0, 1, 1}), OccluderId::none);
  EXPECT_EQ(rs->occluder_create(rs->main_world(), {}, {1, NAN, 1}), OccluderId::none);
  EXPECT_EQ(rs->occluder_create(WorldId{9999}, {}, {1, 1, 1}), OccluderId::none);
  rs->occluder_set_visible(OccluderId{9999}, false);
  rs->occluder_free(OccluderId{9999});
  // Occluders go with their world.
  const WorldId other = rs->world_create();
  const OccluderId o = rs->occluder_create(other, {}, {1, 1, 1});
  ASSERT_NE(o, OccluderId::none);
  rs->world_free(other);
  EXPECT_FALSE(rs->occluder(o));
}

}  // namespace
}  // namespace kiv
