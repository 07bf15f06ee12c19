// The Performance panel drawn offscreen through Mesa: a ring of frames of known phases shows as
// stacked bars in the buckets' colours, with the GPU line. The frame goes to
// gpu-shots/perf_panel.png in the build folder.
#include <gtest/gtest.h>

#include <cmath>

#include "dev/perf.h"
#include "support/desk_shot.h"

namespace kiv {
namespace {

constexpr int kW = test::DeskShot::W;

TEST(PerfGpu, TheGraphDrawsStackedBarsInTheBucketsColours) {
  test::DeskShot shot("perf");
  ASSERT_NE(shot.ctx, nullptr) << "no offscreen GL context";
  {
    Perf* perf = shot.put<Perf>("perf");

    // Frames of 4 ms waiting, 8 ms of scripts and 6 ms of drawing, the GPU at 5 ms.
    std::int64_t us = 0;
    FrameGraph& g = perf->graph;
    g.clock_us = [&] { return us; };
    g.measure = [] { return FrameGraph::Drawn{1, 2, 0, 5}; };
    for (int f = 0; f < 200; ++f) {
      us += 4000;
      g.frame_first(f);
      us += 8000;
      g.frame_last();
      g.draw_begin();
      us += 6000;
      g.draw_end();
    }
    perf->full = 30;
    const auto px = shot.shoot("perf_panel.png");
    ASSERT_FALSE(px.empty());

    // Pixels of a colour in the band of the graph, above the table (whose names are in the
    // buckets' colours too).
    const std::size_t top = std::size_t(perf->position().y), band = std::size_t(perf->position().y + 180);
    auto count = [&](Color c) {
      int n = 0;
      for (std::size_t i = top * kW * 4; i + 3 < px.size() && i < band * kW * 4; i += 4)
        if (std::abs(px[i] / 255.0f - c.r) < 0.04f && std::abs(px[i + 1] / 255.0f - c.g) < 0.04f &&
            std::abs(px[i + 2] / 255.0f - c.b) < 0.04f)
          ++n;
      return n;
    };
    // Each bucket's bar fills about its share of the graph's width over its milliseconds.
    for (const char* key : {"os", "scene", "wait", "draw"}) {
      EXPECT_GT(count(FrameGraph::PARTS[std::size_t(FrameGraph::bucket(key))].colour), 400) << key;
    }
    EXPECT_GT(count(FrameGraph::GPU), 200);
    // Buckets with no time draw nothing.
    EXPECT_LT(count(FrameGraph::PARTS[std::size_t(FrameGraph::bucket("stream"))].colour), 20);
  }
}

}  // namespace
}  // namespace kiv
