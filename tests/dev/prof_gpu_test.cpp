// The MicroProfiler panel drawn offscreen through Mesa over a small fixed recording: the frame
// bars (over-long frames red), the timeline's lanes with their spans in their labels' colours,
// and the table. The frame goes to gpu-shots/prof_panel.png in the build folder, and with a search
// word to gpu-shots/prof_panel_search.png.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "dev/prof.h"
#include "dev/prof_bars.h"
#include "dev/prof_rec.h"
#include "dev/prof_scale.h"
#include "dev/prof_timeline.h"
#include "dev/table.h"
#include "support/desk_shot.h"

namespace kiv {
namespace {

constexpr int kW = test::DeskShot::W, kH = test::DeskShot::H;

TEST(ProfGpu, ThePanelDrawsTheBarsTheLanesAndTheTable) {
  test::DeskShot shot("prof");
  ASSERT_NE(shot.ctx, nullptr) << "no offscreen GL context";
  {
    Prof* prof = shot.put<Prof>("prof");
    prof->tall = 460;

    // Eight frames of 20 ms, every third one 45 ms: main thread J9 holding J14 and J15, physics
    // J10 once a frame.
    prof->rec = std::make_shared<ProfRec>();
    ProfRec& r = *prof->rec;
    std::int32_t at = 0;
    for (int f = 0; f < 8; ++f) {
      const std::int32_t d = f % 3 == 2 ? 45000 : 20000;
      prof->frames.emplace_back(at, d);
      ProfRec::Lane& m = *r.main;
      m.raw.insert(m.raw.end(), {m.id("J14"), at + 500, d / 3, 1, m.id("J15"), at + 500 + d / 3, d / 2, 1,
                                 m.id("J9"), at, d - 200, 0});
      m.cut(at, at + d);
      ProfRec::Lane& p = *r.phys;
      p.raw.insert(p.raw.end(), {p.id("J10"), at + 1000, 4000, 0});
      p.cut(at, at + d);
      at += d;
    }
    prof->count(0);
    prof->fill();
    prof->info();
    prof->full = 60;
    prof->show_(0, 3 * 20000 + 45000);

    // The timeline draws what it was last told to, after the layout has sized it.
    auto shoot = [&](const char* name) {
      shot.desk->arrange();
      ControlTree::layout(shot.root, {kW, kH});
      ControlTree::layout(shot.root, {kW, kH});
      prof->timeline()->redraw();
      Canvas canvas;
      ControlTree::draw(shot.tree->root(), canvas);
      CanvasGl gl;
      EXPECT_TRUE(gl.draw(canvas, kW, kH, 1));
      auto px = shot.ctx->read_rgba();
      test::save_shot(px, kW, kH, name);
      return px;
    };
    // Pixels of a colour inside a control's rectangle.
    auto count = [&](const std::vector<std::uint8_t>& px, const Control* c, Color want) {
      const Rect2 g = c->global_rect();
      int n = 0;
      for (int y = int(g.position().y); y < int(g.position().y + g.size().y) && y < kH; ++y)
        for (int x = int(g.position().x); x < int(g.position().x + g.size().x) && x < kW; ++x) {
          const std::size_t i = (std::size_t(y) * kW + std::size_t(x)) * 4;
          n += std::abs(px[i] / 255.0f - want.r) < 0.03f && std::abs(px[i + 1] / 255.0f - want.g) < 0.03f &&
               std::abs(px[i + 2] / 255.0f - want.b) < 0.03f;
        }
      return n;
    };
    auto px = shoot("prof_panel.png");
    ASSERT_GT(prof->timeline()->size().y, 60);
    ASSERT_GT(prof->table()->size().y, 30);
    // The bars: two of the eight frames over the 33.4 ms limit in red, the rest blue-grey.
    const int red = count(px, prof->bars(), ProfBars::OVER_LIMIT);
    const int usual = count(px, prof->bars(), ProfBars::USUAL);
    EXPECT_GT(red, 2 * 20);
    EXPECT_GT(usual, 6 * 10);
    // The timeline: the spans in their labels' colours.
    for (const char* label : {"J9", "J14", "J15", "J10"})
      EXPECT_GT(count(px, prof->timeline(), ProfScale::colour(label)), 300) << label;
    // Searching turns the matching spans amber and dims the rest.
    prof->search("j1");
    px = shoot("prof_panel_search.png");
    EXPECT_GT(count(px, prof->timeline(), {1, 0.72f, 0.15f, 1}), 900);
    EXPECT_LT(count(px, prof->timeline(), ProfScale::colour("J9")), 20);
  }
}

}  // namespace
}  // namespace kiv
