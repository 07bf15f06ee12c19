// The sample coast built into an offscreen render world and drawn from above the beach: the
// hills show the ground material where the map has land and the sea material where it has sea.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "../../tools/testserver/coast.h"
#include "assets.h"
#include "platform/gpu_fixture.h"
#include "support/town_gpu.h"
#include "platform/loop.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "scene/bodies.h"
#include "world/grass.h"
#include "world/shader_warm.h"
#include "world/terrain.h"
#include "world/world.h"

namespace kiv {
namespace {

class TerrainGpu : public test::TownGpu {};

TEST_F(TerrainGpu, GroundAndSeaShowWhereTheMapHasThem) {
  const auto coast = testserver::Coast::make();
  Environment env = plain_environment({0.35f, 0.55f, 0.9f});
  env.ambient_colour = {0.6f, 0.7f, 0.9f};
  env.ambient_energy = 0.5f;
  rs_->world_set_environment(rs_->main_world(), env);
  Light sun;
  sun.type = LightType::directional;
  sun.transform = Transform3D::looking_at({0, 0, 0}, -Vec3{-0.4f, 0.8f, 0.45f}.normalized(), {0, 1, 0});
  rs_->light_create(rs_->main_world(), sun);
  Camera cam;
  cam.transform = Transform3D::looking_at({40, 120, 40}, {300, 0, 40}, {0, 1, 0});
  cam.fov = 70;
  cam.near = 0.5f;
  cam.far = 3000;
  rs_->viewport_set_camera(rs_->main_viewport(), cam);

  world = std::make_unique<World>();
  bool built = false;
  std::vector<MaterialId> warmed;  // what the shader warm-up draws, as the build ends
  spawn([](World* w, nlohmann::json h, std::string b, bool* d, std::vector<MaterialId>* seen) -> Task<void> {
    co_await w->build(std::move(h), std::move(b));
    if (auto* warm = dynamic_cast<ShaderWarm*>(w->find("ShaderWarm"))) *seen = warm->materials;
    *d = true;
  }(world.get(), coast.head, coast.bin, &built, &warmed));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (
      !(built && world->terrain && world->terrain->shown == coast.chunks && world->terrain->sea_floor_set) &&
      std::chrono::steady_clock::now() < end) {
    Loop::wait(std::chrono::milliseconds(1));
    tree->frame(0.016);
  }
  ASSERT_TRUE(built);
  ASSERT_EQ(world->terrain->shown, coast.chunks);
  frame("terrain_coast");
  // The warm-up drew the ground, sea and water materials themselves, beside the part finishes.
  auto drawn = [&](MaterialId m) { return std::find(warmed.begin(), warmed.end(), m) != warmed.end(); };
  EXPECT_TRUE(drawn(world->terrain->ground));
  EXPECT_TRUE(drawn(world->terrain->sea));
  for (MaterialId m : world->terrain->made()) EXPECT_TRUE(drawn(m));
  EXPECT_GT(warmed.size(), world->terrain->made().size());
  ASSERT_TRUE(world->grass && world->grass->on);  // the coast's ground has grass
  EXPECT_TRUE(drawn(world->grass->material()));

  const Float2 size{float(kW), float(kH)};
  // A point on the grass hills and one on the open sea, both in view.
  const Vec3 land{110, testserver::Coast::height(110, 40), 40};
  const Vec3 sea{420, 0, 40};
  auto pl = cam.project(land, size);
  auto ps = cam.project(sea, size);
  ASSERT_TRUE(pl && ps);
  for (const Float2& p : {*pl, *ps}) {
    ASSERT_GE(p.x, 0);
    ASSERT_GE(p.y, 0);
    ASSERT_LT(p.x, kW);
    ASSERT_LT(p.y, kH);
  }
  const test::Rgb g = at(*pl), s = at(*ps);
  const test::Rgb sky = at(kW / 2, 2);
  // Ground: green leads blue; sea: teal, blue and green well above red; neither is the clear colour.
  EXPECT_GT(g.g, g.b) << g.r << " " << g.g << " " << g.b;
  EXPECT_GT(s.b, s.r + 15) << s.r << " " << s.g << " " << s.b;
  EXPECT_GT(s.g, s.r + 15);
  EXPECT_GT(std::abs(g.r - sky.r) + std::abs(g.g - sky.g) + std::abs(g.b - sky.b), 60);
  EXPECT_GT(std::abs(s.r - sky.r) + std::abs(s.g - sky.g) + std::abs(s.b - sky.b), 30);
}

TEST_F(TerrainGpu, GrassBladesStandOnTheHills) {
  const auto coast = testserver::Coast::make();
  Environment env = plain_environment({0.35f, 0.55f, 0.9f});
  env.ambient_colour = {0.6f, 0.7f, 0.9f};
  env.ambient_energy = 0.5f;
  rs_->world_set_environment(rs_->main_world(), env);
  Light sun;
  sun.type = LightType::directional;
  sun.transform = Transform3D::looking_at({0, 0, 0}, -Vec3{-0.4f, 0.8f, 0.45f}.normalized(), {0, 1, 0});
  rs_->light_create(rs_->main_world(), sun);
  const float x = -60, z = -20;
  const float h = testserver::Coast::height(x, z);
  Camera cam;
  cam.transform = Transform3D::looking_at({x, h + 2.5f, z}, {x - 12, h, z - 20}, {0, 1, 0});
  cam.fov = 60;
  cam.near = 0.1f;
  cam.far = 500;
  rs_->viewport_set_camera(rs_->main_viewport(), cam);

  world = std::make_unique<World>();
  bool built = false;
  spawn([](World* w, nlohmann::json hd, std::string b, bool* d) -> Task<void> {
    co_await w->build(std::move(hd), std::move(b));
    *d = true;
  }(world.get(), coast.head, coast.bin, &built));
  auto drawn_beds = [&] {
    int n = 0;
    for (const auto& [key, bed] : world->grass->beds) n += bed.node != InstanceId::none;
    return n;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The world is not in the tree here, so its grass node is stepped by hand.
  while (!(built && world->terrain->shown == coast.chunks && drawn_beds() >= 12 &&
           world->grass->growing.empty()) &&
         std::chrono::steady_clock::now() < end) {
    Loop::wait(std::chrono::milliseconds(1));
    tree->frame(0.016);
    world->grass->process(0.016);
  }
  ASSERT_GE(drawn_beds(), 12);
  frame("terrain_grass");
  const auto with = pixels_;
  world->grass->set_visible(false);
  world->grass->process(0.016);
  frame("terrain_no_grass");
  int changed = 0;
  for (std::size_t i = 0; i + 3 < with.size(); i += 4)
    changed += std::abs(with[i] - pixels_[i]) + std::abs(with[i + 1] - pixels_[i + 1]) +
                   std::abs(with[i + 2] - pixels_[i + 2]) >
               30;
  // Blades cover a good part of the ground in front of the camera.
  EXPECT_GT(changed, kW * kH / 20) << changed << " pixels changed";
}

}  // namespace
}  // namespace kiv
