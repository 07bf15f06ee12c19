// Layered keyframe playback: sampling and easing, fades, speed and wrapping, layering by
// priority, fixed poses and the skip list, and records that are broken or missing.
#include "scene/animator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/log.h"
#include "platform/node.h"

namespace kiv {
namespace {

using nlohmann::json;
using Frame = Animator::Frame;

Frame at(float t, float x, Frame::Ease e = Frame::linear, Frame::Dir d = Frame::in_out) {
  Frame f;
  f.t = t;
  f.o = {x, 0, 0};
  f.ease = e;
  f.dir = d;
  return f;
}

// A clip moving "Right Arm" (and optionally "Torso") along x from 0 to `to` over `len` seconds.
std::shared_ptr<Animator::Clip> slide(float to, double len, bool loop, bool torso = false) {
  auto c = std::make_shared<Animator::Clip>();
  c->length = len;
  c->loop = loop;
  c->tracks.push_back({"Right Arm", {at(0, 0), at(float(len), to)}});
  if (torso) c->tracks.push_back({"Torso", {at(0, 0), at(float(len), to)}});
  return c;
}

struct Rig {
  Node3D root{"Root"};
  Node3D* arm = root.add<Node3D>("Right Arm");
  Node3D* torso = root.add<Node3D>("Torso");
  Animator a;
  Rig() {
    a.joint("Right Arm", arm, {}, {});
    a.joint("Torso", torso, {}, {});
  }
};

TEST(Animator, SamplingAndEasing) {
  struct Case {
    Frame::Ease e;
    Frame::Dir d;
    double t, want;
  } cases[] = {
      {Frame::linear, Frame::in_out, 0.5, 0.5}, {Frame::cubic, Frame::out, 0.5, 0.125},
      {Frame::cubic, Frame::in, 0.5, 0.875},    {Frame::cubic, Frame::in_out, 0.25, 0.15625},
      {Frame::constant, Frame::in_out, 0.9, 0}, {Frame::linear, Frame::in_out, -3, 0},
      {Frame::linear, Frame::in_out, 7, 1},
  };
  for (const Case& c : cases) {
    std::vector<Frame> keys{at(0, 0, c.e, c.d), at(1, 1)};
    EXPECT_NEAR(Animator::at_time(keys, c.t).origin.x, c.want, 1e-5)
        << int(c.e) << " " << int(c.d) << " " << c.t;
  }
  // Bisection picks the right pair among many; an empty or single list is harmless.
  std::vector<Frame> many;
  for (int i = 0; i < 10; ++i) many.push_back(at(float(i), float(i * 10)));
  EXPECT_NEAR(Animator::at_time(many, 6.5).origin.x, 65, 1e-4);
  EXPECT_EQ(Animator::at_time({}, 1).origin.x, 0);
  EXPECT_EQ(Animator::at_time({at(2, 5)}, 0).origin.x, 5);
  EXPECT_EQ(Animator::at_time(many, std::numeric_limits<double>::quiet_NaN()).origin.x, 0);
}

TEST(Animator, RecordsAreSortedAndBrokenKeysDropped) {
  log::set_quiet(true);
  auto a = Animation::decode(R"({"length": 2, "loop": true, "priority": "Movement", "tracks": {
      "Torso": [{"t": 1, "c": [1,0,0,[1,0,0,0,1,0,0,0,1]]}, {"t": 0, "c": [0,0,0,[1,0,0,0,1,0,0,0,1]]},
                {"c": [9,9,9,[1,0,0,0,1,0,0,0,1]]}, {"t": 0.5}],
      "Head": []}})");
  ASSERT_TRUE(a);
  Animator::Clip c = Animator::Clip::from(*a);
  EXPECT_EQ(c.priority, 2);
  EXPECT_TRUE(c.loop);
  EXPECT_EQ(c.length, 2);
  ASSERT_EQ(c.tracks.size(), 2u);
  for (auto& [name, keys] : c.tracks) {
    if (name != "Torso") {
      EXPECT_TRUE(keys.empty());
      continue;
    }
    ASSERT_EQ(keys.size(), 2u) << "a key without time and one without pose are dropped";
    EXPECT_EQ(keys[0].t, 0);
    EXPECT_NEAR(Animator::at_time(keys, 0.5).origin.x, 0.5, 1e-5);
  }
  EXPECT_EQ(Animator::priority_of("Action4"), 6);
  EXPECT_EQ(Animator::priority_of("whatever"), 3);
}

TEST(Animator, PlayFadeSpeedAndWrap) {
  Rig r;
  auto t = r.a.add_track(1);
  Animator::attach(*t, slide(2, 2, true), false);
  t->play(0);
  r.a.update(1 / 60.0);
  t->at = 0;
  EXPECT_EQ(t->weight, 1) << "play(0) is at full weight in the next update";

  // Looped, length 2, speed −1 from 0.5: a second later at 1.5.
  t->at = 0.5;
  t->speed = -1;
  r.a.update(1);
  EXPECT_NEAR(t->at, 1.5, 1e-9);
  EXPECT_NEAR(r.arm->transform().origin.x, 1.5, 1e-4);

  // NaN and infinite speeds or times never break the wrapped time.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    t->speed = bad;
    r.a.update(0.1);
    EXPECT_TRUE(t->at >= 0 && t->at < 2) << t->at;
    t->speed = 1;
    t->at = bad;
    r.a.update(0.1);
    EXPECT_TRUE(t->at >= 0 && t->at < 2) << t->at;
  }

  // Stop with fade 0.5; playing again after 0.25 s continues; after a full fade it restarts.
  t->speed = 1;
  t->at = 1;
  t->stop(0.5);
  r.a.update(0.25);
  EXPECT_NEAR(t->weight, 0.5, 1e-9);
  t->play(0.5);
  EXPECT_NEAR(t->at, 1.25, 1e-9);
  t->stop(0);
  r.a.update(0.1);
  EXPECT_EQ(t->weight, 0);
  t->play(0);
  EXPECT_EQ(t->at, 0);
}

TEST(Animator, NonLoopedHoldsAndMissingRecordWaits) {
  Rig r;
  auto once = r.a.add_track(1);
  Animator::attach(*once, slide(3, 1, false), false);
  once->play(0);
  r.a.update(5);
  EXPECT_EQ(once->at, 1);
  EXPECT_NEAR(r.arm->transform().origin.x, 3, 1e-5) << "holds the last pose";

  auto empty = r.a.add_track(5);
  empty->play(0);
  r.a.update(1);
  EXPECT_EQ(empty->weight, 0) << "no record: weight and time stay";
  EXPECT_EQ(empty->at, 0);
  EXPECT_NEAR(r.arm->transform().origin.x, 3, 1e-5) << "and it blocks nothing";
}

TEST(Animator, LayersBlendFixedPosesAndSkip) {
  Rig r;
  auto walk = r.a.add_track(1);
  auto jump = r.a.add_track(3);
  Animator::attach(*walk, slide(2, 1, false, true), false);  // arm and torso to 2
  auto up = std::make_shared<Animator::Clip>();
  up->length = 1;
  up->tracks.push_back({"Right Arm", {at(0, 4)}});
  Animator::attach(*jump, up, false);
  walk->play(0);
  jump->play(0);
  jump->weight = 0.5;
  jump->goal = 0.5;
  walk->at = 1;
  r.a.update(0.01);
  EXPECT_NEAR(r.arm->transform().origin.x, 3, 1e-4) << "halfway from walk (2) to jump (4)";
  EXPECT_NEAR(r.torso->transform().origin.x, 2, 1e-4) << "walk alone";

  Transform3D fixed;
  fixed.origin = {-7, 0, 0};
  r.a.fixed["Right Arm"] = fixed;
  r.a.update(0);
  EXPECT_NEAR(r.arm->transform().origin.x, -7, 1e-5);
  r.a.skip.insert("Right Arm");
  r.a.update(0);
  EXPECT_NEAR(r.arm->transform().origin.x, 3, 1e-4);

  // A track whose record names a higher priority is re-sorted into its layer.
  auto late = r.a.add_track(-1);
  up->priority = 0;
  Animator::attach(*late, up, true);
  r.a.update(0);
  EXPECT_EQ(r.a.tracks.front(), late);
}

TEST(Animator, ACoveredLayerKeepsItsTimeAndShowsAgainWhenUncovered) {
  Rig r;
  auto idle = r.a.add_track(0);
  auto walk = r.a.add_track(1);
  auto top = r.a.add_track(2);
  Animator::attach(*idle, slide(10, 10, true, true), false);  // arm and torso at x = its time
  auto still = [](float x) {
    auto c = std::make_shared<Animator::Clip>();
    c->length = 1;
    c->loop = true;
    c->tracks.push_back({"Right Arm", {at(0, x)}});
    return c;
  };
  Animator::attach(*walk, still(100), false);
  Animator::attach(*top, still(200), false);
  idle->play(0);
  walk->play(0);
  top->play(0);
  top->weight = top->goal = 0.5;
  struct Step {
    double walk_weight;
    double arm, torso;
  };
  // Walk hides idle on the arm; top blends over walk; the torso shows idle throughout. With walk
  // at half weight idle shows through it again, at the time it has reached meanwhile.
  for (Step st : {Step{1, 150, 1}, Step{0.5, (((2 + 100) / 2.0) + 200) / 2, 2}}) {
    walk->weight = walk->goal = st.walk_weight;
    r.a.update(1);
    EXPECT_NEAR(r.arm->transform().origin.x, st.arm, 1e-3) << "walk at " << st.walk_weight;
    EXPECT_NEAR(r.torso->transform().origin.x, st.torso, 1e-4);
  }
  walk->stop(0);
  top->stop(0);
  r.a.update(1);
  EXPECT_NEAR(r.arm->transform().origin.x, 3, 1e-4) << "idle went on under the layers that hid it";
}

TEST(Animator, JointFramesAreChecked) {
  Node3D n{"N"};
  Animator a;
  Transform3D flat;
  flat.basis.rows[1] = {0, 0, 0};
  EXPECT_FALSE(a.joint("Head", &n, {}, flat)) << "a C1 that cannot be inverted is refused";
  Transform3D nan;
  nan.origin.x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(a.joint("Head", &n, nan, {}));
  EXPECT_TRUE(a.joint("Head", &n, {}, {}));
  EXPECT_EQ(a.joints().size(), 1u);
}

}  // namespace
}  // namespace kiv
