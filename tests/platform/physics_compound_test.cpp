// A block's colliders as one compound: its children walked with or without their tree of bounds,
// against the same colliders in bodies of their own, and shapes shared between children.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/log.h"
#include "platform/physics.h"

namespace kiv {
namespace {

struct Lcg {
  std::uint32_t seed;
  float operator()(float lo, float hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * float(seed >> 8) / float(1u << 24);
  }
};

Transform3D place(Vec3 where) {
  Transform3D t;
  t.origin = where;
  return t;
}

Transform3D turned(Lcg& rnd, Vec3 where) {
  Transform3D t;
  t.basis = Basis::from_quat(
      Quat::from_axis_angle(Vec3{rnd(-1, 1), rnd(-1, 1), rnd(-1, 1)}.normalized(), rnd(0, 3)));
  t.origin = where;
  return t;
}

// A town block: turned boxes (a few sizes repeat), balls and wedges, in one body or, with
// `apart`, each in a body of its own. Tags are the order made, so two builds answer alike.
void build_block(Physics& p, bool apart, std::vector<ShapeId>* made = nullptr) {
  Lcg rnd{777};
  const BodyId block = p.body_create(PHYSICS_DEFAULT_LAYER, PHYSICS_ALL_LAYERS, 90);
  auto body = [&] { return apart ? p.body_create() : block; };
  auto made_one = [&](ShapeId id) {
    if (made) made->push_back(id);
  };
  const Vec3 wedge[] = {{-1, -1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}, {1, 1, 1}};
  for (int i = 0; i < 90; ++i) {
    const Vec3 where{rnd(-30, 30), rnd(0, 12), rnd(-30, 30)};
    const float s = rnd(0.5f, 4);
    switch (i % 3) {
      case 0: {
        const Vec3 size = i % 2 ? Vec3{2, 1, 4} : Vec3{s, rnd(0.5f, 4), rnd(0.5f, 4)};
        made_one(p.add_box(body(), turned(rnd, where), size, i));
        break;
      }
      case 1:
        made_one(p.add_sphere(body(), turned(rnd, where), i % 2 ? 1.0f : s, i));
        break;
      default: {
        std::vector<Vec3> pts;
        const float k = i % 2 ? 1.5f : s;
        for (Vec3 w : wedge) pts.push_back(w * k);
        made_one(p.add_hull(body(), turned(rnd, where), pts, i));
      }
    }
  }
}

struct Segment {
  Vec3 a, b;
};

std::vector<Segment> segments(int n) {
  Lcg rnd{4242};
  std::vector<Segment> out;
  for (int i = 0; i < n; ++i) {
    const Vec3 a{rnd(-40, 40), rnd(-2, 16), rnd(-40, 40)};
    out.push_back({a, a + Vec3{rnd(-60, 60), rnd(-20, 20), rnd(-60, 60)}});
  }
  return out;
}

void expect_same(const std::optional<RayHit>& got, const std::optional<RayHit>& want, int i) {
  ASSERT_EQ(got.has_value(), want.has_value()) << "segment " << i;
  if (!got) return;
  EXPECT_EQ(got->tag, want->tag) << "segment " << i;
  EXPECT_NEAR(got->distance, want->distance, 1e-4f) << "segment " << i;
  EXPECT_NEAR(got->normal.dot(want->normal), 1.0f, 1e-4f) << "segment " << i;
}

class PhysicsCompound : public ::testing::Test {
 protected:
  void SetUp() override { log::set_quiet(true); }
  void TearDown() override { log::set_quiet(false); }
};

// Rays through the block answer the same whether its children are walked one by one (a block
// fresh from the map), through the tree a shape test gave it at once, through the tree that
// repeated rays grow, or with every collider in a body of its own.
TEST_F(PhysicsCompound, RaysAnswerAlikeWithAndWithoutTheChildrensTree) {
  Physics treed, growing, apart;
  build_block(treed, false);
  build_block(growing, false);
  build_block(apart, true);
  // A shape test over the whole block gives it its tree before any ray.
  EXPECT_GT(treed.overlap(QueryShape{-1, {100, 100, 100}}, Transform3D{}, 1000).size(), 80u);
  std::unique_ptr<Physics> fresh;
  const auto all = segments(400);
  int hits = 0;
  for (int i = 0; i < int(all.size()); ++i) {
    // Rebuilt every few rays, so that every one of them walks the children one by one.
    if (i % 4 == 0) {
      fresh = std::make_unique<Physics>();
      build_block(*fresh, false);
    }
    const auto [a, b] = all[std::size_t(i)];
    const auto want = apart.ray(a, b);
    hits += want.has_value();
    expect_same(fresh->ray(a, b), want, i);
    expect_same(treed.ray(a, b), want, i);
    expect_same(growing.ray(a, b), want, i);
  }
  EXPECT_GT(hits, 50);
}

// Children removed, moved and switched off before any query has met their block answer as the
// same changes made to a block that queries have met already.
TEST_F(PhysicsCompound, ChangesBeforeTheFirstQueryAnswerAsAfterIt) {
  Physics before, after;
  std::vector<ShapeId> ids_before, ids_after;
  build_block(before, false, &ids_before);
  build_block(after, false, &ids_after);
  ASSERT_EQ(ids_before.size(), 90u);
  ASSERT_FALSE(after.overlap(QueryShape{-1, {100, 100, 100}}, Transform3D{}, 1000).empty());
  for (auto* side : {&ids_before, &ids_after}) {
    Physics& p = side == &ids_before ? before : after;
    Lcg rnd{31};
    for (int i = 0; i < 90; ++i) {
      const ShapeId id = (*side)[std::size_t(i)];
      const Transform3D moved = turned(rnd, {rnd(-30, 30), rnd(0, 12), rnd(-30, 30)});
      if (i == 1)
        p.set_transform(id, place({400, 5, 0}));  // beyond the block's bounds so far
      else if (i % 5 == 0)
        p.remove(id);
      else if (i % 7 == 0)
        p.set_transform(id, moved);
      else if (i % 11 == 0)
        p.set_enabled(id, false);
    }
  }
  // First, as it is the first query to meet the block that has not been met.
  for (Physics* p : {&before, &after}) {
    const auto far = p->ray({400, 30, 0}, {400, -30, 0});
    ASSERT_TRUE(far);
    EXPECT_EQ(far->tag, 1);
  }
  const auto all = segments(300);
  for (int i = 0; i < int(all.size()); ++i) {
    const auto [a, b] = all[std::size_t(i)];
    expect_same(before.ray(a, b), after.ray(a, b), i);
  }
  Lcg rnd{5};
  for (int i = 0; i < 60; ++i) {
    const QueryShape q{rnd(0.5f, 3), {}};
    const Transform3D at = place({rnd(-32, 32), rnd(-1, 13), rnd(-32, 32)});
    const auto c1 = before.contact(q, at), c2 = after.contact(q, at);
    ASSERT_EQ(c1.has_value(), c2.has_value()) << i;
    if (c1) EXPECT_EQ(c1->tag, c2->tag) << i;
  }
}

// Contacts, overlaps and casts through the block's compound answer as the same colliders each in
// a body of its own (the tree a compound grows for them changes no answer).
TEST_F(PhysicsCompound, ShapeTestsAnswerAsCollidersApart) {
  Physics one, apart;
  build_block(one, false);
  build_block(apart, true);
  Lcg rnd{99};
  int touched = 0, stopped = 0;
  for (int i = 0; i < 150; ++i) {
    const QueryShape q =
        i % 2 ? QueryShape{rnd(0.5f, 3), {}} : QueryShape{-1, {rnd(1, 5), rnd(1, 5), rnd(1, 5)}};
    const Transform3D at = turned(rnd, {rnd(-32, 32), rnd(-1, 13), rnd(-32, 32)});
    const auto c1 = one.contact(q, at), c2 = apart.contact(q, at);
    ASSERT_EQ(c1.has_value(), c2.has_value()) << i;
    if (c1) {
      ++touched;
      EXPECT_EQ(c1->tag, c2->tag) << i;
      EXPECT_NEAR(c1->depth, c2->depth, 1e-3f) << i;
    }
    auto tags = [](std::vector<Contact> all) {
      std::vector<std::int64_t> out;
      for (const Contact& c : all) out.push_back(c.tag);
      std::sort(out.begin(), out.end());
      return out;
    };
    EXPECT_EQ(tags(one.overlap(q, at, 100)), tags(apart.overlap(q, at, 100))) << i;
    const Vec3 motion{rnd(-10, 10), rnd(-10, 10), rnd(-10, 10)};
    const auto m1 = one.cast_motion(q, at, motion), m2 = apart.cast_motion(q, at, motion);
    ASSERT_EQ(m1.has_value(), m2.has_value()) << i;
    if (m1) {
      stopped += m1->unsafe < 1;
      EXPECT_NEAR(m1->safe, m2->safe, 1e-3f) << i;
      EXPECT_NEAR(m1->unsafe, m2->unsafe, 1e-3f) << i;
    }
  }
  EXPECT_GT(touched, 10);
  EXPECT_GT(stopped, 30);
}

// Children added to a block after it was queried are met at once, wherever they stand, and the
// children's tree grown by a query takes in children added later and loses removed ones.
TEST_F(PhysicsCompound, ChildrenAddedOrRemovedAfterQueriesAreMetAtOnce) {
  Physics p;
  const BodyId block = p.body_create();
  p.add_box(block, Transform3D{}, {2, 2, 2}, 1);
  p.add_box(block, place({5, 0, 0}), {2, 2, 2}, 2);
  ASSERT_TRUE(p.ray({0, 0, -10}, {0, 0, 10}));
  EXPECT_TRUE(p.contact(QueryShape{0.5f, {}}, place({0, 1.2f, 0})));  // grows the tree
  const ShapeId far = p.add_box(block, place({500, 0, 0}), {2, 2, 2}, 3);
  p.add_sphere(block, place({-300, 0, 0}), 1, 4);
  auto hit = p.ray({500, 0, -10}, {500, 0, 10});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->tag, 3);
  auto touch = p.contact(QueryShape{0.5f, {}}, place({-300, 1.2f, 0}));
  ASSERT_TRUE(touch);
  EXPECT_EQ(touch->tag, 4);
  p.remove(far);
  EXPECT_FALSE(p.ray({500, 0, -10}, {500, 0, 10}));
  EXPECT_FALSE(p.contact(QueryShape{0.5f, {}}, place({500, 1.2f, 0})));
  hit = p.ray({5, 0, -10}, {5, 0, 10});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->tag, 2);
}

// Balls and small hulls of one make share a shape across bodies, as boxes do; each child keeps its
// own place and tag, and the shape outlives every child but its last, however they go. A hull
// of many points keeps a shape of its own.
TEST_F(PhysicsCompound, SharedBallsAndHullsLastUntilTheirLastChild) {
  Physics p;
  const Vec3 wedge[] = {{-1, -1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}, {1, 1, 1}};
  std::vector<Vec3> round;
  for (int k = 0; k < 16; ++k)
    round.push_back({std::cos(float(k)) * 1.0f, float(k % 2) * 2 - 1, std::sin(float(k)) * 1.0f});
  const BodyId a = p.body_create(), b = p.body_create();
  const ShapeId ball_a = p.add_sphere(a, place({0, 0, 10}), 1, 1);
  p.add_sphere(b, place({10, 0, 10}), 1, 2);
  const ShapeId wedge_a = p.add_hull(a, place({20, 0, 10}), wedge, 3);
  p.add_hull(b, place({30, 0, 10}), wedge, 4);
  p.add_hull(b, place({40, 0, 10}), round, 5);
  // A shape refused for want of a body gives its share back.
  EXPECT_EQ(p.add_sphere(BodyId{999}, Transform3D{}, 1, 9), ShapeId::none);
  auto tag_at = [&](float x) {
    auto hit = p.ray({x, 0, 0}, {x, 0, 30});
    return hit ? hit->tag : -1;
  };
  const struct {
    float x;
    std::int64_t tag;
  } before[] = {{0, 1}, {10, 2}, {20, 3}, {30, 4}, {40, 5}};
  for (auto [x, tag] : before) EXPECT_EQ(tag_at(x), tag) << x;
  p.remove(ball_a);
  p.remove(wedge_a);
  EXPECT_EQ(tag_at(0), -1);
  EXPECT_EQ(tag_at(10), 2);
  EXPECT_EQ(tag_at(30), 4);
  p.body_remove(a);
  EXPECT_NEAR(p.ray({10, 0, 0}, {10, 0, 30})->distance, 9.0f, 1e-3f);
  EXPECT_EQ(tag_at(30), 4);
  // A freed make is made again for a new child.
  const BodyId c = p.body_create();
  p.add_sphere(c, place({0, 0, 10}), 1, 6);
  EXPECT_EQ(tag_at(0), 6);
  p.body_remove(b);
  p.body_remove(c);
  EXPECT_EQ(p.shape_count(), 0);
  EXPECT_EQ(tag_at(10), -1);
}

}  // namespace
}  // namespace kiv
