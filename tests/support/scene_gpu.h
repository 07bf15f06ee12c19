#pragma once
// The GPU fixture with a scene tree for drawing scene nodes: quiet logs while it runs, and on the
// way out the tree goes first, then every task and pending loop call. DrawnGpu adds one drawn
// node type's render server hook.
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
