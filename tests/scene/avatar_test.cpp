// The drawn character without a renderer: clip choice by motion state, colours from the name,
// state changes (jump, landing, splash), the swim stroke, steering arms and broken states.
#include "scene/avatar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/log.h"
#include "scene/effects.h"

namespace kiv {
namespace {

// The string_view on the left makes == compare characters, not pointers. A key outside the nine
// gives NONE, the same value a null want stands for.
int clip(const char* key) {
  for (int i = 0; i < 9; ++i)
    if (std::string_view(Avatar::KEYS[std::size_t(i)]) == key) return i;
  return Avatar::NONE;
}

TEST(Avatar, ClipChoiceByState) {
  struct Case {
    int state;
    // The inputs of choose: horizontal rows vary s, climbing and falling vary vy, and the jump row
    // needs jumped above zero.
    double s, vy, jumped;
    const char* want;
    double speed;
  } cases[] = {
      {Avatar::GROUND, 0.5, 0, 0, nullptr, 1},
      {Avatar::GROUND, 17, 0, 0, "walk", 17.0 / 12},
      {Avatar::GROUND, 21, 0, 0, "run", 1},
      {Avatar::AIR, 0, 20, 0.2, "jump", 1},
      {Avatar::AIR, 0, -5, 0, "fall", 1},
      {Avatar::SIT, 5, 0, 0, "sit", 1},
      {Avatar::CLIMB, 0, -8, 0, "climb", -1},
      {Avatar::CROUCH, 1, 0, 0, "crouch", 0},
      {Avatar::CROUCH, 8, 0, 0, "crouch", 0.7},
      {Avatar::CROUCH, 30, 0, 0, "crouch", 0.9},
      {Avatar::LAY, 0.3, 0, 0, "lay", 0},
      {Avatar::LAY, 0.5, 0, 0, "lay", 0.15},
      {Avatar::LAY, 100, 0, 0, "lay", 0.7},
      {Avatar::SWIM, 5, 0, 0, nullptr, 1},
      {Avatar::GROUND, std::nan(""), 0, 0, nullptr, 1},
  };
  for (const Case& c : cases) {
    Avatar::Choice got = Avatar::choose(c.state, c.s, c.vy, c.jumped);
    EXPECT_EQ(got.clip, c.want ? clip(c.want) : Avatar::NONE) << c.state << " " << c.s;
    // The speed is compared only where a clip is expected, so the 1 in the nullptr rows is not
    // checked. A negative speed, as in the climb row, counts as a valid result.
    if (c.want) EXPECT_NEAR(got.speed, c.speed, 1e-9) << c.state << " " << c.s;
  }
}

TEST(Avatar, ColoursFromNameOrId) {
  auto [s1, p1] = Avatar::colours("Builder", 7);
  // Were the id used here, 7 and 99 would pick different entries: shirts 7 mod 6 = 1 and 99 mod 6
  // = 3, pants 1 mod 4 = 1 and 14 mod 4 = 2.
  auto [s2, p2] = Avatar::colours("Builder", 99);
  EXPECT_EQ(s1.x, s2.x) << "the same name gives the same colours whatever the id";
  EXPECT_EQ(p1.z, p2.z);
  // An empty name: h = |id|; id 13 → shirt 13 mod 6 = 1, pants (13 / 7) mod 4 = 1.
  auto [s3, p3] = Avatar::colours("", -13);
  EXPECT_NEAR(s3.x, 196 / 255.0f, 1e-6);
  EXPECT_NEAR(p3.y, 70 / 255.0f, 1e-6);
}

// Elements 3 to 6 hold the rotation quaternion, so v[6] = 1 gives a valid unturned one; update
// does not take over a zero quaternion.
EntityState st(int state, double vx = 0, double vy = 0) {
  EntityState s;
  s.v[6] = 1;
  s.v[7] = vx;
  s.v[8] = vy;
  s.v[15] = state;
  return s;
}

// Records sound names through the static Avatar::sound hook. The hook captures this, so an
// instance must stay in place, and only one can listen at a time. Declared before the avatar, it
// outlives it.
struct Heard {
  std::vector<std::string> names;
  Heard() {
    Avatar::sound = [this](Avatar&, std::string_view n) { names.emplace_back(n); };
  }
  ~Heard() { Avatar::sound = nullptr; }
  bool has(std::string_view n) const {
    for (auto& x : names)
      if (x == n) return true;
    return false;
  }
};

TEST(Avatar, JumpLandAndWaterSounds) {
  log::set_quiet(true);
  Heard h;
  Avatar a;
  a.setup(1, "x", false);
  a.update(st(Avatar::AIR, 0, 15), 1 / 60.0);
  EXPECT_FALSE(h.has("action_jump")) << "vertical speed 15 is no jump";
  EXPECT_EQ(a.jumped, 0);
  a.update(st(Avatar::GROUND), 0.2);
  // Names pile up in h and are never cleared, so each check for absence has to come before the
  // step that makes that sound.
  EXPECT_FALSE(h.has("action_jump_land")) << "short hop";
  a.update(st(Avatar::AIR, 0, 30), 0.1);
  EXPECT_TRUE(h.has("action_jump"));
  // Still the full 0.33 after a 0.1 s update: the call that starts the jump takes nothing off the
  // timer.
  EXPECT_NEAR(a.jumped, 0.33, 1e-9);
  a.update(st(Avatar::AIR, 0, -40), 0.2);
  EXPECT_EQ(a.fall, -40);
  a.update(st(Avatar::GROUND), 0.1);
  EXPECT_TRUE(h.has("action_jump_land"));
  EXPECT_EQ(a.fall, 0);
  // 0.45 s of air in all, over the 0.3 s limit, while the fall speed stays at 1: the water sound
  // needs no fast fall.
  a.update(st(Avatar::AIR, 0, -1), 0.35);
  a.update(st(Avatar::AIR, 0, -1), 0.1);
  a.update(st(Avatar::SWIM), 0.1);
  EXPECT_TRUE(h.has("impact_water"));
}

// Entering the water after more than 0.3 s in the air leaves a splash where the character went
// in, beside the avatar (not on it), sized by the fall speed; a place that poses the right arm
// silences the water sound but keeps the splash.
TEST(Avatar, WaterEntrySplashes) {
  log::set_quiet(true);
  struct Case {
    const char* what;
    double air, fall;
    bool place_arm;
    int particles;  // 0: no splash
  } cases[] = {
      {"a short drop makes none", 0.25, -30, false, 0},
      {"a slow fall splashes at the least power", 0.5, -2, false, 30},
      {"a fast fall at its power", 0.5, -30, false, 90},
      {"power stops at 60", 0.5, -500, false, 120},
      {"a posed arm still splashes", 0.5, -30, true, 90},
  };
  for (const Case& c : cases) {
    Heard h;
    // The splash is added beside the avatar, so the avatar needs a parent to hold it. A new world
    // for each case keeps earlier splashes out of the search.
    Node3D world("World");
    auto* a = world.add<Avatar>();
    a->setup(1, "x", false);
    a->set_position({5, 0, 0});
    if (c.place_arm) a->anim.fixed["Right Arm"] = Transform3D{};
    // The zero step only switches the state to AIR; the next update then spends exactly c.air
    // there.
    a->update(st(Avatar::AIR, 0, c.fall), 0);
    a->update(st(Avatar::AIR, 0, c.fall), c.air);
    EntityState in = st(Avatar::SWIM);
    // The avatar was set at x = 5 and enters at 7, so the position check tells the entry point
    // from the older place.
    in.v[0] = 7;
    a->update(in, 0.01);
    Emitter* splash = nullptr;
    for (const auto& k : world.children())
      if (auto* e = dynamic_cast<Emitter*>(k.get())) splash = e;
    EXPECT_EQ(h.has("impact_water"), c.particles > 0 && !c.place_arm) << c.what;
    if (c.particles == 0) {
      EXPECT_EQ(splash, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(splash, nullptr) << c.what;
    EXPECT_EQ(splash->n, c.particles) << c.what;
    EXPECT_NEAR(splash->position().x, 7, 1e-5) << c.what << ": where the character entered";
  }
}

TEST(Avatar, SwimStrokeAndSteeringArms) {
  Avatar a;
  a.setup(2, "", false);
  a.update(st(Avatar::SWIM, 3), 0.1);
  EXPECT_NEAR(a.swim, 0.5, 1e-9);
  EXPECT_EQ(a.anim.extra.count("Right Arm"), 1u);
  a.update(st(Avatar::SWIM, 3), 0.1);
  EXPECT_NEAR(a.swim, 1, 1e-9);
  EXPECT_FALSE(a.track[0]->playing()) << "idle stops while swimming";

  Avatar r;
  r.setup(3, "", false);
  EntityState s = st(Avatar::SIT);
  // Both arms share a rest height, which cancels in the difference: 0.18 - (-0.18) = 0.36.
  s.v[13] = 5;  // clamped to full steer
  r.update(s, 0);
  const float right = r.limbs["Right Arm"]->transform().origin.y;
  const float left = r.limbs["Left Arm"]->transform().origin.y;
  EXPECT_NEAR(right - left, 0.36f, 1e-4) << "full steer raises the right arm by 0.18 and lowers the left";
}

TEST(Avatar, BrokenStatesKeepTheBodyWhole) {
  Avatar a;
  a.setup(4, "y", false);
  EntityState good = st(Avatar::GROUND);
  good.v[0] = 5;
  // A turn of 1 radian about y, so rows[0].z is about 0.84 in size; falling back to no rotation
  // would give 0 and fail the check below.
  good.v[4] = std::sin(0.5);
  good.v[6] = std::cos(0.5);
  a.update(good, 0.1);
  const Transform3D before = a.transform();
  EntityState bad = good;
  bad.v[3] = bad.v[4] = bad.v[5] = bad.v[6] = 0;  // a zero quaternion
  bad.v[15] = 99;
  a.update(bad, 0.1);
  EXPECT_NEAR(a.transform().basis.rows[0].z, before.basis.rows[0].z, 1e-6) << "the last good rotation stays";
  EXPECT_EQ(a.state, Avatar::GROUND) << "an unknown motion state is not taken";
  // A NaN time step must not reach the limb transforms, where it would persist from frame to
  // frame.
  a.update(good, std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(a.limbs["Head"]->transform().origin.is_finite());
  EXPECT_NEAR(a.head().y, 1.5f + 0.6f, 1e-4);
}

}  // namespace
}  // namespace kiv
