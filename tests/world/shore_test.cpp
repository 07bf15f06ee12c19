// The sea floor's height grid: its rectangle of sea squares, wet squares only, edges, the cap.
#include "world/shore.h"

#include <gtest/gtest.h>

#include "world/land_map.h"

namespace kiv {
namespace {

MapHead head_of(const testing::LandMap& m) {
  std::string why;
  auto h = MapHead::read(m.head, m.bin.size(), &why);
  EXPECT_TRUE(h) << why;
  return h ? *h : MapHead{};
}

TEST(ShoreGrid, CoversTheSeaRectangleAndMeasuresOnlyWetSquares) {
  testing::LandPlan plan;
  plan.chunks = {{0, 0}, {1, 0}, {2, 1}};
  plan.sea = {{0, 0}, {2, 1}};
  plan.cell = 64;
  plan.height = [](float x, float) { return x < 256 ? -4.0f : 30.0f; };
  auto map = testing::land_map(plan);
  const MapHead head = head_of(map);
  auto land = LandCut::entries(map.head["land"], "land");
  auto sea = LandCut::entries(map.head["sea"], "sea");
  auto g = Shore::grid(head, map.bin, land, sea);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 96);
  EXPECT_EQ(g->height, 64);
  EXPECT_EQ(g->place, (Float4{0, 0, 1.0f / 768, 1.0f / 512}));
  auto at = [&](int col, int row) { return g->heights[std::size_t(row) * 96 + std::size_t(col)]; };
  EXPECT_FLOAT_EQ(at(0, 0), -4);    // a vertex of the wet square (0, 0)
  EXPECT_FLOAT_EQ(at(1, 0), -500);  // a cell without a vertex
  // Square (1, 0) holds terrain but no sea: not measured.
  EXPECT_FLOAT_EQ(at(40, 0), -500);
  // The wet square (2, 1)'s vertices on its far edge (x = 768) fall into the last column.
  EXPECT_FLOAT_EQ(at(95, 32), 30);

  const TextureData t = Shore::image(*g);
  EXPECT_EQ(t.format, TextureFormat::r16f);
  ASSERT_EQ(t.levels[0].size(), 96u * 64 * 2);
  EXPECT_EQ(t.levels[0][0] | (t.levels[0][1] << 8), 0xC400);  // -4 as a half
}

TEST(ShoreGrid, NoSeaNothingAndAHugeSeaIsRefused) {
  testing::LandPlan plan;
  plan.chunks = {{0, 0}};
  auto map = testing::land_map(plan);
  const MapHead head = head_of(map);
  auto land = LandCut::entries(map.head["land"], "land");
  EXPECT_FALSE(Shore::grid(head, map.bin, land, {}));
  std::vector<LandEntry> far(2);
  far[1].x = 200;  // 201 squares wide
  EXPECT_FALSE(Shore::grid(head, map.bin, land, far));
  far[1].x = 127;  // 128 squares: the largest side
  EXPECT_TRUE(Shore::grid(head, map.bin, land, far));
}

TEST(ShoreGrid, HalvesRoundLikeTheHardware) {
  EXPECT_EQ(Shore::half(0), 0);
  EXPECT_EQ(Shore::half(1), 0x3C00);
  EXPECT_EQ(Shore::half(-500), 0xDFD0);
  EXPECT_EQ(Shore::half(65504), 0x7BFF);
  EXPECT_EQ(Shore::half(1e6f), 0x7C00);
  EXPECT_EQ(Shore::half(5.96e-8f), 0x0001);
}

}  // namespace
}  // namespace kiv
