// The alpha-edge fix gives exactly what a search of the whole square around each clear pixel
// gives (the nearest solid pixel, ties to the first in row order), on images of every shape and
// alpha field, borders and ties included.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/image.h"

namespace kiv {
namespace {

// The plain search, as the fix is defined.
void by_search(Image& image) {
  const int w = image.width, h = image.height, reach = ImageCodec::kEdgeReach;
  const std::vector<std::uint8_t> src = image.pixels;
  auto at = [&](int x, int y) { return &src[(static_cast<std::size_t>(y) * w + x) * 4]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (at(x, y)[3] >= ImageCodec::kEdgeAlpha) continue;
      int best = INT_MAX;
      const std::uint8_t* from = nullptr;
      for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
          const int dist = dx * dx + dy * dy;
          if (dist >= best || at(xx, yy)[3] < ImageCodec::kEdgeAlpha) continue;
          best = dist;
          from = at(xx, yy);
        }
      if (from) std::memcpy(&image.pixels[(static_cast<std::size_t>(y) * w + x) * 4], from, 3);
    }
}

TEST(AlphaEdges, TheSweepsFindWhatTheSearchFinds) {
  std::mt19937 rng(7);
  struct Shape {
    int w, h;
  };
  // Solid shares from none to all; low shares leave pixels out of every solid pixel's reach.
  for (const Shape s : {Shape{1, 1}, Shape{1, 17}, Shape{23, 1}, Shape{9, 9}, Shape{37, 23}, Shape{64, 64}})
    for (double solid : {0.0, 0.01, 0.05, 0.3, 0.9, 1.0}) {
      Image im{s.w, s.h, 4, std::vector<std::uint8_t>(static_cast<std::size_t>(s.w) * s.h * 4)};
      for (std::size_t p = 0; p < im.pixels.size() / 4; ++p) {
        for (int c = 0; c < 3; ++c) im.pixels[p * 4 + c] = static_cast<std::uint8_t>(rng());
        const bool on = std::uniform_real_distribution<double>(0, 1)(rng) < solid;
        // Right at the threshold and just below it, both ways.
        im.pixels[p * 4 + 3] = static_cast<std::uint8_t>(on ? ImageCodec::kEdgeAlpha + (rng() % 2 ? 0 : 200)
                                                            : (rng() % 2 ? ImageCodec::kEdgeAlpha - 1 : 0));
      }
      Image want = im;
      by_search(want);
      ImageCodec::fix_alpha_edges(im);
      ASSERT_EQ(im.pixels, want.pixels) << s.w << " x " << s.h << ", solid " << solid;
    }
}

TEST(AlphaEdges, TiesGoToTheUpperRowThenTheLeft) {
  // A clear 5 × 5 with solid pixels at equal distance from the centre: above-left (-1, -2) and
  // (-2, -1) are both at 5; the upper row wins. On one row, left beats right.
  Image im{5, 5, 4, std::vector<std::uint8_t>(100, 0)};
  auto put = [&](int x, int y, std::uint8_t r) {
    std::uint8_t* p = &im.pixels[(static_cast<std::size_t>(y) * 5 + x) * 4];
    p[0] = r;
    p[3] = 255;
  };
  put(1, 0, 10);  // (-1, -2) from the centre
  put(0, 1, 20);  // (-2, -1)
  put(4, 1, 30);  // (+2, -1)
  ImageCodec::fix_alpha_edges(im);
  EXPECT_EQ(im.pixels[(2 * 5 + 2) * 4], 10);
  // From (2, 4), the two solid pixels of row 1 are both at 13: left wins.
  EXPECT_EQ(im.pixels[(4 * 5 + 2) * 4], 20);
  EXPECT_EQ(im.pixels[(2 * 5 + 2) * 4 + 3], 0);  // alpha stays
}

}  // namespace
}  // namespace kiv
