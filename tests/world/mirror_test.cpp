// Indoor reflections: finding the middle of a room, when a room counts as moved or changed, the
// capture and fade timeline, and switching off. The world's ray and sky openness are a box room
// drawn by the test.
#include "world/mirror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "scene/lamps.h"

namespace kiv {
namespace {

// An axis-aligned room: inside it no sky is seen; rays stop at its walls.
struct Room {
  Vec3 lo{0, 0, 0}, hi{20, 5, 10};
  bool inside(Vec3 p) const {
    return p.x > lo.x && p.x < hi.x && p.y > lo.y && p.y < hi.y && p.z > lo.z && p.z < hi.z;
  }
  // Distance from a (inside) to the wall along a..b, or −1 when b is still inside.
  float ray(Vec3 a, Vec3 b) const {
    if (!inside(a)) return -1;
    const Vec3 d = b - a;
    const float len = d.length();
    if (len <= 0) return -1;
    float t = 1e30f;
    auto axis = [&](float p, float v, float l, float h) {
      if (v > 0) t = std::min(t, (h - p) / v);
      if (v < 0) t = std::min(t, (l - p) / v);
    };
    axis(a.x, d.x, lo.x, hi.x);
    axis(a.y, d.y, lo.y, hi.y);
    axis(a.z, d.z, lo.z, hi.z);
    return t <= 1 ? t * len : -1;
  }
};

class MirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_quiet(true);
    rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
    m = std::make_unique<Mirror>(nullptr, rs.get());
    m->ray = [this](Vec3 a, Vec3 b) { return room.ray(a, b); };
    m->open = [this](Vec3 p) { return room.inside(p) ? 0.1f : 1.0f; };
    m->measure = [this](Vec3) { return lit; };
  }
  void TearDown() override {
    m.reset();
    log::set_quiet(false);
  }
  void run(Vec3 eye, double seconds) {
    for (int i = 0; i < int(std::lround(seconds * 60)); ++i) m->step(eye, 1.0 / 60);
  }
  Float2 room_mix() const { return std::get<Float2>(rs->global_param("room_mix")); }

  Room room;
  std::array<float, 3> lit{1, 2, 0};
  std::unique_ptr<RenderServer> rs;
  std::unique_ptr<Mirror> m;
};

TEST_F(MirrorTest, TheMiddleOfABoxRoomFromACorner) {
  const Vec3 mid = m->middle({2, 1, 2});
  EXPECT_NEAR(mid.x, 10, 0.01);
  EXPECT_NEAR(mid.y, 2.5, 0.01);
  EXPECT_NEAR(mid.z, 5, 0.01);
  // In the open no step starts indoors: no extent, so the point stays.
  const Vec3 field{-10, 1, 40};
  EXPECT_EQ(m->extent(field, {-1, 0, 0}), 0);
  const Vec3 out = m->middle(field);
  EXPECT_EQ(out.x, field.x);
  EXPECT_EQ(out.z, field.z);
  // A wall probe without a hit counts 80.
  EXPECT_EQ(m->wall(field, {1, 0, 0}), Mirror::FAR);
}

TEST_F(MirrorTest, TheFirstFrameWarmsTheRigAndIsNeverShown) {
  // Outdoors: the capture at the camera is forgotten after its 14 frames and never fades in.
  const Vec3 out{-10, 1, 5};
  m->step(out, 1.0 / 60);
  EXPECT_EQ(m->taken, 1);
  ASSERT_TRUE(m->at);
  EXPECT_EQ(m->at->x, out.x);
  EXPECT_TRUE(m->probe.shown);
  EXPECT_TRUE(m->rendering(m->now));
  for (int i = 0; i < Mirror::STEPS - 1; ++i) m->step(out, 1.0 / 60);
  EXPECT_TRUE(m->at);
  m->step(out, 1.0 / 60);
  EXPECT_FALSE(m->at);
  EXPECT_FALSE(m->probe.shown);
  EXPECT_FALSE(m->rendering(0));
  EXPECT_FALSE(m->rendering(1));
  EXPECT_EQ(m->full, 0);
  EXPECT_EQ(m->mix_, 1);
  run(out, 1);
  EXPECT_EQ(m->full, 0);
  EXPECT_EQ(m->taken, 1);
}

TEST_F(MirrorTest, IndoorsTheWarmUpIsFollowedAtOnceByTheRoomsOwnCapture) {
  const Vec3 eye{2, 1, 2};
  for (int i = 0; i < Mirror::STEPS + 1; ++i) m->step(eye, 1.0 / 60);
  EXPECT_EQ(m->taken, 2);
  ASSERT_TRUE(m->at);
  EXPECT_NEAR(m->at->x, 10, 0.01);  // the middle, not the camera
  EXPECT_EQ(m->full, 0);
}

TEST_F(MirrorTest, ARoomIsFoundCapturedAndFadedIn) {
  run({2, 1, 2}, 0.5);
  EXPECT_EQ(m->taken, 2);
  ASSERT_TRUE(m->at);
  EXPECT_NEAR(m->at->x, 10, 0.01);
  EXPECT_NEAR(m->probe.far, 60, 0.01);  // 1.5 × the longest wall probe, at least 60
  run({2, 1, 2}, 1.5);
  EXPECT_EQ(m->mix_, 1);
  EXPECT_EQ(m->full, 1);
  // "room_mix" x is the weight of "room_b": the latest plate has it all.
  const Float2 mix = room_mix();
  EXPECT_EQ(mix.x, m->now == 1 ? 1.0f : 0.0f);
  EXPECT_EQ(mix.y, 1.0f);
  EXPECT_EQ(m->taken, 2);  // nothing changed: no more captures
}

TEST_F(MirrorTest, UnderOpenSkyNoSearchAndFarAwayTheRoomIsForgotten) {
  run({2, 1, 2}, 2);
  ASSERT_TRUE(m->at);
  const int taken = m->taken;
  // Just outside the door: the room stays, no search runs.
  run({-5, 1, 5}, 1);
  EXPECT_TRUE(m->at);
  EXPECT_EQ(m->taken, taken);
  // Past 60 from the room: forgotten, and the reflections fade out.
  run({80, 1, 5}, 2);
  EXPECT_FALSE(m->at);
  EXPECT_EQ(m->full, 0);
  EXPECT_EQ(room_mix().y, 0);
  EXPECT_EQ(m->taken, taken);
}

TEST_F(MirrorTest, SameRoomOrMovedRoom) {
  run({2, 1, 2}, 2);
  ASSERT_TRUE(m->at);
  const Vec3 at = *m->at;
  // Within 3: the same room; beyond 8: another.
  EXPECT_FALSE(m->moved(at + Vec3{2.5f, 0, 0}, {2, 1, 2}));
  EXPECT_TRUE(m->moved(at + Vec3{8.5f, 0, 0}, {2, 1, 2}));
  // Between 3 and 8: the same room only while the camera sees the room point.
  EXPECT_FALSE(m->moved(at + Vec3{5, 0, 0}, {4, 1, 4}));
  m->ray = [](Vec3, Vec3) { return 1.0f; };
  EXPECT_TRUE(m->moved(at + Vec3{5, 0, 0}, {4, 1, 4}));
  // A step of less than 2 from the last search point starts no search; a longer one does.
  m->ray = [this](Vec3 a, Vec3 b) { return room.ray(a, b); };
  ASSERT_TRUE(m->stood);
  const Vec3 stood = *m->stood;
  run({3.5f, 1, 2}, 1);
  EXPECT_EQ(m->stood->x, stood.x);
  run({4.5f, 1, 2}, 1);
  EXPECT_EQ(m->stood->x, 4.5f);
  EXPECT_EQ(m->at->x, at.x);  // the same room
}

TEST_F(MirrorTest, ADoorOrTheLightsRecaptureTheSameRoomButNotWithinTwoSeconds) {
  run({2, 1, 2}, 0.4);
  ASSERT_EQ(m->taken, 2);
  const Vec3 at = *m->at;
  // The far wall moves by more than 3 (a door opens) within 2 s of the capture: no capture yet.
  room.hi.x = 24;
  run({2, 1, 2}, 1.2);
  EXPECT_EQ(m->taken, 2);
  run({2, 1, 2}, 1.0);
  EXPECT_EQ(m->taken, 3);
  EXPECT_EQ(m->at->x, at.x);
  EXPECT_NEAR(m->walls[0], room.hi.x - at.x, 1e-3);
  // A light measure moving by more than a quarter recaptures too; a small one does not.
  run({2, 1, 2}, 3);
  lit[2] = 0.015f;
  run({2, 1, 2}, 3);
  EXPECT_EQ(m->taken, 3);
  lit[1] = 3;
  run({2, 1, 2}, 3);
  EXPECT_EQ(m->taken, 4);
}

TEST_F(MirrorTest, SwitchedOffNothingRunsAndTheMixHoldsNoStrength) {
  run({2, 1, 2}, 2);
  ASSERT_EQ(m->full, 1);
  m->set_on(false);
  EXPECT_EQ(m->full, 0);
  EXPECT_EQ(m->mix_, 1);
  EXPECT_FALSE(m->at);
  EXPECT_FALSE(m->probe.shown);
  EXPECT_EQ(room_mix().y, 0);
  const int taken = m->taken;
  run({8, 1, 8}, 2);
  EXPECT_EQ(m->taken, taken);
  EXPECT_EQ(room_mix().y, 0);
  m->set_on(true);
  run({8, 1, 8}, 2);
  EXPECT_GT(m->taken, taken);
}

TEST_F(MirrorTest, ThePlatesArePanoramasOfTheRoomLayerBoundToTheRoomParameters) {
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(m->plates[i], ViewportId::none);
    const Float2 size = rs->viewport_size(m->plates[i]);
    EXPECT_EQ(size.x, 4 * Mirror::SIDE);
    EXPECT_EQ(size.y, Mirror::SIDE);
    EXPECT_EQ(rs->viewport_camera(m->plates[i])->cull_mask, Mirror::ROOM);
    // Coarse meshes in the capture; the main view keeps its own detail.
    EXPECT_FLOAT_EQ(rs->viewport_quality(m->plates[i]).lod_threshold, 8);
    EXPECT_FLOAT_EQ(rs->viewport_quality(rs->main_viewport()).lod_threshold, 1);
    EXPECT_EQ(std::get<TextureId>(rs->global_param(i == 0 ? "room_a" : "room_b")),
              rs->viewport_texture(m->plates[i]));
    // The plate holds light, not a finished picture; the main view stays a finished one.
    EXPECT_TRUE(rs->viewport_hdr(m->plates[i]));
    EXPECT_EQ(rs->texture_info(rs->viewport_texture(m->plates[i]))->format, TextureFormat::rgba16f);
  }
  EXPECT_FALSE(rs->viewport_hdr(rs->main_viewport()));
  rs->viewport_set_hdr(rs->main_viewport(), true);
  EXPECT_FALSE(rs->viewport_hdr(rs->main_viewport()));
  EXPECT_FALSE(rs->plan_view(m->plates[0]).viewport->active);
  // A capture lets the sun and the lamps into the plate's layer; lights outside it stay out.
  Light plain;
  plain.layers = 1;
  plain.type = LightType::omni;
  plain.transform.origin = {10, 2, 5};
  rs->light_create(rs->main_world(), plain);
  m->step({2, 1, 2}, 1.0 / 60);
  EXPECT_TRUE(rs->plan_view(m->plates[m->now]).viewport->active);
  EXPECT_TRUE(rs->plan_view(m->plates[m->now]).viewport->panorama);
  EXPECT_TRUE(rs->plan_view(m->plates[m->now]).lights.empty());
}

TEST(MirrorLamps, TheLampListIsHeldWeakly) {
  auto lamps = std::make_unique<Lamps>();
  Mirror::set_lamps(lamps.get());
  EXPECT_EQ(Mirror::lamps(), lamps.get());
  lamps.reset();
  EXPECT_EQ(Mirror::lamps(), nullptr);
  Mirror::set_lamps(nullptr);
}

}  // namespace
}  // namespace kiv
