#pragma once
// The GPU fixture with a scene tree for drawing scene nodes: quiet logs while it runs, a plain
// lit world on request, and on the way out the tree goes first, then every task and pending loop
// call. DrawnGpu adds one drawn node type's render server hook.
#include <memory>

#include "platform/gpu_fixture.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/scene_tree.h"
#include "platform/task.h"

namespace kiv::test {

class SceneGpu : public Gpu {
 protected:
  void SetUp() override {
    Gpu::SetUp();
    log::set_quiet(true);
    tree = std::make_unique<SceneTree>();
  }
  void TearDown() override {
    tree.reset();
    Tasks::cancel_all();
    Loop::run_pending();
    Loop::clear();
  }
  // A plain world of that clear colour and ambient light, lit by a sun from above, slightly
  // from the side and front.
  void light_scene(Vec3 clear, float ambient) {
    Environment env = plain_environment(clear);
    env.ambient_energy = ambient;
    rs_->world_set_environment(rs_->main_world(), env);
    Light sun;
    sun.type = LightType::directional;
    sun.transform = Transform3D::looking_at({0, 0, 0}, Vec3{0.3f, -0.8f, -0.5f}, {0, 1, 0});
    sun.energy = 1.2f;
    rs_->light_create(rs_->main_world(), sun);
  }
  std::unique_ptr<SceneTree> tree;
};

// SceneGpu with `Drawn::render` pointing at rs_ while a test runs; once the tree is gone the hook
// is cleared and `forget` drops what that type kept for rs_.
template <class Drawn, void (*forget)(RenderServer*)>
class DrawnGpu : public SceneGpu {
 protected:
  void SetUp() override {
    SceneGpu::SetUp();
    Drawn::render = rs_.get();
  }
  void TearDown() override {
    SceneGpu::TearDown();
    Drawn::render = nullptr;
    forget(rs_.get());
  }
};

}  // namespace kiv::test
