// The static physics space: shapes by handle, switched off and on, and segment rays.
#include "platform/physics.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/log.h"

namespace kiv {
namespace {

Transform3D at(Vec3 p) {
  Transform3D t;
  t.origin = p;
  return t;
}

class PhysicsTest : public ::testing::Test {
 protected:
  void SetUp() override { log::set_quiet(true); }
  void TearDown() override { log::set_quiet(false); }
  Physics space;
};

TEST_F(PhysicsTest, RayAnswersTheNearestShapeWithItsDistanceAndTag) {
  BodyId body = space.body_create();
  space.add_box(body, at({0, 0, 10}), {2, 2, 2}, 7);  // near face at z = 9
  space.add_box(body, at({0, 0, 20}), {2, 2, 2}, 8);
  auto hit = space.ray({0, 0, 0}, {0, 0, 30});
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->distance, 9.0f, 1e-3f);
  EXPECT_EQ(hit->tag, 7);
  EXPECT_NEAR(hit->normal.z, -1.0f, 1e-3f);
  // From the other end the far box answers first.
  hit = space.ray({0, 0, 30}, {0, 0, 0});
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->distance, 9.0f, 1e-3f);
  EXPECT_EQ(hit->tag, 8);
  // A segment that stops short, or passes beside, hits nothing.
  EXPECT_FALSE(space.ray({0, 0, 0}, {0, 0, 8.5f}));
  EXPECT_FALSE(space.ray({5, 0, 0}, {5, 0, 30}));
}

TEST_F(PhysicsTest, ShapesOfEveryKindAreHit) {
  BodyId body = space.body_create();
  space.add_sphere(body, at({0, 0, 10}), 1, 1);
  const Vec3 tetra[] = {{-1, -1, -1}, {1, -1, -1}, {0, -1, 1}, {0, 1, 0}};
  space.add_hull(body, at({10, 0, 10}), tetra, 2);
  const Vec3 quad[] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  const std::uint32_t tris[] = {0, 1, 2, 0, 2, 3};
  space.add_mesh(body, at({20, 0, 10}), quad, tris, 3);
  auto s = space.ray({0, 0, 0}, {0, 0, 20});
  ASSERT_TRUE(s);
  EXPECT_NEAR(s->distance, 9.0f, 1e-2f);
  EXPECT_EQ(s->tag, 1);
  auto h = space.ray({10, 0, 0}, {10, 0, 20});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->tag, 2);
  EXPECT_GT(h->distance, 8.5f);
  EXPECT_LT(h->distance, 10.5f);
  auto m = space.ray({20, 0, 0}, {20, 0, 20});
  ASSERT_TRUE(m);
  EXPECT_NEAR(m->distance, 10.0f, 1e-3f);
  EXPECT_EQ(m->tag, 3);
}

TEST_F(PhysicsTest, ARayDoesNotReportTheShapeItStartsIn) {
  BodyId body = space.body_create();
  space.add_box(body, at({0, 0, 0}), {4, 4, 4}, 1);
  space.add_box(body, at({0, 0, 10}), {2, 2, 2}, 2);
  const Vec3 tetra[] = {{-3, -3, -3}, {3, -3, -3}, {0, -3, 3}, {0, 3, 0}};
  space.add_hull(body, at({20, 0, 0}), tetra, 3);
  auto hit = space.ray({0, 0, 0}, {0, 0, 20});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->tag, 2);
  EXPECT_NEAR(hit->distance, 9.0f, 1e-3f);
  EXPECT_FALSE(space.ray({20, 0, 0}, {20, 0, 1}));
  space.add_sphere(body, at({0, 30, 0}), 3, 4);
  EXPECT_FALSE(space.ray({0, 30, 0}, {0, 31, 0}));
}

TEST_F(PhysicsTest, DisabledTriggerAndRemovedShapesAreNotHit) {
  BodyId body = space.body_create();
  ShapeId near = space.add_box(body, at({0, 0, 5}), {2, 2, 2}, 1);
  ShapeId trigger = space.add_box(body, at({0, 0, 10}), {2, 2, 2}, 2);
  space.add_box(body, at({0, 0, 15}), {2, 2, 2}, 3);
  space.set_trigger(trigger, true);
  EXPECT_TRUE(space.set_enabled(near, false));
  EXPECT_FALSE(space.enabled(near));
  EXPECT_EQ(space.ray({0, 0, 0}, {0, 0, 30})->tag, 3);
  EXPECT_TRUE(space.set_enabled(near, true));
  EXPECT_TRUE(space.set_enabled(near, true));  // twice on stays on, once in the space
  EXPECT_EQ(space.ray({0, 0, 0}, {0, 0, 30})->tag, 1);
  space.remove(near);
  EXPECT_EQ(space.ray({0, 0, 0}, {0, 0, 30})->tag, 3);
  EXPECT_EQ(space.shape_count(), 2);
  space.body_remove(body);
  EXPECT_EQ(space.shape_count(), 0);
  EXPECT_FALSE(space.ray({0, 0, 0}, {0, 0, 30}));
}

// Shapes of one body share one collider; removing one from the middle must leave every other
// shape answering with its own tag, place and switch.
TEST_F(PhysicsTest, ManyShapesOfOneBodyKeepTheirOwnTagsAsOthersGo) {
  BodyId body = space.body_create();
  std::vector<ShapeId> row;
  for (int k = 0; k < 8; ++k)
    row.push_back(space.add_box(body, at({float(10 * k), 0, 10}), {2, 2, 2}, 100 + k));
  auto tag_at = [&](int k) {
    auto hit = space.ray({float(10 * k), 0, 0}, {float(10 * k), 0, 30});
    return hit ? hit->tag : -1;
  };
  space.remove(row[2]);  // the last child takes its place
  space.remove(row[0]);
  space.remove(row[7]);  // the last one itself
  EXPECT_EQ(space.shape_count(), 5);
  for (int k : {0, 2, 7}) EXPECT_EQ(tag_at(k), -1) << k;
  for (int k : {1, 3, 4, 5, 6}) EXPECT_EQ(tag_at(k), 100 + k) << k;
  // The moved ones still switch and move as themselves.
  ASSERT_TRUE(space.set_enabled(row[6], false));
  EXPECT_EQ(tag_at(6), -1);
  EXPECT_EQ(tag_at(5), 105);
  ASSERT_TRUE(space.set_enabled(row[6], true));
  ASSERT_TRUE(space.set_transform(row[5], at({200, 0, 10})));
  EXPECT_EQ(tag_at(5), -1);
  EXPECT_EQ(tag_at(20), 105);
  EXPECT_EQ(tag_at(6), 106);
  // Emptied, the body answers nothing; a new shape in it answers again.
  for (int k : {1, 3, 4, 5, 6}) space.remove(row[std::size_t(k)]);
  EXPECT_EQ(tag_at(3), -1);
  const ShapeId fresh = space.add_box(body, at({30, 0, 10}), {2, 2, 2}, 9);
  EXPECT_EQ(tag_at(3), 9);
  // A removed shape's handle stays dead when a new shape takes its place.
  for (ShapeId gone : row) {
    EXPECT_NE(gone, fresh);
    EXPECT_FALSE(space.set_enabled(gone, false));
    EXPECT_FALSE(space.set_transform(gone, at({30, 0, 10})));
  }
  EXPECT_EQ(tag_at(3), 9);
}

TEST_F(PhysicsTest, MovedShapesAnswerWhereTheyAreNow) {
  BodyId body = space.body_create();
  ShapeId box = space.add_box(body, at({0, 0, 5}), {2, 2, 2}, 1);
  ASSERT_TRUE(space.set_transform(box, at({0, 0, 20})));
  EXPECT_NEAR(space.ray({0, 0, 0}, {0, 0, 30})->distance, 19.0f, 1e-3f);
  // A turned box: a quarter turn about y swaps its x and z extents.
  Transform3D turned = at({10, 0, 10});
  turned.basis = Basis::from_quat(Quat::from_axis_angle({0, 1, 0}, 3.14159265f / 2));
  space.add_box(body, turned, {6, 2, 2}, 2);
  EXPECT_NEAR(space.ray({10, 0, 0}, {10, 0, 30})->distance, 7.0f, 1e-3f);
}

TEST_F(PhysicsTest, LayersMaskRays) {
  BodyId low = space.body_create(1);
  BodyId high = space.body_create(2);
  space.add_box(low, at({0, 0, 5}), {2, 2, 2}, 1);
  space.add_box(high, at({0, 0, 10}), {2, 2, 2}, 2);
  EXPECT_EQ(space.ray({0, 0, 0}, {0, 0, 30}, 2)->tag, 2);
  EXPECT_EQ(space.ray({0, 0, 0}, {0, 0, 30}, 1)->tag, 1);
  EXPECT_EQ(space.ray({0, 0, 0}, {0, 0, 30})->tag, 1);
}

TEST_F(PhysicsTest, BadInputIsRefused) {
  BodyId body = space.body_create();
  const float nan = std::nanf("");
  EXPECT_EQ(space.add_box(BodyId{999}, at({0, 0, 0}), {1, 1, 1}, 0), ShapeId::none);
  EXPECT_EQ(space.add_box(body, at({nan, 0, 0}), {1, 1, 1}, 0), ShapeId::none);
  EXPECT_EQ(space.add_box(body, at({0, 0, 0}), {1, INFINITY, 1}, 0), ShapeId::none);
  EXPECT_EQ(space.add_sphere(body, at({0, 0, 0}), -1, 0), ShapeId::none);
  const Vec3 two[] = {{0, 0, 0}, {1, 0, 0}};
  EXPECT_EQ(space.add_hull(body, at({0, 0, 0}), two, 0), ShapeId::none);
  const Vec3 tri[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const std::uint32_t past[] = {0, 1, 3};
  EXPECT_EQ(space.add_mesh(body, at({0, 0, 0}), tri, past, 0), ShapeId::none);
  const std::uint32_t partial[] = {0, 1};
  EXPECT_EQ(space.add_mesh(body, at({0, 0, 0}), tri, partial, 0), ShapeId::none);
  EXPECT_EQ(space.shape_count(), 0);
  EXPECT_FALSE(space.set_enabled(ShapeId{12345}, false));
  EXPECT_FALSE(space.set_transform(ShapeId{12345}, at({0, 0, 0})));
  space.remove(ShapeId{12345});
  space.body_remove(BodyId{12345});
  // Rays of zero length or through no finite points hit nothing.
  space.add_box(body, at({0, 0, 0}), {2, 2, 2}, 1);
  EXPECT_FALSE(space.ray({0, 0, 5}, {0, 0, 5}));
  EXPECT_FALSE(space.ray({0, 0, nan}, {0, 0, -5}));
}

}  // namespace
}  // namespace kiv
