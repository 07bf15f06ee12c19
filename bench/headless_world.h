#pragma once
// What the benches that build a map headless share: building a world until streaming has
// settled, and letting go of the tasks, the scene tree and the loop afterwards.
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "assets.h"
#include "platform/loop.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "world/stream.h"
#include "world/world.h"

namespace kiv::bench {

// Builds `world` from a map's head and bytes, driving the tree's frames back to back until the
// build is done and streaming has settled; answers how many frames that took.
inline std::int64_t build_until_settled(World& world, const nlohmann::json& head, const std::string& bin,
                                        SceneTree& tree) {
  bool built = false;
  spawn([](World* w, nlohmann::json h, std::string b, bool* d) -> Task<void> {
    co_await w->build(std::move(h), std::move(b));
    *d = true;
  }(&world, head, bin, &built));
  std::int64_t frames = 0;
  while (!(built && world.stream->settled)) {
    Loop::wait(std::chrono::milliseconds(1));
    tree.frame(0.016);
    ++frames;
  }
  return frames;
}

// After a headless run: every task cancelled, the tree gone, the assets' tree and render server
// cleared, and the loop emptied.
inline void end_headless(std::unique_ptr<SceneTree>& tree) {
  Tasks::cancel_all();
  tree.reset();
  Assets::tree = nullptr;
  Assets::render = nullptr;
  Loop::clear();
}

}  // namespace kiv::bench
