// Cutting polygons to rectangles and into triangles.
#include "platform/polygon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kiv {
namespace {

float area_of(const std::vector<Vec2>& p, const std::vector<std::array<std::size_t, 3>>& tris) {
  float a = 0;
  for (auto t : tris) a += std::abs(polygon::area2({p[t[0]], p[t[1]], p[t[2]]})) / 2;
  return a;
}

TEST(Polygon, ClipKeepsThePartInsideTheRectangle) {
  std::vector<Vec2> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  auto band = polygon::clip(square, Rect2{-1, 2, 12, 3});
  EXPECT_NEAR(std::abs(polygon::area2(band)) / 2, 30, 1e-4);
  EXPECT_TRUE(polygon::clip(square, Rect2{20, 20, 5, 5}).empty());
  EXPECT_TRUE(polygon::clip({{0, 0}, {std::numeric_limits<float>::quiet_NaN(), 1}, {1, 1}}, Rect2{0, 0, 5, 5})
                  .empty());
}

TEST(Polygon, TriangulatesConvexConcaveAndRefusesWhatDoesNotCut) {
  // A concave L shape of area 3, in both windings.
  std::vector<Vec2> l{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  auto tris = polygon::triangulate(l);
  EXPECT_EQ(tris.size(), 4u);
  EXPECT_NEAR(area_of(l, tris), 3, 1e-4);
  std::vector<Vec2> back(l.rbegin(), l.rend());
  EXPECT_NEAR(area_of(back, polygon::triangulate(back)), 3, 1e-4);
  // Collinear points along an edge are cut away without thin triangles going missing.
  std::vector<Vec2> flat_edge{{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}};
  EXPECT_NEAR(area_of(flat_edge, polygon::triangulate(flat_edge)), 4, 1e-4);
  // Too few points, no area, a bow tie that crosses itself.
  EXPECT_TRUE(polygon::triangulate({{0, 0}, {1, 1}}).empty());
  EXPECT_TRUE(polygon::triangulate({{0, 0}, {1, 1}, {2, 2}}).empty());
  EXPECT_TRUE(polygon::triangulate({{0, 0}, {2, 2}, {2, 0}, {0, 2}}).empty());
}

}  // namespace
}  // namespace kiv
