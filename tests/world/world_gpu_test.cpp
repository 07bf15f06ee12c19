// The sample town built and streamed into an offscreen render world, drawn from a fixed camera:
// where the map has buildings the picture shows them. The same town without its buildings is the
// reference, so the check does not depend on lighting or materials.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "../../tools/testserver/town.h"
#include "assets.h"
#include "bytes.h"
#include "platform/gpu_fixture.h"
#include "platform/loop.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "scene/bodies.h"
#include "support/town_gpu.h"
#include "world/map_head.h"
#include "world/map_rows.h"
#include "world/world.h"

namespace kiv {
namespace {

bool is_building(const nlohmann::json& names, int row) {
  if (!names.is_array() || row >= int(names.size()) || !names[std::size_t(row)].is_string()) return false;
  const std::string n = names[std::size_t(row)];
  return n == "Building" || n == "House";
}

class WorldGpu : public test::TownGpu {
 protected:
  Camera town_camera() {
    Camera c;
    c.transform = Transform3D::looking_at({-60, 190, 330}, {20, 0, 40}, {0, 1, 0});
    c.fov = 60;
    c.near = 0.5f;
    c.far = 3000;
    rs_->viewport_set_camera(rs_->main_viewport(), c);
    return c;
  }
};

TEST_F(WorldGpu, TheTownShowsItsBuildingsWhereTheMapHasThem) {
  const auto town = testserver::Town::make();
  const nlohmann::json& names = town.head["names"];
  std::string error;
  auto head = MapHead::read(town.head, town.bin.size(), &error);
  ASSERT_TRUE(head) << error;
  const MapRows rows = MapRows::read(*head, town.bin);

  // The same town without its buildings: every part standing on or beside a building's
  // footprint (walls, window bands, roofs, doors, tanks) made invisible.
  struct Footprint {
    float x0, x1, z0, z1;
  };
  std::vector<Footprint> lots;
  for (int p = 0; p < rows.count(); ++p) {
    if (!is_building(names, p)) continue;
    const MapRow r = rows.row(p);
    const Vec3 half = r.size * 0.5f;
    lots.push_back({r.position.x - half.x - 1.5f, r.position.x + half.x + 1.5f, r.position.z - half.z - 1.5f,
                    r.position.z + half.z + 1.5f});
  }
  std::string bare = town.bin;
  const std::size_t ints = std::size_t(head->dir.at("I").off);
  for (int p = 0; p < rows.count(); ++p) {
    const MapRow r = rows.row(p);
    if (r.position.y < 1) continue;  // the kerb and the ground stay
    bool on_lot = false;
    for (const Footprint& f : lots)
      on_lot = on_lot ||
               (r.position.x > f.x0 && r.position.x < f.x1 && r.position.z > f.z0 && r.position.z < f.z1);
    if (!on_lot) continue;
    const std::size_t at = ints + (std::size_t(p) * 6 + 5) * 4;
    bare[at] = char(std::uint8_t(bare[at]) & ~std::uint8_t(MapRow::kVisible));
  }
  const int buildings = int(lots.size());
  ASSERT_GT(buildings, 50);

  light();
  const Camera cam = town_camera();
  stream_in(town.head, town.bin);
  light();  // in place of the world's own environment, so that the sky is the plain colour
  EXPECT_GT(world->drawn["parts"].get<int>(), 1000);
  frame("world_town");
  const auto with = pixels_;
  world.reset();  // its batches leave the render world

  stream_in(town.head, bare);
  light();
  frame("world_town_without_buildings");
  const auto without = pixels_;

  // Every building body whose centre projects onto the picture: the pixel there changed.
  const Float2 size{float(kW), float(kH)};
  int seen = 0, changed = 0;
  for (int p = 0; p < rows.count(); ++p) {
    if (!is_building(names, p)) continue;
    const MapRow r = rows.row(p);
    auto px = cam.project(r.position, size);
    if (!px || px->x < 1 || px->y < 1 || px->x >= kW - 1 || px->y >= kH - 1) continue;
    ++seen;
    const std::size_t i = (std::size_t(px->y) * kW + std::size_t(px->x)) * 4;
    const int diff = std::abs(with[i] - without[i]) + std::abs(with[i + 1] - without[i + 1]) +
                     std::abs(with[i + 2] - without[i + 2]);
    changed += diff > 24;
  }
  ASSERT_GT(seen, 20);
  EXPECT_GE(changed * 10, seen * 8) << changed << " of " << seen << " building centres show a building";

  // The sky above the town is the clear colour in both pictures, so the camera saw the town
  // and not a wall.
  pixels_ = with;
  expect_near(at(kW / 2, 2), {int(255 * 0.35f), int(255 * 0.55f), int(255 * 0.9f)}, 6, "sky");
}

}  // namespace
}  // namespace kiv
