// The whole client joined to kiv-testserver's sample coast (--terrain): the build returns once
// the chunks near the spawn point are shown, a ray down at the spawn point meets the ground, and
// grass beds are drawn around it.
#include <gtest/gtest.h>

#include "../../tools/testserver/coast.h"
#include "platform/http.h"
#include "platform/render_server.h"
#include "support/joined_client.h"
#include "world/grass.h"
#include "world/terrain.h"
#include "world/world.h"

namespace kiv {
namespace {

using Coast = testserver::Coast;

class TerrainPlace : public JoinedClient {};

TEST(TerrainServed, TheCoastIsTheMapOfAPlaceWithoutOneOfItsOwn) {
  TestServer server({"--terrain"});
  ASSERT_TRUE(server.started());
  const auto coast = Coast::make();
  HttpRequest r;
  r.url = server.url() + "/data/world.json";
  r.timeout_ms = 5000;
  auto head = Http::perform(r);
  ASSERT_EQ(head.status, 200);
  EXPECT_TRUE(head.body == coast.head.dump());
  r.url = server.url() + "/data/world.bin";
  auto bin = Http::perform(r);
  ASSERT_EQ(bin.status, 200);
  EXPECT_TRUE(bin.body == coast.bin) << bin.body.size() << " bytes where the coast has " << coast.bin.size();
}

TEST_F(TerrainPlace, TheClientStandsOnTheCoastWithGrassAroundIt) {
  TestServer server({"--terrain"});
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  ASSERT_TRUE(frames_until([&] { return playing(m); }, std::chrono::seconds(30)));
  World* w = m->world;
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->terrain);
  const Terrain& t = *w->terrain;
  EXPECT_GT(t.near_count, 0);
  EXPECT_GE(t.shown_by_build, t.near_count);
  EXPECT_FALSE(t.near_timed_out);
  EXPECT_EQ(t.skipped, 0);
  ASSERT_TRUE(frames_until([&] { return t.shown == Coast::make().chunks; }, std::chrono::seconds(20)));
  EXPECT_EQ(t.sea_nodes.size(),
            std::size_t((Coast::SEA_TO - Coast::SEA_FROM + 1) * (Coast::LAND_TO - Coast::LAND_FROM + 1)));
  EXPECT_EQ(t.water_nodes.size(), 1u);

  // Every ground layer's pictures come from the server's material library.
  ASSERT_TRUE(frames_until([&] { return t.soil_set; }, std::chrono::seconds(20)));
  ASSERT_NE(w->render, nullptr);
  EXPECT_FLOAT_EQ(std::get<float>(w->render->material_param(t.ground, "pictured")), 1.0f);
  for (const char* side : {"ctex", "ntex"}) {
    const TextureId tex = std::get<TextureId>(w->render->material_param(t.ground, side));
    ASSERT_TRUE(w->render->texture_info(tex)) << side;
    EXPECT_EQ(w->render->texture_info(tex)->depth, 4) << side;
  }
  EXPECT_EQ((std::vector<int>(t.looks.layer.begin(), t.looks.layer.begin() + 4)), (std::vector<int>{0, 1, 2, 3}));

  // Straight down beside the spawn pad: the ground.
  const float ground = Coast::height(0, 0);
  const float from = ground + 40;
  const float hit = w->ray({0.5f, from, 7.5f}, {0.5f, ground - 40, 7.5f});
  ASSERT_GE(hit, 0);
  EXPECT_NEAR(from - hit, Coast::height(0.5f, 7.5f), 1.0f);

  // Grass beds grow around the spawn point and are drawn.
  ASSERT_TRUE(w->grass->on);
  ASSERT_TRUE(frames_until(
      [&] {
        int drawn = 0;
        for (const auto& [key, bed] : w->grass->beds) drawn += bed.node != InstanceId::none;
        return drawn >= 8;
      },
      std::chrono::seconds(20)));
  int near_spawn = 0;
  for (const auto& [key, bed] : w->grass->beds)
    near_spawn += bed.node != InstanceId::none && std::abs(key.x) <= 2 && std::abs(key.z) <= 2;
  EXPECT_GT(near_spawn, 0);
}

}  // namespace
}  // namespace kiv
