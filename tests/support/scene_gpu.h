#pragma once
// The GPU fixture with a scene tree for drawing scene nodes: quiet logs while it runs, and on the
// way out the tree goes first, then every task and pending loop call. Fixtures built on it point
// their node type's render server at rs_ after SetUp and take it back after TearDown.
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

}  // namespace kiv::test
