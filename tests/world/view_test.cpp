// ViewportFrame views headless: the shared render budgets, the renders that follow a change, the
// shrink of views the GUI stopped drawing, the camera and light taken from the frame, and the
// tree placing a frame's parts into the view's own world.
#include "world/view.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/part_mesh.h"
#include "scene/tree_.h"

namespace kiv {
namespace {

using json = nlohmann::json;

// Views without a render server: a render "reaches the screen" at once.
struct Views {
  std::uint64_t frame = 1;
  std::vector<std::unique_ptr<View>> all;
  explicit Views(int n) {
    for (int i = 0; i < n; ++i) {
      all.push_back(std::make_unique<View>(nullptr, 100 + i, nullptr));
      all.back()->frame_no = [this] { return frame; };
    }
  }
  void step(double dt) {
    for (auto& v : all) v->process(dt);
    ++frame;
  }
  int renders() const {
    int n = 0;
    for (auto& v : all) n += v->renders;
    return n;
  }
};

TEST(View, SevenFirstRendersTakeTwoFrames) {
  View::budget = {};
  Views vs(7);
  for (auto& v : vs.all) {
    v->set_active(true);
    v->resize(100, 80);
  }
  vs.step(0.016);
  EXPECT_EQ(vs.renders(), 6);
  vs.step(0.016);
  EXPECT_EQ(vs.renders(), 7);
  EXPECT_EQ(vs.all[6]->renders, 1);
}

TEST(View, ChangesRenderWithinTheBudgetAndAgainLater) {
  View::budget = {};
  Views vs(3);
  for (auto& v : vs.all) {
    v->set_active(true);
    v->resize(64, 64);
  }
  vs.step(0.016);  // first renders: all three are shown now
  int before = vs.renders();
  ASSERT_EQ(before, 3);
  // Every part changes every frame: at most two re-renders a frame over all views.
  for (int i = 0; i < 20; ++i) {
    for (auto& v : vs.all) v->stale();
    int was = vs.renders();
    vs.step(0.016);
    EXPECT_LE(vs.renders() - was, View::MAX_PER_FRAME);
  }
  // After one change, a view renders at once, about 0.4 s later and about 2 s later, then rests.
  Views one(1);
  View& v = *one.all[0];
  v.set_active(true);
  v.resize(64, 64);
  one.step(0.016);
  v.stale();
  std::vector<double> at;
  double t = 0;
  for (int i = 0; i < 300; ++i) {
    int was = v.renders;
    one.step(0.01);
    if (v.renders != was) at.push_back(t);
    t += 0.01;
  }
  ASSERT_EQ(at.size(), 3u);
  EXPECT_NEAR(at[0], 0, 0.011);
  EXPECT_NEAR(at[1], 0.4, 0.02);
  EXPECT_NEAR(at[2], 2.0, 0.02);
  EXPECT_FALSE(v.running());
}

TEST(View, AViewNotDrawnForFourSecondsShrinks) {
  View::budget = {};
  Views vs(1);
  View& v = *vs.all[0];
  v.set_active(true);
  v.resize(120, 90);
  vs.step(0.016);
  ASSERT_TRUE(v.shown);
  v.set_active(false);
  for (int i = 0; i < 39; ++i) vs.step(0.1);
  EXPECT_EQ(v.width(), 120);  // 3.9 s: kept
  vs.step(0.2);
  EXPECT_EQ(v.width(), 2);
  EXPECT_FALSE(v.shown);
  EXPECT_FALSE(v.running());
  // Drawn again: resized, not shown until its first render, which takes the first-render budget.
  v.set_active(true);
  v.resize(120, 90);
  EXPECT_FALSE(v.shown);
  View::budget = {vs.frame, 0, 1};  // no re-renders left this frame, one first render
  vs.frame--;
  vs.step(0.016);
  EXPECT_TRUE(v.shown);
}

TEST(View, CameraAndLightComeFromTheFrame) {
  View::budget = {};
  auto rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
  Tree_ t;
  t.apply(json::parse(R"([
    ["new", 10, "ViewportFrame", null, {"LightDirection": ["v3", 0, -1, 0]}],
    ["new", 11, "Camera", 10, {"CFrame": ["cf", 1, 2, 3, 1, 0, 0, 0, 1, 0, 0, 0, 1], "FieldOfView": 40}],
    ["new", 12, "Camera", 10, {"CFrame": ["cf", 4, 5, 6, 1, 0, 0, 0, 1, 0, 0, 0, 1], "FieldOfView": 500}]
  ])"));
  View v(&t, 10, rs.get());
  v.frame_no = [] { return 1; };
  v.set_active(true);
  v.resize(64, 64);
  v.process(0.016);
  ASSERT_EQ(v.renders, 1);
  // Without CurrentCamera the Camera listed last; its field of view clamped to 120.
  EXPECT_EQ(v.cam.transform.origin, (Vec3{4, 5, 6}));
  EXPECT_EQ(v.cam.fov, 120);
  const Camera* c = rs->viewport_camera(v.viewport);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->transform.origin, (Vec3{4, 5, 6}));
  // The sun points straight down, +x up.
  const Light* sun = rs->light(v.sun);
  ASSERT_NE(sun, nullptr);
  Vec3 down = -sun->transform.basis.column(2);
  EXPECT_NEAR(down.y, -1, 1e-5);
  EXPECT_NEAR(sun->transform.basis.column(1).x, 1, 1e-5);
  // With CurrentCamera naming the first, that one.
  t.apply(json::parse(R"([["set", 10, "CurrentCamera", ["ref", 11]]])"));
  v.stale();
  v.frame_no = [] { return 2; };
  v.process(0.016);
  v.process(0.016);
  EXPECT_EQ(v.cam.transform.origin, (Vec3{1, 2, 3}));
  EXPECT_EQ(v.cam.fov, 40);
  t.clear();
}

TEST(View, TheTreePutsAFramesPartsIntoTheViewsWorld) {
  View::budget = {};
  auto rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
  SceneTree scene;
  scene.set_scene([&] {
    auto t = std::make_unique<Tree_>();
    t->render = rs.get();
    return t;
  });
  scene.frame(0.016);
  auto* t = static_cast<Tree_*>(scene.scene());
  ASSERT_NE(t, nullptr);
  t->apply(json::parse(R"([
    ["new", 1, "Workspace", null, {}],
    ["new", 50, "ScreenGui", null, {}],
    ["new", 51, "ViewportFrame", 50, {}],
    ["new", 52, "Part", 51, {"Size": ["v3", 2, 2, 2], "CFrame": ["cf", 0, 0, -6, 1, 0, 0, 0, 1, 0, 0, 0, 1]}],
    ["new", 53, "Part", 1, {"Size": ["v3", 2, 2, 2]}]
  ])"));
  scene.frame(0.016);
  ASSERT_TRUE(t->views.count(51));
  View* v = t->views.at(51);
  EXPECT_EQ(t->open(51), v);
  EXPECT_EQ(t->open(50), nullptr);  // not a ViewportFrame
  auto world_of = [&](Tree_::Id id) {
    const Tree_::N* n = t->get(id);
    std::vector<Node*> stack{n ? n->node : nullptr};
    while (!stack.empty()) {
      Node* nd = stack.back();
      stack.pop_back();
      if (!nd) continue;
      if (auto* m = dynamic_cast<PartMesh*>(nd)) return rs->instance(m->instance())->world;
      for (std::size_t i = 0; i < nd->child_count(); ++i) stack.push_back(nd->child(i));
    }
    return WorldId::none;
  };
  EXPECT_EQ(world_of(52), v->world);
  EXPECT_EQ(world_of(53), rs->main_world());
  // Drawn by the GUI, it renders once; after the frame is drawn its render counts as shown.
  v->set_active(true);
  v->resize(64, 48);
  scene.frame(0.016);
  EXPECT_EQ(v->renders, 1);
  EXPECT_FALSE(v->shown);
  rs->draw();
  EXPECT_TRUE(v->shown);
  // A change to the part asks the view for renders; removing the frame frees the view.
  v->late.clear();
  t->apply(json::parse(R"([["set", 52, "Color", ["c3", 1, 0, 0]]])"));
  EXPECT_EQ(v->late.size(), 3u);
  t->apply(json::parse(R"([["del", 51]])"));
  EXPECT_FALSE(t->views.count(51));
  scene.frame(0.016);
  // Only so many frames get views; parts of the others are not drawn.
  json many = json::array();
  for (int i = 0; i < 70; ++i) {
    many.push_back({"new", 1000 + 2 * i, "ViewportFrame", 50, json::object()});
    many.push_back({"new", 1001 + 2 * i, "Part", 1000 + 2 * i, json::object()});
  }
  t->apply(many);
  EXPECT_EQ(t->views.size(), View::MAX_VIEWS);
  EXPECT_EQ(t->get(1001 + 2 * 69)->node, nullptr);
  scene.frame(0.016);
}

}  // namespace
}  // namespace kiv
