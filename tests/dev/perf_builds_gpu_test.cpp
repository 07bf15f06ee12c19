// The Performance panel over the GL backend: the frame that first draws a new shader names the
// program built for it in its "why", and the still frames around it name nothing. The last frame
// goes to gpu-shots/perf_builds.png in the build folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dev/perf.h"
#include "support/scene_gpu.h"

namespace kiv {
namespace {

class PerfBuilds : public test::SceneGpu {
 protected:
  void TearDown() override {
    Perf::server_for_tests = nullptr;
    SceneGpu::TearDown();
  }
};

TEST_F(PerfBuilds, TheFrameThatFirstDrawsANewShaderSaysWhatWasBuilt) {
  // No light: nothing casts a shadow, so the new shader needs only its surface's program.
  rs_->world_set_environment(rs_->main_world(), plain_environment({0.1f, 0.1f, 0.1f}));
  look({0, 0, 3}, {0, 0, 0});
  Perf::server_for_tests = rs_.get();
  auto* perf = static_cast<Perf*>(tree->root()->add_child(std::make_unique<Perf>()));
  perf->start();
  perf->opened();
  auto step = [&] {
    tree->frame(1.0 / 60);
    rs_->draw();
  };
  // The mesh is uploaded and drawn with a shader built before the panel counts, so that the frame
  // under test changes nothing but the program.
  const MeshId cube = rs_->mesh_create(test::box_mesh());
  const ShaderId old_shader =
      rs_->shader_create("shader_type spatial;\nvoid fragment() { ALBEDO = vec3(0.2); }\n");
  const InstanceId box = rs_->instance_create(rs_->main_world());
  rs_->instance_set_mesh(box, cube);
  rs_->instance_set_material(box, rs_->material_create(old_shader));
  for (int i = 0; i < 4; ++i) step();

  const ShaderId fresh = rs_->shader_create(
      "shader_type spatial;\nrender_mode unshaded;\nvoid fragment() { ALBEDO = vec3(0.9, 0.3, 0.1); }\n");
  rs_->instance_set_material(box, rs_->material_create(fresh));
  step();
  const std::int64_t first_drawn = tree->frames();
  for (int i = 0; i < 4; ++i) step();

  std::vector<std::string> before, first, after;
  for (const auto& r : perf->graph.data) {
    if (!r) continue;
    (r->n < first_drawn ? before : r->n == first_drawn ? first : after).push_back(r->why);
  }
  EXPECT_EQ(first, (std::vector<std::string>{"shaders built: 1 surface"})) << "frame " << first_drawn;
  ASSERT_GE(before.size(), 2u);
  // The first record has nothing to compare with; the rest drew what was built already.
  for (std::size_t i = 1; i < before.size(); ++i) EXPECT_EQ(before[i], "-") << i;
  ASSERT_GE(after.size(), 2u);
  for (const std::string& w : after) EXPECT_EQ(w, "-");
  perf->shut();
  // The box shows the new shader's colour.
  frame("perf_builds");
  const test::Rgb mid = at(kW / 2, kH / 2);
  EXPECT_GT(mid.r, 150);
  EXPECT_GT(mid.r, mid.g);
  EXPECT_GT(mid.g, mid.b);
}

}  // namespace
}  // namespace kiv
