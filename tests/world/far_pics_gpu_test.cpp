// The far cells' cut-out material drawn through Mesa once its pictures are warmed: each strip of a
// cut-out surface shows the picture layer its custom bytes name, a layer whose picture is clear
// is cut away, and a layer past the ones made shows the last one made.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "assets.h"
#include "platform/gpu_fixture.h"
#include "platform/loop.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "world/hlod.h"
#include "world/world.h"

namespace kiv {
namespace {

constexpr Vec3 kSky{0.1f, 0.1f, 0.1f};
// Layers of 4 × 4 (with their chains): red, green, clear, blue.
constexpr std::uint8_t kLayers[4][4] = {
    {255, 0, 0, 255}, {0, 255, 0, 255}, {255, 255, 255, 0}, {0, 0, 255, 255}};

Task<std::string> answer(std::string bytes) { co_return bytes; }

class FarPicsGpu : public test::Gpu {
 protected:
  void SetUp() override {
    test::Gpu::SetUp();
    tree = std::make_unique<SceneTree>();
    Assets::tree = tree.get();
    Assets::render = rs_.get();
    Assets::leave();
    Assets::hurry = true;
  }
  void TearDown() override {
    Tasks::cancel_all();
    Loop::run_pending();
    tree.reset();
    world.reset();
    Assets::tree = nullptr;
    Assets::render = nullptr;
    Loop::clear();
  }
  std::unique_ptr<World> world;
  std::unique_ptr<SceneTree> tree;
};

TEST_F(FarPicsGpu, CutOutStripsShowTheLayersTheyName) {
  Environment env = plain_environment(kSky);
  env.ambient_energy = 1;  // lit evenly, so each strip shows its picture's own colour
  rs_->world_set_environment(rs_->main_world(), env);
  look({0, 0, 10}, {0, 0, 0});

  world = std::make_unique<World>();
  world->render = rs_.get();
  auto* far = static_cast<Hlod*>(tree->root()->add_child(std::make_unique<Hlod>()));
  far->world = world.get();
  std::string file;
  for (const auto& px : kLayers)
    for (int e = 4; e >= 1; e /= 2)
      for (int t = 0; t < e * e; ++t) file.append(reinterpret_cast<const char*>(px), 4);
  far->fetch = [file](std::string) { return answer(file); };
  PhoneIndex idx;
  idx.side = 128;
  idx.pictures = {{"p0", 1, 4, 0}, {"p1", 4, 4, 0}};
  far->index = idx;
  far->ensure_mats();
  spawn(far->warm_pics(4), far);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (far->pics_layers < 4 && std::chrono::steady_clock::now() < end) {
    Loop::wait(std::chrono::milliseconds(1));
    tree->frame(0.016);
  }
  ASSERT_EQ(far->pics_layers, 4);

  // Five strips across the view, naming layers 0, 1, 2 (clear), 3 and 9 (past the last made).
  const int named[5] = {0, 1, 2, 3, 9};
  MeshArrays m;
  for (int s = 0; s < 5; ++s) {
    const float x0 = -6 + 2.4f * float(s), x1 = x0 + 2.4f;
    const auto base = std::uint32_t(m.positions.size());
    for (Vec3 p : {Vec3{x0, -4, 0}, Vec3{x1, -4, 0}, Vec3{x1, 4, 0}, Vec3{x0, 4, 0}}) {
      m.positions.push_back(p);
      m.normals.push_back({0, 0, 1});
      m.colours.push_back({1, 1, 1, 1});
      m.custom_unorm.push_back({std::uint8_t(named[s] & 255), std::uint8_t(named[s] >> 8), 0, 0});
    }
    m.uvs.insert(m.uvs.end(), {{0, 1}, {1, 1}, {1, 0}, {0, 0}});
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(base + i);
  }
  const MeshId mesh = rs_->mesh_create(std::move(m));
  const InstanceId node = rs_->instance_create(rs_->main_world());
  rs_->instance_set_mesh(node, mesh);
  rs_->instance_set_material(node, far->mats[1]);
  frame("far_cut_out_layers");

  // Strip centres on the screen: x = 160 + x_world / (10 tan 25° × 4 / 3) × 160.
  const float half = 10 * std::tan(25 * 3.14159265f / 180) * float(kW) / float(kH);
  auto centre = [&](int s) { return int(float(kW) / 2 + (-4.8f + 2.4f * float(s)) / half * float(kW) / 2); };
  // The clear layer shows the background, as beside the strips on the same row; the others
  // their own colour.
  const test::Rgb sky = at(1, kH / 2);
  const int colour[5] = {0, 1, -1, 2, 2};  // the channel that must stand out; −1: the background
  for (int s = 0; s < 5; ++s) {
    const test::Rgb got = at(centre(s), kH / 2);
    const std::string where = "strip " + std::to_string(s);
    if (colour[s] < 0) {
      expect_near(got, sky, 10, where);
      continue;
    }
    const int v[3] = {got.r, got.g, got.b};
    for (int c = 0; c < 3; ++c) {
      if (c == colour[s])
        EXPECT_GT(v[c], 120) << where;
      else
        EXPECT_LT(v[c], 60) << where;
    }
  }

  rs_->instance_free(node);
  rs_->mesh_free(mesh);
}

}  // namespace
}  // namespace kiv
