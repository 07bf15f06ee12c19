// The phone's 8-bit colour-grading table grades a frame as the desktop's float table does, to
// within the 8-bit steps, also when the table is rebuilt on the worker.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "assets.h"
#include "platform/gpu_fixture.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "scene/part_looks.h"
#include "world/env.h"

namespace kiv {
namespace {

using nlohmann::json;

class PhoneGradingGpu : public test::Gpu {
 protected:
  void SetUp() override {
    test::Gpu::SetUp();
    log::set_quiet(true);
    tree = std::make_unique<SceneTree>();
    Assets::tree = tree.get();
    Assets::render = rs_.get();
    Assets::leave();
    Assets::hurry = true;
    // A row of lit blocks from dark to bright over the sky, so the table is read over much of
    // its range.
    ShaderId lit = rs_->shader_create(
        "shader_type spatial;\nuniform vec3 c = vec3(1.0);\nvoid fragment() { ALBEDO = c; }\n");
    ASSERT_EQ(rs_->shader_error(lit), "");
    const Vec3 colours[] = {{0.02f, 0.02f, 0.03f}, {0.2f, 0.05f, 0.05f}, {0.1f, 0.5f, 0.2f},
                            {0.3f, 0.4f, 0.9f},    {0.9f, 0.8f, 0.3f},   {1, 1, 1}};
    for (int k = 0; k < 6; ++k) {
      MaterialId m = rs_->material_create(lit);
      rs_->material_set_param(m, "c", colours[k]);
      InstanceId i = rs_->instance_create(rs_->main_world());
      rs_->instance_set_mesh(i, rs_->mesh_create(test::box_mesh({1.6f, 3, 1.6f})));
      rs_->instance_set_material(i, m);
      Transform3D t;
      t.origin = {float(k) * 2 - 5, 0, 0};
      rs_->instance_set_transform(i, t);
    }
    look({0, 1, 9}, {0, 0.5f, 0});
  }
  void TearDown() override {
    env.reset();
    PartLooks::forget(rs_.get());
    Tasks::cancel_all();
    Loop::run_pending();
    tree.reset();
    Assets::tree = nullptr;
    Assets::render = nullptr;
    Loop::clear();
    log::set_quiet(false);
  }

  // An environment made as on a desktop or a phone, graded by a colour correction that its
  // worker builds, drawn; answers the table's format.
  TextureFormat graded(bool phone, const std::string& name) {
    env.reset();
    env = std::make_unique<Env>(rs_.get(), nullptr, phone);
    const int first = env->grades_built;
    // Occlusion off: phones never draw it, and only the grading should differ.
    env->lighting({{"ExposureCompensation", 0.3}, {"AmbientOcclusionIntensity", 0}},
                  {{"ColorCorrectionEffect", {{{"Saturation", 0.4}, {"Contrast", 0.25}, {"TintColor", json::array({"c3", 1.0, 0.9, 0.8})}}}}});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((env->grading || env->grades_built == first) && std::chrono::steady_clock::now() < end) {
      Loop::wait(std::chrono::milliseconds(1));
      tree->frame(0.016);
    }
    EXPECT_EQ(env->grades_built, first + 1) << "the worker's table was installed";
    frame(name);
    const auto info = rs_->texture_info(env->env().colour_correction);
    return info ? info->format : TextureFormat::r8;
  }

  std::unique_ptr<SceneTree> tree;
  std::unique_ptr<Env> env;
};

TEST_F(PhoneGradingGpu, TheEightBitTableGradesLikeTheFloatOne) {
  EXPECT_EQ(graded(false, "grading_float"), TextureFormat::rgb32f);
  const std::vector<std::uint8_t> desk = pixels_;
  EXPECT_EQ(graded(true, "grading_phone"), TextureFormat::rgba8);
  ASSERT_EQ(pixels_.size(), desk.size());
  int worst = 0;
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t k = 0; k < desk.size(); k += 4) {
    for (std::size_t c = 0; c < 3; ++c, ++n) {
      const int d = std::abs(int(pixels_[k + c]) - int(desk[k + c]));
      worst = std::max(worst, d);
      sum += d;
    }
  }
  EXPECT_LE(worst, 2) << "mean " << sum / double(n);
  EXPECT_LT(sum / double(n), 0.5);
  // Without grading the blocks would look otherwise: the table is what both frames show.
  Environment plain = *rs_->world_environment(rs_->main_world());
  plain.colour_correction = TextureId::none;
  rs_->world_set_environment(rs_->main_world(), plain);
  frame("grading_none");
  int apart = 0;
  for (std::size_t k = 0; k < desk.size(); k += 4)
    for (std::size_t c = 0; c < 3; ++c) apart = std::max(apart, std::abs(int(pixels_[k + c]) - int(desk[k + c])));
  EXPECT_GT(apart, 20);
}

}  // namespace
}  // namespace kiv
