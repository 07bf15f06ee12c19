#include "ent.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kiv {
namespace {

// A state at x with velocity vx along x and the rotation given.
EntityState at_x(double x, double vx = 0, Quat q = {}) {
  EntityState s;
  s.v[0] = x;
  s.v[3] = q.x;
  s.v[4] = q.y;
  s.v[5] = q.z;
  s.v[6] = q.w;
  s.v[7] = vx;
  return s;
}

TEST(EntSample, AtBetweenAndPastSamples) {
  Ent e;
  e.cur = at_x(-5);
  EXPECT_EQ(e.sample(123, false).v[0], -5);  // no states: the current one
  Quat q0 = {}, q90 = Quat::from_axis_angle({0, 1, 0}, float(M_PI / 2));
  EntityState a = at_x(0, 10, q0), b = at_x(10, 10, q90);
  a.v[13] = 1;
  a.v[15] = 1;
  b.v[13] = 2;
  b.v[15] = 4;
  e.push(1000, a, false, 0);
  e.push(2000, b, false, 0);

  EXPECT_EQ(e.sample(1000, false).v[0], 0);
  EXPECT_EQ(e.sample(500, false).v[0], 0);  // before the oldest: the oldest

  EntityState mid = e.sample(1500, false);
  EXPECT_DOUBLE_EQ(mid.v[0], 5);
  EXPECT_EQ(mid.v[13], 2);  // slots 13 to 16 come from the later state
  EXPECT_EQ(mid.v[15], 4);
  // Spherical halfway: 45 degrees about Y.
  EXPECT_NEAR(mid.v[4], std::sin(M_PI / 8), 1e-6);
  EXPECT_NEAR(mid.v[6], std::cos(M_PI / 8), 1e-6);

  // Past the newest state: carried by the velocity, at most 80 ms.
  EXPECT_DOUBLE_EQ(e.sample(2050, false).v[0], 10 + 10 * 0.05);
  EXPECT_DOUBLE_EQ(e.sample(2500, false).v[0], 10 + 10 * 0.08);
  // A remote walker stops 30 ms of travel ahead, eased on the way.
  EXPECT_DOUBLE_EQ(e.sample(2500, true).v[0], 10 + 10 * 0.03);
  EXPECT_DOUBLE_EQ(e.sample(2030, true).v[0], 10 + 10 * (0.03 - 0.03 * 0.03 / 0.12));
}

TEST(EntBuffer, KeepsTheNewestFortyAndRestartsAfterAJump) {
  Ent e;
  for (int i = 0; i < 41; ++i) e.push(i, at_x(i * 0.1), false, 0);
  ASSERT_EQ(e.buf.size(), Ent::MOST);
  EXPECT_EQ(e.buf.front().ts, 1);  // the 41st pushed the oldest out

  // A remote walker that moves 9 units is shown at the new place without sliding.
  Ent w;
  w.push(100, at_x(0), true, 100);
  w.push(150, at_x(0.1), true, 150);
  w.push(200, at_x(9.1), true, 200);
  ASSERT_EQ(w.buf.size(), 1u);
  EXPECT_EQ(w.sample(120, true).v[0], 9.1);
  // A car may jump: it keeps interpolating.
  Ent car;
  car.push(100, at_x(0), false, 0);
  car.push(200, at_x(9), false, 0);
  EXPECT_EQ(car.buf.size(), 2u);
}

TEST(EntWalker, DelayFollowsLatenessWithinItsBounds) {
  Ent w;
  // States arriving on time: the delay stays at its floor.
  double now = 10000;
  for (int i = 0; i < 20; ++i) {
    now += 50;
    w.push(now, at_x(i * 0.1), true, now);
    w.remote_frame(now, 0.05);
  }
  EXPECT_EQ(w.delay, Ent::INTERP);

  // A late burst: lateness jumps at once, the delay rises by at most 200 ms per second.
  w.push(now + 1, at_x(2), true, now + 1 + 400);  // 400 ms late, clamped to 350
  EXPECT_EQ(w.late, 350);
  w.remote_frame(now + 401, 0.1);
  EXPECT_DOUBLE_EQ(w.delay, Ent::INTERP + 20);
  for (int i = 0; i < 30; ++i) w.remote_frame(now + 401, 0.1);
  EXPECT_EQ(w.delay, 350);  // never above 350 (lateness 350 + 15, clamped)

  // Recovery: lateness decays slowly and the delay falls by at most 50 ms per second.
  w.late = 0;
  w.remote_frame(now + 500, 0.1);
  EXPECT_DOUBLE_EQ(w.delay, 345);
  for (int i = 0; i < 100; ++i) w.remote_frame(now + 500, 0.1);
  EXPECT_EQ(w.delay, Ent::INTERP);  // never below 100
}

TEST(EntWalker, ErrorOfAGuessIsBlendedAwayAndLargeOnesShowAtOnce) {
  Ent w;
  w.push(1000, at_x(0, 10), true, 1000);
  w.push(1050, at_x(0.5, 10), true, 1050);
  // Shown past the newest state: extrapolated 30 ms.
  w.remote_frame(1050 + 100 + 80, 0.016);
  double shown_x = w.cur.v[0];
  EXPECT_NEAR(shown_x, 0.5 + 0.3, 1e-9);
  // The real state says the walker stopped; the difference is kept, not snapped away.
  w.push(1100, at_x(0.5, 0), true, 1100);
  EXPECT_NEAR(w.err[0], shown_x - 0.5, 1e-9);
  w.remote_frame(1230, 0.1);
  EXPECT_NEAR(w.cur.v[0], 0.5 + (shown_x - 0.5) * std::exp(-1.2), 1e-9);

  // An error above 4 units is dropped: what the new state says shows at once.
  Ent far;
  far.push(1000, at_x(0, 100), true, 1000);
  far.push(1050, at_x(5, 100), true, 1050);
  far.cur = at_x(20);
  far.shown = 1060;
  far.push(1100, at_x(7), true, 1100);
  EXPECT_EQ(far.err[0], 0);
}

TEST(EntityState, FromJsonNeedsSeventeenFiniteNumbers) {
  nlohmann::json ok = nlohmann::json::array();
  for (int i = 0; i < 17; ++i) ok.push_back(i * 0.5);
  ASSERT_TRUE(EntityState::from(ok));
  EXPECT_EQ(EntityState::from(ok)->v[16], 8);
  nlohmann::json sixteen = ok;
  sixteen.erase(16);
  nlohmann::json text = ok;
  text[3] = "1";
  nlohmann::json huge = ok;
  huge[2] = 1e308 * 10;  // becomes infinity when written
  for (const auto& bad : {sixteen, text, huge, nlohmann::json::object(), nlohmann::json(3)})
    EXPECT_FALSE(EntityState::from(bad)) << bad.dump();
}

}  // namespace
}  // namespace kiv
