// Terrain grass headless: sorting triangles into beds, planting, the distance share, and the
// grass node's bed states against a null render world.
#include "world/grass.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/camera.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "world/grass_beds.h"

namespace kiv {
namespace {

TEST(GrassBedsRule, FieldsTakeGrassTrianglesThatAreNotSteepIntoTheBedOfTheirCentroid) {
  const std::vector<Vec3> p = {{1, 0, 1},   {1, 0, 9},   {9, 0, 1},    // flat, in bed (0, 0)
                               {40, 0, -5}, {40, 0, -1}, {44, 0, -5},  // flat, in bed (1, -1)
                               {70, 0, 0},  {70, 10, 0}, {72, 0, 1},   // steep
                               {1, 0, 1},   {1, 0, 9},   {9, 0, 1}};   // not grass
  const std::vector<std::uint32_t> c = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::vector<std::array<std::uint8_t, 4>> m(12, {3, 3, 3, 0});
  m[3] = {3, 1, 1, 0};  // only its first corner is grass
  m[9] = {1, 1, 1, 0};
  auto f = GrassBeds::field(p, c, m, 3);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f.at(BedKey{0, 0}).size(), 1u);
  const GrassTri& one = f.at(BedKey{1, -1}).at(0);
  EXPECT_EQ(one.w, (Vec3{1, 0, 0}));
  EXPECT_TRUE(GrassBeds::field(p, c, m, -1).empty());
  // Far-off coordinates keep their key in range instead of overflowing it.
  const BedKey far = GrassBeds::key_of(3e38f, -3e38f);
  EXPECT_GT(far.x, 1 << 29);
  EXPECT_LT(far.z, -(1 << 29));
  EXPECT_EQ(GrassBeds::key_of(-0.5f, 31.9f), (BedKey{-1, 0}));
}

TEST(GrassBedsRule, PlantingIsEvenSeededAndCapped) {
  const std::vector<GrassTri> bed = {{{0, 0, 0}, {0, 0, 32}, {32, 0, 0}, {1, 1, 1}},
                                     {{32, 0, 0}, {0, 0, 32}, {32, 0, 32}, {1, 1, 1}}};
  auto rows = GrassBeds::plant(bed, 1.2f, 0.35f, GrassBeds::seed({0, 0}));
  const std::size_t n = rows.size() / GrassBeds::FLOATS;
  EXPECT_NEAR(double(n), 1024 * 1.2 * 0.8, 1024 * 1.2 * 0.3);  // weights 1: most tries grow
  EXPECT_EQ(rows, GrassBeds::plant(bed, 1.2f, 0.35f, GrassBeds::seed({0, 0})));
  // Order fractions rise from 0; the first quarter of the list already covers the whole bed.
  float lo_x = 99, hi_x = -99, lo_z = 99, hi_z = -99;
  for (std::size_t k = 0; k < n; ++k) {
    EXPECT_FLOAT_EQ(rows[k * 16 + 12], float(k) / float(n));
    if (k < n / 4) {
      lo_x = std::min(lo_x, rows[k * 16 + 3]), hi_x = std::max(hi_x, rows[k * 16 + 3]);
      lo_z = std::min(lo_z, rows[k * 16 + 11]), hi_z = std::max(hi_z, rows[k * 16 + 11]);
    }
    EXPECT_NEAR(rows[k * 16 + 7], -0.05f, 1e-5);  // lowered into the ground
  }
  EXPECT_LT(lo_x, 6);
  EXPECT_GT(hi_x, 26);
  EXPECT_LT(lo_z, 6);
  EXPECT_GT(hi_z, 26);

  // One huge triangle cannot plant millions.
  const std::vector<GrassTri> huge = {{{0, 0, 0}, {0, 0, 1e6f}, {1e6f, 0, 0}, {1, 1, 1}}};
  const auto start = std::chrono::steady_clock::now();
  auto many = GrassBeds::plant(huge, 1.5f, 0.35f, 1);
  EXPECT_LE(many.size() / GrassBeds::FLOATS, GrassBeds::MOST_BLADES);
  EXPECT_GT(many.size() / GrassBeds::FLOATS, GrassBeds::MOST_BLADES / 2);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  // One grass corner: blades only near it, thinning toward the others.
  const std::vector<GrassTri> corner = {{{0, 0, 0}, {0, 0, 32}, {32, 0, 0}, {1, 0, 0}}};
  auto near_corner = GrassBeds::plant(corner, 1.5f, 0.35f, 3);
  ASSERT_FALSE(near_corner.empty());
  for (std::size_t k = 0; k < near_corner.size() / 16; ++k)
    EXPECT_LT(near_corner[k * 16 + 3] + near_corner[k * 16 + 11], 32 * 0.53f);
}

TEST(GrassBedsRule, ShareAndBlades) {
  // Tier 7, a bed centred 100 away: distance 77.6, share about 0.462.
  EXPECT_NEAR(GrassBeds::share(77.6f, 7), 0.14f + 0.86f * std::pow(1 - 77.6f / 200, 2.0f), 1e-6);
  EXPECT_NEAR(GrassBeds::share(77.6f, 7), 0.462f, 0.001f);
  EXPECT_FLOAT_EQ(GrassBeds::share(500, 7), 0.14f);
  EXPECT_FLOAT_EQ(GrassBeds::share(-5, -1), 1.0f);
  const MeshArrays bent = GrassBeds::blades(true), flat = GrassBeds::blades(false);
  EXPECT_EQ(bent.positions.size(), 25u);
  EXPECT_EQ(bent.indices.size(), 45u);
  EXPECT_EQ(flat.indices.size(), 15u);
  EXPECT_EQ(GrassBeds::blades(true).positions[4], bent.positions[4]);  // the same every run
}

class GrassNode : public ::testing::Test {
 protected:
  void SetUp() override {
    rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
    grass = std::make_unique<Grass>();
    grass->attach(rs.get(), rs->main_world());
    grass->eye = [this]() -> std::optional<Vec3> { return eye; };
    grass->look({{"Decoration", true}, {"GrassLength", 0.35}}, {90, 140, 60});
  }
  // Frames until no bed grows or waits to be drawn.
  void settle() {
    for (int k = 0; k < 400; ++k) {
      grass->process(0.016);
      if (grass->growing.empty()) {
        grass->process(0.016);
        if (grass->growing.empty()) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  static GrassField square(int bx, int bz) {
    const float x = float(bx) * 32, z = float(bz) * 32;
    return {{BedKey{bx, bz}, {{{x, 0, z}, {x, 0, z + 32}, {x + 32, 0, z}, {1, 1, 1}}}}};
  }
  std::unique_ptr<RenderServer> rs;
  std::unique_ptr<Grass> grass;
  std::optional<Vec3> eye = Vec3{16, 0, 16};
};

TEST_F(GrassNode, PlantsTheBedsAroundTheEyeAndDrawsAShareOfEach) {
  for (int x = -2; x <= 2; ++x)
    for (int z = -2; z <= 2; ++z) grass->sow(0, square(x, z));
  settle();
  ASSERT_EQ(grass->beds.size(), 25u);
  const Grass::Bed& here = grass->beds.at(BedKey{0, 0});
  ASSERT_NE(here.node, InstanceId::none);
  EXPECT_FALSE(here.flat);
  EXPECT_EQ(rs->instance(here.node)->shadow, ShadowMode::off);
  EXPECT_FLOAT_EQ(rs->instance(here.node)->range_end, 200 + 32);
  const int count = int(here.rows.size() / 16);
  EXPECT_EQ(rs->batch_visible_count(here.batch), int(std::ceil(count * GrassBeds::share(-22.4f, 7))));
  // Moving the eye 100 away: the near bed switches to the flat blade and draws fewer.
  eye = Vec3{116, 0, 16};
  grass->wait = 0;
  grass->process(0.016);
  const Grass::Bed& now = grass->beds.at(BedKey{0, 0});
  EXPECT_TRUE(now.flat);
  EXPECT_LT(rs->batch_visible_count(now.batch), count);
  // Hiding the node hides every drawn bed, and showing it shows them again.
  grass->set_visible(false);
  grass->process(0.016);
  EXPECT_FALSE(rs->instance(now.node)->visible);
  grass->set_visible(true);
  grass->process(0.016);
  EXPECT_TRUE(rs->instance(now.node)->visible);
}

TEST_F(GrassNode, BedFedByTwoChunksKeepsBothShares) {
  auto a = square(0, 0);
  auto b = square(0, 0);
  b.begin()->second[0] = {{0, 0, 32}, {32, 0, 32}, {32, 0, 0}, {1, 1, 1}};
  grass->sow(1, a);
  grass->sow(2, b);
  ASSERT_EQ(grass->fields.at(BedKey{0, 0}).size(), 2u);
  settle();
  const int two = int(grass->beds.at(BedKey{0, 0}).rows.size() / 16);
  grass->sow(2, a);  // a chunk sown again replaces only its own share
  EXPECT_EQ(grass->fields.at(BedKey{0, 0}).size(), 2u);
  EXPECT_FALSE(grass->beds.count(BedKey{0, 0}));  // replanted with the new share
  settle();
  EXPECT_GT(two, 1024 * 0.7 * 0.6);
}

TEST_F(GrassNode, TierChangesAndEmptyBeds) {
  // A bed whose only triangle has no grass weight grows nothing and is remembered as empty.
  GrassField bare = {{BedKey{0, 0}, {{{0, 0, 0}, {0, 0, 32}, {32, 0, 0}, {0, 0, 0}}}}};
  grass->sow(0, bare);
  settle();
  ASSERT_TRUE(grass->beds.at(BedKey{0, 0}).empty);
  grass->wait = 0;
  grass->process(0.016);
  EXPECT_TRUE(grass->growing.empty());  // not planted again

  // Tier -1 stops all grass work; a later tier replants around the eye.
  grass->sow(0, square(0, 0));
  grass->set_tier(-1);
  for (int k = 0; k < 20; ++k) grass->process(0.2);
  EXPECT_TRUE(grass->beds.empty());
  EXPECT_TRUE(grass->growing.empty());
  grass->set_tier(3);
  settle();
  EXPECT_EQ(grass->beds.size(), 1u);

  // A tier change while beds plant throws them away when they finish.
  grass->sow(0, square(1, 0));
  grass->wait = 0;
  grass->process(0.016);  // starts planting (1, 0)
  ASSERT_TRUE(grass->growing.count(BedKey{1, 0}));
  grass->set_tier(5);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  grass->wait = 1;  // no scan in this frame
  grass->process(0.016);
  EXPECT_FALSE(grass->beds.count(BedKey{1, 0}));
  EXPECT_FALSE(grass->growing.count(BedKey{1, 0}));
}

}  // namespace
}  // namespace kiv
