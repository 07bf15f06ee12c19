// The scripts' camera against a host with a lone tree: which camera takes the view, the report
// of the client view, the field of view's clamp, rotations made orthonormal, and the orbit
// carrying on from a led camera's view.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "camera_rig.h"
#include "ent.h"
#include "main_node.h"
#include "place/game_vm.h"
#include "scene/avatar.h"
#include "scene/bodies.h"
#include "scene/tree_.h"

namespace kiv {
namespace {

using json = nlohmann::json;
constexpr std::int64_t SPACE = 1, CAM = 5;

struct ScriptCamera : ::testing::Test {
  Tree_ tree;
  GameVm host;
  void SetUp() override {
    host.lone = &tree;
    host.space = SPACE;
    tree.apply(json::array({json::array({"new", SPACE, "Workspace", nullptr, {{"CurrentCamera", {"ref", CAM}}}})}));
  }
  void camera(json props) { tree.apply(json::array({json::array({"new", CAM, "Camera", SPACE, props})})); }
  static json cf(double x, double y, double z) { return json::array({"cf", x, y, z, 1, 0, 0, 0, 1, 0, 0, 0, 1}); }
  static Transform3D at(float x) {
    Transform3D t;
    t.origin = {x, 0, 0};
    return t;
  }
  int eyes() const {
    int n = 0;
    for (const json& k : host.keys) n += k[0] == "eye";
    return n;
  }
};

TEST_F(ScriptCamera, AScriptableCameraTakesTheViewWithItsFieldOfViewClamped) {
  struct Case {
    json fov;
    double shown;
  } cases[] = {{200, 120}, {0.5, 1}, {nullptr, 70}, {45, 45}};
  for (const Case& c : cases) {
    json props = {{"CameraType", {"en", "CameraType", "Scriptable"}}, {"CFrame", cf(3, 4, 5)}};
    if (!c.fov.is_null()) props["FieldOfView"] = c.fov;
    camera(props);
    double fov = 70;
    const Transform3D shown = host.eye(at(0), fov, nullptr);
    EXPECT_EQ(shown.origin, (Vec3{3, 4, 5}));
    EXPECT_DOUBLE_EQ(fov, c.shown);
  }
  EXPECT_EQ(eyes(), 0);  // a camera that shows is not reported back
}

TEST_F(ScriptCamera, ACustomCameraShowsOnlyWhileTheScriptsLead) {
  camera({{"CameraType", {"en", "CameraType", "Custom"}}, {"CFrame", cf(3, 4, 5)}});
  double fov = 70;
  // Not leading: the client view stands and is reported once per change.
  EXPECT_EQ(host.eye(at(1), fov, nullptr).origin.x, 1);
  EXPECT_EQ(host.eye(at(1), fov, nullptr).origin.x, 1);
  EXPECT_EQ(eyes(), 1);
  host.eye(at(2), fov, nullptr);
  EXPECT_EQ(eyes(), 2);
  ASSERT_EQ(host.keys.back().size(), 14u);
  EXPECT_EQ(host.keys.back()[1], 2);
  // Leading without an own character (no main node here): still the client view, no report.
  host.leads = true;
  EXPECT_EQ(host.eye(at(3), fov, nullptr).origin.x, 3);
  EXPECT_EQ(eyes(), 2);
}

TEST_F(ScriptCamera, BrokenFramesLeaveTheClientViewAndRotationsNeverTurnNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  camera({{"CameraType", {"en", "CameraType", "Scriptable"}},
          {"CFrame", json::array({"cf", inf, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1})}});
  double fov = 70;
  EXPECT_EQ(host.eye(at(7), fov, nullptr).origin.x, 7);
  EXPECT_DOUBLE_EQ(fov, 70);
  // Degenerate rotations: all zero, two equal columns, one zero column.
  const Basis zero{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
  const Basis twins{{{1, 1, 0}, {0, 0, 0}, {0, 0, 1}}};
  const Basis flat{{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  for (const Basis& b : {zero, twins, flat}) {
    const Basis o = GameVm::orthonormal(b);
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(o.column(i).is_finite());
      EXPECT_NEAR(o.column(i).length(), 1, 1e-5);
    }
    EXPECT_NEAR(o.column(0).dot(o.column(1)), 0, 1e-5);
    EXPECT_NEAR(o.column(0).cross(o.column(1)).dot(o.column(2)), 1, 1e-5);
  }
}

// The anchors with a main node: the own character (entity 70 of player 7, model 80 with its
// Humanoid 82) walked by the scripts or riding the carried seat 90; a led "Custom" camera 5
// that follows the Humanoid, and a part 95 under the camera.
struct Anchors : ::testing::Test {
  Tree_ tree;
  Main main{{}};
  GameVm* host = nullptr;
  EntPtr own;
  double now_ms = 1000;
  static json cf(double x, double y = 0) { return json::array({"cf", x, y, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}); }
  static json walk_to(double x) {
    return json::array({json::array({x, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}), {0, 0, 0}, "Running"});
  }
  void SetUp() override {
    main.dm = &tree;
    main.you = 7;
    PlayerRecord p;
    p.id = 7;
    p.char_ = 70;
    main.players.push_back(p);
    host = GameVm::open(&main, "core");
    host->clock_us = [this] { return now_ms * 1000; };
    host->space = SPACE;
    host->leads = true;
    own = std::make_shared<Ent>();
    own->id = 70;
    own->owner = 7;
    own->node = main.add<Avatar>();
    own->node->dm = &tree;
    own->node->model = 80;
    main.ents[70] = own;
    tree.apply(json::array(
        {json::array({"new", SPACE, "Workspace", nullptr, {{"CurrentCamera", json::array({"ref", CAM})}}}),
         json::array({"new", 80, "Model", SPACE, json::object()}),
         json::array({"new", 82, "Humanoid", 80, json::object()}),
         json::array({"new", 90, "Seat", SPACE, {{"CFrame", cf(0)}, {"Anchored", true}}}),
         json::array({"new",
                      CAM,
                      "Camera",
                      SPACE,
                      {{"CameraType", json::array({"en", "CameraType", "Custom"})},
                       {"CFrame", cf(0, 10)},
                       {"CameraSubject", json::array({"ref", 82})}}}),
         json::array({"new", 95, "Part", CAM, {{"CFrame", cf(0)}}})}));
  }
  void TearDown() override { Bodies::it = nullptr; }
  Vec3 shown() {
    double fov = 70;
    return host->eye(Transform3D{}, fov, nullptr).origin;
  }
  Vec3 carried() const { return tree.get(95)->node->transform().origin; }
  void set(std::int64_t id, const char* key, json value) {
    tree.apply(json::array({json::array({"set", id, key, std::move(value)})}));
  }
};

TEST_F(Anchors, ALedCameraAndItsPartsFollowTheScriptsWalkingDuringTheFrame) {
  ASSERT_TRUE(host->walk(walk_to(10)));
  own->cur = host->walked;
  host->anchors();
  EXPECT_EQ(host->walk_from, (Vec3{10, 3, 0}));
  // The scripts' step walks the character 2 on; their view was worked out before it.
  ASSERT_TRUE(host->walk(walk_to(12)));
  own->cur = host->walked;
  EXPECT_EQ(shown(), (Vec3{2, 10, 0}));
  EXPECT_EQ(carried(), (Vec3{2, 0, 0}));
  // The next frame does not move it: the view and the camera's part are back to their own.
  host->anchors();
  EXPECT_EQ(shown(), (Vec3{0, 10, 0}));
  EXPECT_EQ(carried(), (Vec3{0, 0, 0}));

  // Not followed when the camera follows something else, or when the walk state answers an
  // older placement of the character.
  set(CAM, "CameraSubject", json::array({"ref", 90}));
  host->anchors();
  ASSERT_TRUE(host->walk(walk_to(15)));
  own->cur = host->walked;
  EXPECT_EQ(shown(), (Vec3{0, 10, 0}));
  set(CAM, "CameraSubject", json::array({"ref", 82}));
  host->on = true;
  host->put(own->cur, false);
  host->anchors();
  EXPECT_FALSE(std::isfinite(host->walk_from.x));
}

TEST_F(Anchors, ALedCameraRidesWithACarriedSeat) {
  auto* b = main.add<Bodies>();
  Bodies::it = b;
  b->at[90] = 90;
  own->on = 90;
  own->cur.v[0] = 5;
  set(CAM, "CameraSubject", json::array({"ref", 90}));
  host->anchors();
  EXPECT_EQ(host->ride_seat, 90);
  own->cur.v[0] = 8;  // the physics moved the seat and its rider during the frame
  EXPECT_EQ(shown(), (Vec3{3, 10, 0}));
  set(CAM, "CameraSubject", json::array({"ref", 82}));  // the Humanoid of the rider's model
  EXPECT_EQ(shown(), (Vec3{3, 10, 0}));
  // A scriptable camera is the scripts' own: never moved on.
  set(CAM, "CameraType", json::array({"en", "CameraType", "Scriptable"}));
  EXPECT_EQ(shown(), (Vec3{0, 10, 0}));
  // A seat the physics does not carry sets no riding anchor.
  b->at.erase(90);
  host->anchors();
  EXPECT_EQ(host->ride_seat, 0);
}

}  // namespace
}  // namespace kiv
