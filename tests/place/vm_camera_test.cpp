// The scripts' camera against a host with a lone tree: which camera takes the view, the report
// of the client view, the field of view's clamp, rotations made orthonormal, and the orbit
// carrying on from a led camera's view.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "camera_rig.h"
#include "place/game_vm.h"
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

}  // namespace
}  // namespace kiv
