// The lens quad through the GL backend: a BlurEffect softens a hard edge by reading the copy of
// the screen taken before the blended items; depth of field blurs only what lies beyond its focus;
// with the quad hidden no copy is made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/gpu_fixture.h"
#include "platform/log.h"
#include "scene/part_looks.h"
#include "world/env.h"

namespace kiv {
namespace {

using json = nlohmann::json;

class LensGpu : public test::Gpu {
 protected:
  void SetUp() override {
    test::Gpu::SetUp();
    log::set_quiet(true);
    env_ = std::make_unique<Env>(rs_.get(), nullptr, false);
    flat_ = rs_->shader_create(
        "shader_type spatial;\nrender_mode unshaded;\nuniform vec3 c = vec3(1.0);\n"
        "void fragment() { ALBEDO = c; }\n");
    ASSERT_EQ(rs_->shader_error(flat_), "");
    cam_ = look({0, 0, 0}, {0, 0, -1});
  }
  void TearDown() override {
    env_.reset();
    PartLooks::forget(rs_.get());
  }
  // A wall of two halves at distance `d`, white left of x = 0 and black right of it, filling
  // the view at that distance.
  void wall(float d) {
    for (int side = 0; side < 2; ++side) {
      MaterialId m = rs_->material_create(flat_);
      rs_->material_set_param(m, "c", side == 0 ? Vec3{1, 1, 1} : Vec3{0, 0, 0});
      InstanceId i = rs_->instance_create(rs_->main_world());
      const float w = d * 2;
      rs_->instance_set_mesh(i, rs_->mesh_create(test::box_mesh({w, w, 0.1f})));
      rs_->instance_set_material(i, m);
      Transform3D t;
      t.origin = {side == 0 ? -w / 2 : w / 2, 0, -d};
      rs_->instance_set_transform(i, t);
    }
  }
  // The difference in red three pixels either side of the edge, on row y.
  int step(int y) { return std::abs(int(at(kW / 2 - 3, y).r) - int(at(kW / 2 + 2, y).r)); }
  std::unique_ptr<Env> env_;
  ShaderId flat_{};
  Camera cam_;
};

TEST_F(LensGpu, ABlurSoftensTheEdgeFromTheScreenCopy) {
  wall(5);
  frame("lens_sharp");
  const int sharp = step(kH / 2);
  EXPECT_GT(sharp, 150) << "without a blur the edge is hard";
  EXPECT_EQ(rs_->stats().counters.screen_copies, 0u) << "nothing reads the screen, so nothing copies it";
  const int white = at(20, kH / 2).r;

  env_->lighting(json::object(), {{"BlurEffect", json::array({{{"Size", 24}}})}});
  ASSERT_TRUE(env_->softened);
  frame("lens_blurred");
  EXPECT_EQ(rs_->stats().counters.screen_copies, 1u);
  const int soft = step(kH / 2);
  EXPECT_LT(soft, sharp / 2) << "the blur spreads the edge";
  // Far from the edge the picture is what it was: the blur takes the screen, not a veil.
  EXPECT_NEAR(at(20, kH / 2).r, white, 6);
  EXPECT_LT(at(kW - 20, kH / 2).r, 10);
  // Between, the edge fades over several pixels rather than jumping.
  const int mid = at(kW / 2, kH / 2).r;
  EXPECT_GT(mid, 40);
  EXPECT_LT(mid, white - 15);

  env_->lighting(json::object(), json::object());
  EXPECT_FALSE(env_->softened);
  frame("lens_off");
  EXPECT_GT(step(kH / 2), 150);
  EXPECT_EQ(rs_->stats().counters.screen_copies, 0u);
}

TEST_F(LensGpu, DepthOfFieldBlursOnlyBeyondTheFocus) {
  // A near wall over the lower part of the view, its halves the other way round, and a far one
  // behind it.
  wall(60);
  for (int side = 0; side < 2; ++side) {
    MaterialId m = rs_->material_create(flat_);
    rs_->material_set_param(m, "c", side == 0 ? Vec3{0, 0, 0} : Vec3{1, 1, 1});
    InstanceId i = rs_->instance_create(rs_->main_world());
    rs_->instance_set_mesh(i, rs_->mesh_create(test::box_mesh({5, 2, 0.1f})));
    rs_->instance_set_material(i, m);
    Transform3D t;
    t.origin = {side == 0 ? -2.5f : 2.5f, -1.2f, -4};
    rs_->instance_set_transform(i, t);
  }
  frame("lens_focus_sharp");
  const int near_y = kH * 7 / 8, far_y = kH / 8;
  ASSERT_GT(step(near_y), 150);
  ASSERT_GT(step(far_y), 150);
  rs_->material_set_param(env_->lens_mat, "power", 1.0f);
  rs_->material_set_param(env_->lens_mat, "near", 10.0f);
  rs_->material_set_param(env_->lens_mat, "soft", 0.0f);
  rs_->instance_set_visible(env_->lens, true);
  frame("lens_focus");
  EXPECT_GT(step(near_y), 150) << "what is in focus stays sharp";
  EXPECT_LT(step(far_y), 100) << "what lies beyond the focus is blurred";
}

}  // namespace
}  // namespace kiv
