// Picking against a small scene of boxes: the part under the cursor, an invisible part passed by
// a plain click and picked with Alt, a hole in a mesh, the sky, a character's box, and the ray
// budget; the exact test of a ray against a mesh's triangles.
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

// A unit square frame in the plane z = 0: the square from −0.5 to 0.5 with the middle half cut
// out, as four strips of two triangles each.
std::vector<Vec3> frame_mesh() {
  std::vector<Vec3> out;
  auto quad = [&](float x0, float y0, float x1, float y1) {
    out.insert(out.end(), {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y0, 0}, {x1, y1, 0}, {x0, y1, 0}});
  };
  quad(-0.5f, 0.25f, 0.5f, 0.5f);     // top
  quad(-0.5f, -0.5f, 0.5f, -0.25f);   // bottom
  quad(-0.5f, -0.25f, -0.25f, 0.25f); // left
  quad(0.25f, -0.25f, 0.5f, 0.25f);   // right
  return out;
}

TEST(PickThrough, ARayMeetsTheMeshsTrianglesAndPassesThroughItsHole) {
  const std::vector<Vec3> frame = frame_mesh();
  // The frame stretched to 8 × 6 and placed 10 ahead: its hole spans x ±2, y ±1.5.
  Transform3D place;
  place.basis.rows[0] = {8, 0, 0};
  place.basis.rows[1] = {0, 6, 0};
  place.origin = {0, 0, -10};
  struct Case {
    const char* what;
    Vec3 from, direction;
    float d;  // −1: passes by
  } cases[] = {
      {"through the hole", {0, 0, 0}, {0, 0, -1}, -1},
      {"onto the top strip", {0, 2.5f, 0}, {0, 0, -1}, 10},
      {"onto the left strip, a long direction", {-3, 0, 0}, {0, 0, -4}, 10},
      {"from behind, onto the back of the right strip", {3, 0, -20}, {0, 0, 1}, 10},
      {"a slanted ray onto the bottom strip", {0, 0, 0}, Vec3{0, -2.5f, -10}.normalized(), 10.3078f},
      {"beyond the stretched edge", {4.5f, 0, 0}, {0, 0, -1}, -1},
      {"the frame behind the ray", {0, 2.5f, 0}, {0, 0, 1}, -1},
      {"along the frame's plane", {-10, 2.5f, -10}, {1, 0, 0}, -1},
      {"no direction", {0, 2.5f, 0}, {0, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    const float d = Pick::through(place, frame, c.from, c.direction);
    if (c.d < 0)
      EXPECT_EQ(d, -1) << c.what;
    else
      EXPECT_NEAR(d, c.d, 1e-3) << c.what;
  }
  // The nearer of two layers of triangles, and none from an empty mesh.
  std::vector<Vec3> two = frame;
  for (const Vec3& p : frame) two.push_back({p.x, p.y, 0.5f});
  EXPECT_NEAR(Pick::through(place, two, {0, 2.5f, 0}, {0, 0, -1}), 9.5f, 1e-3);
  EXPECT_EQ(Pick::through(place, {}, {0, 2.5f, 0}, {0, 0, -1}), -1);
}

}  // namespace
}  // namespace kiv
