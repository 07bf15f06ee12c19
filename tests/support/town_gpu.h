#pragma once
// The GPU fixture for pictures of a built map: the content layer pointed at the fixture's render
// world and scene tree, and a world built from a map head and rows and streamed in whole. On the
// way out the world goes first, then every task and pending loop call, then the tree.
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "assets.h"
#include "platform/gpu_fixture.h"
#include "platform/loop.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "scene/bodies.h"
#include "world/world.h"

namespace kiv::test {

class TownGpu : public Gpu {
 protected:
  void SetUp() override {
    Gpu::SetUp();
    tree = std::make_unique<SceneTree>();
    Assets::tree = tree.get();
    Assets::render = rs_.get();
    Assets::leave();
    Assets::hurry = true;
    Assets::eye = {};
    Assets::ahead_ = {};
    Bodies::answers = false;
  }
  void TearDown() override {
    world.reset();
    Tasks::cancel_all();
    Loop::run_pending();
    tree.reset();
    Assets::tree = nullptr;
    Assets::render = nullptr;
    Loop::clear();
  }

  // A plain sky of (0.35, 0.55, 0.9), soft ambient light and one sun, in place of the world's
  // own environment, so that pictures compare against a known sky colour.
  void light() {
    Environment env = plain_environment({0.35f, 0.55f, 0.9f});
    env.ambient_energy = 0.35f;
    env.tonemap = ToneMap::linear;
    rs_->world_set_environment(rs_->main_world(), env);
    const Vec3 toward_sun = Vec3{-0.4f, 0.8f, 0.45f}.normalized();
    Light sun;
    sun.type = LightType::directional;
    sun.transform = Transform3D::looking_at({0, 0, 0}, -toward_sun, {0, 1, 0});
    sun.energy = 1;
    rs_->light_create(rs_->main_world(), sun);
  }

  // Builds a world from the map and streams it in whole.
  void stream_in(const nlohmann::json& head, const std::string& bin) {
    world = std::make_unique<World>();
    bool built = false;
    spawn([](World* w, nlohmann::json h, std::string b, bool* d) -> Task<void> {
      co_await w->build(std::move(h), std::move(b));
      *d = true;
    }(world.get(), head, bin, &built));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(built && world->items.empty()) && std::chrono::steady_clock::now() < end) {
      Loop::wait(std::chrono::milliseconds(1));
      tree->frame(0.016);
    }
    ASSERT_TRUE(built);
    ASSERT_TRUE(world->items.empty()) << world->items.size() << " items still waiting";
  }

  std::unique_ptr<SceneTree> tree;
  std::unique_ptr<World> world;
};

}  // namespace kiv::test
