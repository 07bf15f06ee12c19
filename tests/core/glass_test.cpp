// Frosted glass: which panels share a screen copy, when none is made, and the plain fallback.
#include "core/glass.h"

#include <gtest/gtest.h>

#include "core/insets.h"
#include "platform/control_tree.h"

namespace kiv {
namespace {

// Glass and Insets hold static state that outlives a test, so both are reset before and after each
// one. Panels hang under one root layer, and able is set after the reset so that the reset cannot
// undo it.
struct GlassTest : ::testing::Test {
  Layer root{1};
  void SetUp() override {
    Glass::reset();
    Insets::reset();
    Glass::able = true;
  }
  void TearDown() override {
    Glass::reset();
    Insets::reset();
  }
  Control* panel(Node* parent, Rect2 r) {
    auto* p = parent->add<Control>();
    p->set_rect(r);
    Glass::put(p);
    return p;
  }
  // Runs one quality pass over the whole tree and returns the number of screen copies it counted.
  int pass(bool on = true, bool less = false) {
    Glass::quality(on, &root, less);
    return Glass::copies;
  }
};

TEST_F(GlassTest, NeighboursShareACopyAndFarPanelsDoNot) {
  auto* a = panel(&root, {100, 100, 200, 100});
  auto* b = panel(&root, {310, 100, 200, 100});
  EXPECT_EQ(pass(), 1);
  EXPECT_TRUE(Glass::of(a)->region.has_value());
  EXPECT_FALSE(Glass::of(b)->region.has_value());  // it reads the first one's copy
  // The two panels together span 100 to 510 across and 100 to 200 down; 36 more on each side gives
  // 410 + 72 = 482 by 100 + 72 = 172.
  EXPECT_EQ(*Glass::of(a)->region, Rect2(64, 64, 482, 172));
  b->set_position({700, 100});
  EXPECT_EQ(pass(), 2);
}

TEST_F(GlassTest, OverlapsAndOtherLayersAlwaysMakeTheirOwn) {
  panel(&root, {100, 100, 400, 300});
  panel(&root, {150, 150, 50, 50});  // wholly inside the first
  EXPECT_EQ(pass(), 2);
  // Only 20 to the right of the first panel, but on another layer, so being near does not let it
  // share.
  auto* other = root.add<Layer>(2);
  panel(other, {520, 100, 50, 50});
  EXPECT_EQ(pass(), 3);
}

TEST_F(GlassTest, FadedPanelsAndAFadedHudMakeNoCopies) {
  auto* hud = root.add<Control>();
  hud->set_size({1280, 720});
  auto* chat = panel(hud, {10, 400, 300, 200});
  auto* menu = panel(&root, {500, 100, 300, 400});
  Glass::away = hud;
  EXPECT_EQ(pass(), 2);
  chat->opacity = 0.005f;
  EXPECT_EQ(pass(), 1);
  EXPECT_FALSE(Glass::of(chat)->shown);
  chat->opacity = 1;
  // Cleared by hand so that the next check can only hold if the pass writes it again.
  Glass::of(chat)->sun_param = {};
  EXPECT_EQ(pass(), 2);
  EXPECT_EQ(Glass::of(chat)->sun_param, Glass::sun);  // given the light again as it comes back
  // The chat's own opacity is still 1 here; its copy goes because the node in away has faded.
  hud->opacity = 0.0f;
  EXPECT_EQ(pass(), 1);
  EXPECT_TRUE(Glass::of(menu)->region.has_value());
}

TEST_F(GlassTest, PlainWithoutScreenReadingOrWithSeeThroughOff) {
  auto* a = panel(&root, {100, 100, 200, 100});
  EXPECT_EQ(pass(false), 0);
  EXPECT_FALSE(Glass::fancy);
  EXPECT_EQ(pass(true, true), 0);
  EXPECT_FLOAT_EQ(Glass::of(a)->params["plain"], 0.96f);
  EXPECT_FALSE(Glass::of(a)->glassy());
  // Either switch alone is enough to stop the copies, so each is put back before the next is
  // tried.
  Glass::mobile = true;
  EXPECT_EQ(pass(), 0);
  Glass::mobile = false;
  Glass::able = false;
  EXPECT_EQ(pass(), 0);
  Glass::able = true;
  EXPECT_EQ(pass(), 1);
  EXPECT_TRUE(Glass::of(a)->glassy());
  EXPECT_FLOAT_EQ(Glass::of(a)->params["plain"], 0.86f);
  EXPECT_FLOAT_EQ(Glass::of(a)->params["bend"], 14);
  EXPECT_FLOAT_EQ(Glass::of(a)->params["reach"], 2.6f * 14);
}

TEST_F(GlassTest, BackdropTakesNoPartInLayout) {
  auto* p = root.add<Control>();
  p->cover();
  Glass::put(p);
  ControlTree::layout(&root, {300, 200});
  EXPECT_EQ(Glass::of(p)->size(), Vec2(0, 0));
  EXPECT_EQ(p->child(0), Glass::of(p));
}

}  // namespace
}  // namespace kiv
