// Picking against a small scene of boxes: the part under the cursor, an invisible part passed by
// a plain click and picked with Alt, a hole in a mesh, the sky, a character's box, and the ray
// budget.
#include "dev/pick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv {
namespace {

using Box = Pick::Box;

Box at(Vec3 centre, Vec3 size) { return {Transform3D{Basis{}, centre}, size}; }

struct Solid {
  Pick::Id id;
  Box box;
  bool visible = true;
  bool holed = false;  // its mesh has a hole where the ray passes
};

// Collision boxes answer rays; `touches` gives the collision distance, or −1 for a hole.
struct BoxScene : Pick::Scene {
  std::vector<Solid> solids;
  std::vector<std::pair<Pick::Id, Box>> people;
  int casts = 0;
  std::optional<Pick::RayHit> cast(Vec3 from, Vec3 to) override {
    ++casts;
    Vec3 way = (to - from).normalized();
    std::optional<Pick::RayHit> best;
    float nearest = from.distance_to(to);
    for (const Solid& s : solids) {
      float d = Pick::hit(s.box, from, way);
      if (d <= 0 || d > nearest) continue;  // no back faces: a ray from inside leaves unseen
      nearest = d;
      best = Pick::RayHit{from + way * d, s.id};
    }
    return best;
  }
  const Solid* of(Pick::Id id) const {
    for (const Solid& s : solids)
      if (s.id == id) return &s;
    return nullptr;
  }
  bool visible(Pick::Id id) override { return of(id) ? of(id)->visible : true; }
  float touches(Pick::Id id, Vec3, Vec3, float far) override { return of(id) && of(id)->holed ? -1 : far; }
  std::vector<std::pair<Pick::Id, Box>> boxed() override { return people; }
};

TEST(Pick, TheClickPicksWhatIsInFrontAndAltPicksTheInvisible) {
  BoxScene scene;
  scene.solids = {{1, at({0, 0, -20}, {10, 10, 1})},       // the wall
                  {2, at({0, 0, -10}, {2, 2, 2}), false},  // an invisible part before it
                  {3, at({0, 5, -5}, {2, 2, 2})}};         // off the ray
  const Vec3 eye{0, 0, 0}, ahead{0, 0, -1};
  auto plain = Pick::pick(scene, eye, ahead);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->id, 1);
  EXPECT_NEAR(plain->d, 19.5f, 1e-3);
  EXPECT_NEAR(plain->at.z, -19.5f, 1e-3);
  auto alt = Pick::pick(scene, eye, ahead, true);
  ASSERT_TRUE(alt);
  EXPECT_EQ(alt->id, 2);
  EXPECT_NEAR(alt->d, 9, 1e-3);
  EXPECT_EQ(scene.casts, 2 + 1) << "a best hit ends the walk";

  // A hole in a mesh part lets the click through to the wall behind.
  scene.solids[1].visible = true;
  scene.solids[1].holed = true;
  EXPECT_EQ(Pick::pick(scene, eye, ahead)->id, 1);
  // The sky.
  EXPECT_FALSE(Pick::pick(scene, eye, {0, 1, 0}));
}

TEST(Pick, BoxesBeatFartherHitsAndARayFromInsideABoxPicksItAtZero) {
  BoxScene scene;
  scene.solids = {{1, at({0, 0, -20}, {10, 10, 1})}};
  scene.people = {{7, at({0, 0, -6}, {2, 5, 1})}};
  auto p = Pick::pick(scene, {0, 0, 0}, {0, 0, -1});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->id, 7);
  EXPECT_NEAR(p->d, 5.5f, 1e-3);
  scene.people = {{8, at({0, 0, 0}, {2, 5, 2})}};
  p = Pick::pick(scene, {0, 0, 0}, {0, 0, -1});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->id, 8);
  EXPECT_EQ(p->d, 0);
}

TEST(Pick, AtMostTwentyFourRaysAPick) {
  BoxScene scene;
  // Forty thin invisible slabs in a row: a plain click walks past them within its budget.
  for (int i = 0; i < 40; ++i) scene.solids.push_back({100 + i, at({0, 0, -2.0f - i}, {4, 4, 0.1f}), false});
  EXPECT_FALSE(Pick::pick(scene, {0, 0, 0}, {0, 0, -1}));
  EXPECT_EQ(scene.casts, Pick::RAYS);
}

TEST(PickHit, RayAgainstARotatedBox) {
  // A box turned a quarter about y: its long side now lies along z.
  Basis turned{{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}};
  Box b{Transform3D{turned, {0, 0, -10}}, {8, 1, 1}};
  EXPECT_NEAR(Pick::hit(b, {0, 0, 0}, {0, 0, -1}), 6, 1e-4);
  EXPECT_EQ(Pick::hit(b, {3, 0, 0}, {0, 0, -1}), -1) << "beside it";
  EXPECT_EQ(Pick::hit(b, {0, 0, 0}, {0, 0, 1}), -1) << "behind the ray";
  EXPECT_EQ(Pick::hit(b, {0, 0, -10}, {1, 0, 0}), 0) << "from inside";
  EXPECT_EQ(Pick::hit(b, {0, 3, 0}, {0, 0, -1}), -1) << "parallel to a slab and outside it";
}

}  // namespace
}  // namespace kiv
