// The static physics space: shapes by handle, switched off and on, and segment rays.
#include "platform/physics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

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

// Boxes of one size share one collision shape across bodies; each keeps its own place, size
// and tag, and the shape goes with the last box that uses it, however that box goes. A body's
// boxes take their shapes when a query first meets it.
TEST_F(PhysicsTest, BoxesOfOneSizeShareAShapeThatEndsWithItsLastBox) {
  const BodyId a = space.body_create(), b = space.body_create();
  const ShapeId a1 = space.add_box(a, at({0, 0, 10}), {2, 2, 2}, 1);
  const ShapeId a2 = space.add_box(a, at({10, 0, 10}), {2, 2, 2}, 2);
  const ShapeId tall = space.add_box(a, at({20, 0, 10}), {2, 2, 6}, 3);
  space.add_box(b, at({30, 0, 10}), {2, 2, 2}, 4);
  EXPECT_EQ(space.box_shape_count(), 0);
  EXPECT_TRUE(space.ray({0, 0, 0}, {0, 0, 30}));  // meets a
  EXPECT_EQ(space.box_shape_count(), 2);           // a's two sizes
  EXPECT_TRUE(space.ray({30, 0, 0}, {30, 0, 30}));
  EXPECT_EQ(space.box_shape_count(), 2);
  auto hit_at = [&](float x) {
    auto hit = space.ray({x, 0, 0}, {x, 0, 30});
    return hit ? std::pair{hit->tag, hit->distance} : std::pair{std::int64_t(-1), 0.0f};
  };
  EXPECT_EQ(hit_at(0).first, 1);
  EXPECT_EQ(hit_at(10).first, 2);
  EXPECT_NEAR(hit_at(20).second, 7.0f, 1e-3f);  // the tall box keeps its own size
  EXPECT_NEAR(hit_at(30).second, 9.0f, 1e-3f);
  space.remove(a1);
  EXPECT_EQ(space.box_shape_count(), 2);  // still used by a2 and b's box
  EXPECT_EQ(hit_at(10).first, 2);
  space.remove(tall);
  EXPECT_EQ(space.box_shape_count(), 1);
  space.body_remove(b);
  EXPECT_EQ(space.box_shape_count(), 1);
  EXPECT_EQ(hit_at(10).first, 2);
  space.remove(a2);
  EXPECT_EQ(space.box_shape_count(), 0);
  // A new box of a freed size gets a shape of its own again, and a body removed whole frees it.
  space.add_box(a, at({0, 0, 10}), {2, 2, 2}, 5);
  EXPECT_EQ(space.box_shape_count(), 1);
  EXPECT_EQ(hit_at(0).first, 5);
  space.body_remove(a);
  EXPECT_EQ(space.box_shape_count(), 0);
  EXPECT_EQ(space.shape_count(), 0);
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

// The box slab test is exact: over turned boxes in one body and boxes alone, from random
// segments, its first hit is where points along the segment first fall inside a box. Bullet's
// own convex test answers the same boxes, within its tolerance (it may report a hit a little
// early, and now and then a grazing one).
TEST(PhysicsRays, TheBoxTestIsExactAndAgreesWithBullet) {
  Physics p;
  BodyId town = p.body_create(PHYSICS_DEFAULT_LAYER, PHYSICS_ALL_LAYERS, 300);
  std::uint32_t seed = 12345;
  auto rnd = [&](float lo, float hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * float(seed >> 8) / float(1u << 24);
  };
  struct Box {
    Transform3D at, inv;
    Vec3 half;
  };
  std::vector<Box> boxes;
  auto add = [&](BodyId body, Vec3 where, Vec3 size, std::int64_t tag) {
    Transform3D t;
    t.basis = Basis::from_quat(
        Quat::from_axis_angle(Vec3{rnd(-1, 1), rnd(-1, 1), rnd(-1, 1)}.normalized(), rnd(0, 3)));
    t.origin = where;
    p.add_box(body, t, size, tag);
    boxes.push_back({t, t.affine_inverse(), size * 0.5f});
  };
  for (int i = 0; i < 300; ++i)
    add(town, {rnd(-60, 60), rnd(0, 20), rnd(-60, 60)}, {rnd(0.5f, 8), rnd(0.5f, 8), rnd(0.5f, 8)}, i);
  for (int i = 0; i < 5; ++i)
    add(p.body_create(), {rnd(-30, 30), rnd(0, 10), rnd(-30, 30)}, {4, 4, 4}, 300 + i);
  // Only the boxes whose bounding spheres the segment passes near are sampled.
  std::vector<const Box*> near;
  auto aim = [&](Vec3 a, Vec3 b) {
    near.clear();
    const Vec3 d = b - a;
    for (auto& x : boxes) {
      float t = std::clamp((x.at.origin - a).dot(d) / d.dot(d), 0.0f, 1.0f);
      Vec3 c = a + d * t - x.at.origin;
      if (c.length() <= x.half.length() + 0.01f) near.push_back(&x);
    }
  };
  auto inside = [&](Vec3 q) {
    for (const Box* bp : near) {
      const Box& b = *bp;
      Vec3 l = b.inv.xform(q);
      if (std::abs(l.x) <= b.half.x && std::abs(l.y) <= b.half.y && std::abs(l.z) <= b.half.z) return true;
    }
    return false;
  };

  int hits = 0, agree = 0, tried = 0;
  for (int i = 0; i < 800; ++i) {
    Vec3 a{rnd(-70, 70), rnd(-5, 25), rnd(-70, 70)};
    Vec3 b = a + Vec3{rnd(-80, 80), rnd(-30, 30), rnd(-80, 80)};
    aim(a, b);
    if (inside(a)) continue;  // a ray leaving a box: covered by the tests above
    ++tried;
    const float len = (b - a).length();
    const int steps = 4000;
    float first = -1;
    for (int k = 1; k <= steps && first < 0; ++k)
      if (inside(a + (b - a) * (float(k) / steps))) first = len * float(k) / steps;
    auto got = p.ray(a, b);
    const float step = len / steps;
    if (first < 0) {
      // No sample fell inside: at most a box thinner than a step was grazed.
      if (got) EXPECT_LT(got->distance, len) << i;
    } else {
      ASSERT_TRUE(got) << i << " first inside at " << first;
      EXPECT_LE(got->distance, first + 1e-3f) << i;
      EXPECT_GE(got->distance, first - step - 1e-3f) << i;
      ++hits;
    }
    Physics::plain_rays = true;
    auto bullet = p.ray(a, b);
    Physics::plain_rays = false;
    if (bullet.has_value() == got.has_value() &&
        (!got || (bullet->tag == got->tag && std::abs(bullet->distance - got->distance) < 0.06f)))
      ++agree;
  }
  EXPECT_GT(hits, 200);
  EXPECT_GT(agree, tried * 97 / 100) << agree << " of " << tried;
}

}  // namespace
}  // namespace kiv
