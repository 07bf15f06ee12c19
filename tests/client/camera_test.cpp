// The orbit camera: zoom steps and limits, turning, the collision ray against a fake wall, the
// ride it follows, the field of view, the guard against non-finite values; and the stance's
// lowering of the pivot over driven time.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "camera_rig.h"
#include "main_node.h"
#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "stance.h"
#include "world/batches.h"
#include "world/world.h"

namespace kiv {
namespace {

constexpr double PI = std::numbers::pi;

TEST(CameraZoom, WheelAndPinchSteps) {
  struct Case {
    const char* what;
    double from;
    enum { up, down, pinch } how;
    double factor;
    double want;
  };
  const Case cases[] = {
      {"one step in", 14, Case::up, 1, 14 * 0.87},
      {"from 2.5 to about 2.18", 2.5, Case::up, 1, 2.175},
      {"below 2.5 straight to first person", 2.175, Case::up, 1, 0},
      {"first person stays", 0, Case::up, 1, 0},
      {"out of first person lands at 2.5", 0, Case::down, 1, 2.5},
      {"one step out", 14, Case::down, 1, 14 * 1.15},
      {"never past 128", 120, Case::down, 1, 128},
      {"128 stays", 128, Case::down, 1, 128},
      {"a bigger wheel event", 14, Case::up, 2, 14 * 0.87 * 0.87},
      {"a factor of 0 counts as 1", 14, Case::down, 0, 14 * 1.15},
      {"a negative factor counts as 1", 14, Case::up, -3, 14 * 0.87},
      {"pinch apart comes closer", 14, Case::pinch, 2, 7},
      {"pinch together goes farther", 14, Case::pinch, 0.5, 28},
      {"a pinch factor under 0.1 counts as 0.1", 14, Case::pinch, 0.001, 128},
      {"pinch at 2.5 scales", 2.5, Case::pinch, 1.25, 2},
      {"pinch apart below 2.5: first person", 2, Case::pinch, 1.1, 0},
      {"pinch together below 2.5: 2.5", 0, Case::pinch, 0.9, 2.5},
      {"a broken pinch changes nothing", 14, Case::pinch, NAN, 14},
  };
  for (const Case& c : cases) {
    CameraRig r;
    r.zoom = c.from;
    if (c.how == Case::pinch)
      r.pinch(c.factor);
    else
      r.wheel(c.how == Case::up, c.factor);
    EXPECT_NEAR(r.zoom, c.want, 1e-9) << c.what;
  }
  CameraRig r;
  for (int i = 0; i < 100; ++i) r.wheel(false, 1);
  EXPECT_EQ(r.zoom, 128);
  for (int i = 0; i < 100; ++i) r.wheel(true, 1);
  EXPECT_EQ(r.zoom, 0);
  EXPECT_TRUE(r.first());
}

TEST(CameraTurn, PitchIsHeldAndHeadingWraps) {
  CameraRig r;
  r.turn(0, -1e6, 100, false);  // a huge move up
  EXPECT_EQ(r.pitch, 1.4);
  r.turn(0, 1e6, 100, true);  // inverted: the same move turns up too
  EXPECT_EQ(r.pitch, 1.4);
  r.pan(0, -1e6, 0.0122, false);
  EXPECT_EQ(r.pitch, -1.4);
  for (int i = 0; i < 1000; ++i) r.turn(-40, 0, 300, false);
  EXPECT_LE(std::abs(r.yaw), PI);
  r.yaw = 3.1;
  r.turn_keys(1, 0.1);  // 0.22 rad past π
  EXPECT_NEAR(r.yaw, 3.32 - 2 * PI, 1e-9);
}

// A wall across the camera's way: a plane at `z`, facing +z, hit by rays that cross it.
struct Wall {
  float z = 0;
  bool there = true;
  std::vector<std::pair<Vec3, Vec3>> cast;
  CameraRig::Ray ray() {
    return [this](Vec3 a, Vec3 b) -> float {
      cast.push_back({a, b});
      if (!there || (a.z - z) * (b.z - z) > 0 || a.z == b.z) return -1;
      return (b - a).length() * (z - a.z) / (b.z - a.z);
    };
  }
};

CameraRig::Frame still(double dt = 1.0 / 60) {
  CameraRig::Frame f;
  f.dt = dt;
  f.root = {10, 0, 20};
  return f;
}

TEST(CameraPlace, OrbitsThePivotAtZoomWithoutAWall) {
  CameraRig r;
  r.pitch = 0;
  Transform3D v = r.place(still());
  EXPECT_NEAR(v.origin.x, 10, 1e-5);
  EXPECT_NEAR(v.origin.y, 1.5, 1e-5);  // the pivot, 1.5 over the root
  EXPECT_NEAR(v.origin.z, 34, 1e-4);   // 14 behind along +z
  Vec3 forward = -v.basis.column(2);
  EXPECT_NEAR(forward.z, -1, 1e-6);

  // Turned a quarter to the left and looking down: the camera stays at zoom from the pivot.
  r.yaw = PI / 2;
  r.pitch = -0.5;
  v = r.place(still());
  Vec3 pivot{10, 1.5f, 20};
  EXPECT_NEAR(v.origin.distance_to(pivot), 14, 1e-4);
  EXPECT_GT(v.origin.y, pivot.y);  // looking down from above
  EXPECT_GT(v.origin.x, pivot.x);  // facing −x, so behind is +x
}

TEST(CameraPlace, AWallPullsTheCameraInAtOnceAndItGlidesBackOut) {
  CameraRig r;
  r.pitch = 0;
  Wall wall;
  wall.z = 20 + 3;  // 3 units behind the pivot
  CameraRig::Frame f = still();
  f.ray = wall.ray();
  r.place(f);
  EXPECT_NEAR(r.dist, 2.4, 1e-5);
  // The ray goes from the pivot backwards over zoom + 0.6.
  ASSERT_EQ(wall.cast.size(), 1u);
  EXPECT_NEAR(wall.cast[0].first.z, 20, 1e-5);
  EXPECT_NEAR(wall.cast[0].second.z, 20 + 14.6, 1e-4);

  wall.there = false;
  r.place(f);
  EXPECT_GT(r.dist, 2.4);
  EXPECT_LT(r.dist, 6);  // a glide, not a jump
  for (int i = 0; i < 120; ++i) r.place(f);
  EXPECT_NEAR(r.dist, 14, 1e-3);

  // A wall right at the pivot: no nearer than 0.5.
  wall.there = true;
  wall.z = 20.2f;
  r.place(f);
  EXPECT_EQ(r.dist, 0.5);
  // A ray that claims a hit beyond its own end never pushes the camera past zoom.
  f.ray = [](Vec3, Vec3) { return 1000.0f; };
  for (int i = 0; i < 600; ++i) r.place(f);
  EXPECT_NEAR(r.dist, 14, 1e-3);
  EXPECT_LE(r.dist, 14);
}

TEST(CameraPlace, FirstPersonShoulderAndStanceMoveThePivot) {
  Wall wall;
  wall.z = 21;
  CameraRig r;
  r.pitch = 0;
  r.zoom = 0;
  CameraRig::Frame f = still();
  f.ray = wall.ray();
  f.shoulder = true;
  Transform3D v = r.place(f);
  EXPECT_TRUE(wall.cast.empty());  // no ray in first person
  EXPECT_EQ(r.dist, 0);
  EXPECT_NEAR(v.origin.x, 10, 1e-5);  // and no shoulder offset

  r.zoom = 14;
  r.dist = 14;
  wall.there = false;
  f.low = -0.8;
  v = r.place(f);
  EXPECT_NEAR(v.origin.x, 10 + 1.75, 1e-5);  // over the right shoulder
  EXPECT_NEAR(v.origin.y, 1.5 - 0.8, 1e-5);
}

TEST(CameraPlace, FollowsARideAndWidensTheView) {
  // A car heading along −x (a quarter turn to the left) at a given speed.
  auto ride = [](double speed) {
    CameraRig::Ride r;
    r.rotation = Quat::from_axis_angle({0, 1, 0}, float(PI / 2));
    r.velocity = {-float(speed), 0, 0};
    return r;
  };
  CameraRig r;
  CameraRig::Frame f = still();
  f.ride = ride(90);
  Transform3D v = r.place(f);
  EXPECT_NEAR(r.yaw, (PI / 2) * (1 - std::exp(-2.6 / 60)), 1e-6);
  EXPECT_NEAR(v.origin.y - float(14 * std::sin(0.32)), 2.5 + 1.5, 0.05);  // riding lifts the root by 2.5
  for (int i = 0; i < 600; ++i) r.place(f);
  EXPECT_NEAR(r.yaw, PI / 2, 1e-4);
  EXPECT_NEAR(r.fov, 80, 1e-3);  // 90 units a second widen by 10
  f.ride = ride(200);
  for (int i = 0; i < 600; ++i) r.place(f);
  EXPECT_NEAR(r.fov, 86, 1e-3);  // at most 16
  f.ride.reset();
  for (int i = 0; i < 600; ++i) r.place(f);
  EXPECT_NEAR(r.fov, 70, 1e-3);

  // No following right after a mouse turn, when slow, or when the ride points straight up.
  struct Case {
    const char* what;
    double quiet_ms, speed;
    bool upright;
  };
  const Case cases[] = {
      {"the mouse turned a moment ago", 500, 90, false},
      {"slower than 8", 1e9, 7, false},
      {"backing up", 1e9, -20, false},
      {"nose straight up", 1e9, 90, true},
  };
  for (const Case& c : cases) {
    CameraRig q;
    CameraRig::Frame g = still();
    g.quiet_ms = c.quiet_ms;
    g.ride = ride(c.speed);
    if (c.upright) {
      g.ride->rotation = Quat::from_axis_angle({1, 0, 0}, float(PI / 2));
      g.ride->velocity = {0, float(c.speed), 0};
    }
    q.place(g);
    EXPECT_EQ(q.yaw, 0) << c.what;
  }

  // Following goes the shorter way round: from 3.0 towards −3.0 through π.
  CameraRig w;
  w.yaw = 3.0;
  CameraRig::Frame g = still();
  g.ride = CameraRig::Ride{Quat::from_axis_angle({0, 1, 0}, -3.0f), {}};
  g.ride->velocity = g.ride->rotation.rotate({0, 0, -30});
  w.place(g);
  EXPECT_GT(w.yaw, 3.0);
}

TEST(CameraPlace, TheWorldsOwnCollidersKeepTheCameraOutOfAWall) {
  auto rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
  World world;
  world.batches = std::make_unique<Batches>(rs.get());
  world.batches->collide(0, "box", {0, 1.5f, 23.5f}, {}, {20, 20, 1});  // its face 3 behind the pivot
  Main m({});
  m.world = &world;
  m.rig.pitch = 0;
  Ent own;
  own.cur.v = {0, 0, 20, 0, 0, 0, 1};
  Transform3D v = m.place_camera(1.0 / 60, own);
  EXPECT_NEAR(m.rig.dist, 2.4, 1e-3);
  EXPECT_NEAR(v.origin.z, 22.4, 1e-3);
  // Turned away from the wall, the camera glides back out to its zoom.
  m.rig.yaw = 3.14159265358979 / 2;
  for (int i = 0; i < 300; ++i) m.place_camera(1.0 / 60, own);
  EXPECT_NEAR(m.rig.dist, 14, 1e-3);
}

TEST(CameraPlace, NonFiniteValuesAreResetAndLogged) {
  std::vector<std::string> lines;
  int hook = log::add_hook([&](log::Level, std::string_view l) { lines.emplace_back(l); });
  CameraRig r;
  r.yaw = NAN;
  r.zoom = INFINITY;
  r.dist = 5;
  r.pitch = 0.2;
  Transform3D v = r.place(still());
  log::remove_hook(hook);
  EXPECT_EQ(r.yaw, 0);
  EXPECT_EQ(r.zoom, 14);
  EXPECT_EQ(r.pitch, 0.2);  // finite values stay
  EXPECT_TRUE(v.origin.is_finite());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "CAMERA not finite, reset: yaw nan pitch 0.2 zoom inf dist 5 fov 70");

  CameraRig d;
  d.dist = NAN;
  d.fov = -INFINITY;
  d.place(still());
  EXPECT_EQ(d.dist, 14);
  EXPECT_EQ(d.fov, 70);
}

TEST(StanceLowering, EachChangeEasesOverItsOwnTime) {
  struct Case {
    const char* what;
    int from, to;
    double time, target;
    Stance::Ease ease;
  };
  const Case cases[] = {
      {"crouch", 0, 1, 0.3, -0.8, Stance::Ease::sine_in_out},
      {"lie", 0, 2, 0.6, -2.75, Stance::Ease::quart_in_out},
      {"stand from crouching", 1, 0, 0.35, 0, Stance::Ease::sine_out},
      {"stand from lying", 2, 0, 0.55, 0, Stance::Ease::quad_in_out},
      {"lie from crouching", 1, 2, 0.6, -2.75, Stance::Ease::quart_in_out},
  };
  for (const Case& c : cases) {
    Stance s;
    s.set(c.from);
    s.step(10);  // settled
    double start = s.low;
    s.set(c.to);
    EXPECT_EQ(s.n, c.to) << c.what;
    EXPECT_EQ(s.low, start) << c.what;  // nothing moves until time does
    for (double share : {0.25, 0.5, 0.75}) {
      Stance t = s;
      t.step(c.time * share);
      double want = start + (c.target - start) * Stance::ease(c.ease, share);
      EXPECT_NEAR(t.low, want, 1e-9) << c.what << " at " << share;
    }
    // Small frames end at the same place as one large step, and exactly on time.
    int frames = int(std::round(c.time * 120));
    for (int i = 0; i < frames - 1; ++i) s.step(1.0 / 120);
    EXPECT_TRUE(s.moving()) << c.what;
    s.step(1.0 / 120 + 1e-9);
    EXPECT_FALSE(s.moving()) << c.what;
    EXPECT_NEAR(s.low, c.target, 1e-12) << c.what;
  }
}

TEST(StanceLowering, ChangesMidWayAndBadSteps) {
  Stance s;
  s.set(Stance::LIE);
  s.step(0.3);
  EXPECT_NEAR(s.low, -2.75 / 2, 1e-9);  // half way through a symmetric ease
  s.set(Stance::LIE);                   // the same stance: the lowering runs on
  s.step(0.15);
  double mid = s.low;
  EXPECT_LT(mid, -2.75 / 2);
  s.set(Stance::STAND);  // stops the lowering and rises from where it stood
  EXPECT_EQ(s.low, mid);
  s.step(0.55 / 2);
  EXPECT_NEAR(s.low, mid / 2, 1e-9);
  s.step(1);
  EXPECT_EQ(s.low, 0);

  s.set(3);  // no such stance
  s.set(-1);
  EXPECT_EQ(s.n, Stance::STAND);
  s.set(Stance::CROUCH);
  s.step(-1);
  s.step(NAN);
  EXPECT_EQ(s.low, 0);  // time never runs backwards or broken
  for (auto e : {Stance::Ease::sine_out, Stance::Ease::quad_in_out, Stance::Ease::sine_in_out,
                 Stance::Ease::quart_in_out}) {
    EXPECT_NEAR(Stance::ease(e, 0), 0, 1e-12);
    EXPECT_NEAR(Stance::ease(e, 1), 1, 1e-12);
    double last = 0;
    for (int i = 1; i <= 20; ++i) {
      double x = Stance::ease(e, i / 20.0);
      EXPECT_GE(x, last);
      last = x;
    }
  }
}

}  // namespace
}  // namespace kiv
