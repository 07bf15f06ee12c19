// The style vocabulary: the scale for text sizes and screens, the flip and the theme worn over a
// tree, builders and their marks, icons at the screen's density, and the show/hide motion.
#include "core/look.h"

#include <gtest/gtest.h>

#include "core/glass.h"
#include "core/insets.h"
#include "core/switch.h"
#include "platform/color_rect.h"
#include "platform/control_tree.h"
#include "platform/layer.h"
#include "platform/scene_tree.h"
#include "platform/tween.h"

namespace kiv {
namespace {

// Look, Insets and Glass hold static state, so each test starts from their defaults whatever ran
// before it. A fixture that overrides SetUp has to call this one itself.
struct LookTest : ::testing::Test {
  void SetUp() override {
    Look::reset();
    Insets::reset();
    Glass::reset();
  }
  void TearDown() override {
    Look::reset();
    Insets::reset();
  }
  // A device-safe area of w by h logical pixels.
  static void screen(float w, float h) {
    Insets::Measure m;
    m.width = w, m.height = h;
    Insets::fit(m);
  }
};

// Flipped colours go through float arithmetic, so they are compared per channel within 1e-4.
// Colours that must come through untouched are compared with EXPECT_EQ instead.
bool close(Color a, Color b) {
  return std::abs(a.r - b.r) < 1e-4f && std::abs(a.g - b.g) < 1e-4f && std::abs(a.b - b.b) < 1e-4f &&
         std::abs(a.a - b.a) < 1e-4f;
}

TEST_F(LookTest, ResizeScalesBySizeKeyAndRoom) {
  struct Case {
    const char* key;
    float w, h;
    float win;
  };
  // The key asks for a scale and the room may cut it down: "165" gives 1.7 at 1280 by 720 but only
  // about 1.25 at 800 by 400. "100" gives 1.167 on the large and on the small screen alike, and an
  // unknown key counts as "100".
  for (const Case& c :
       {Case{"small", 1280, 720, 1.0f}, Case{"small", 3000, 2000, 1.0f}, Case{"100", 3000, 2000, 1.167f},
        Case{"100", 700, 380, 1.167f}, Case{"165", 1280, 720, 1.7f}, Case{"165", 800, 400, 1.2516129f},
        Case{"140", 700, 380, 1.167f}, Case{"bogus", 1280, 720, 1.167f}}) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.w));
    Look::reset();
    Insets::reset();
    screen(c.w, c.h);
    Look::resize(c.key, nullptr);
    EXPECT_NEAR(Look::win, c.win, 1e-4);
  }
  // 12 × 1.167 = 14.004, rounded to 14. Below, 12 × 1.2516 = 15.02 gives 15.
  EXPECT_EQ(Look::pt(12), 14);  // the last case: 1.167
  Look::reset();
  screen(800, 400);
  Look::resize("165", nullptr);
  EXPECT_EQ(Look::pt(12), 15);
  // The growth follows the key alone: it stays 1.65 although the room has cut the scale to about
  // 1.25.
  EXPECT_FLOAT_EQ(Look::grow, 1.65f);
}

TEST_F(LookTest, ResizeRefitsMarkedControlsOnlyWhenTheScaleChanges) {
  screen(1280, 720);
  Control root;
  auto* label = root.add_child(Look::label("Play", Look::LARGE));
  auto* row = root.add<Control>();
  // The minimum is given unscaled and remembered on the control, so that a later resize can work
  // it out again: 100 × 1.7 = 170.
  Look::least(row, Look::ROW, 100);
  auto* l = static_cast<Label*>(label);
  EXPECT_EQ(*l->font_size_override, 14);
  // Passing the root is what lets resize reach the controls made earlier; with nullptr there is no
  // tree to re-fit.
  Look::resize("165", &root);
  EXPECT_EQ(*l->font_size_override, 24);  // 14 × 1.7
  EXPECT_EQ(row->custom_min_size, Vec2(170, 48));
  EXPECT_EQ(Look::theme()->default_font_size, 20);
  // On a small screen "120" and "140" both give 1.167: only the growth changes, nothing is
  // re-fitted.
  Look::reset();
  screen(700, 380);
  Look::resize("120", &root, true);
  // 99 is a size no scale here would produce. If the next resize re-fitted the label, it would be
  // overwritten.
  l->font_size_override = 99;
  Look::resize("140", &root);
  EXPECT_EQ(*l->font_size_override, 99);
  EXPECT_FLOAT_EQ(Look::grow, 1.4f);
}

TEST_F(LookTest, TallRowsUnderTouch) {
  EXPECT_EQ(Look::tall(), 28);
  Look::touch = true;
  EXPECT_EQ(Look::tall(), 34);
  // A height given by the caller is kept as it is, under touch too.
  EXPECT_EQ(Look::tall(20), 20);
  // The plain difference 8 - 4 would be 4, but the result is 6; 14 - 4 gives 10 as it stands.
  EXPECT_EQ(Look::inner(8, 4), 6);
  EXPECT_EQ(Look::inner(14, 4), 10);
}

TEST_F(LookTest, FlipRules) {
  // White at 0.241 and white at 0.851 are an exact pair that trade places and stay white. The
  // neighbouring 0.24 already takes the ordinary way and becomes INK at the same alpha.
  EXPECT_TRUE(close(Look::flip({1, 1, 1, 0.241f}), {1, 1, 1, 0.851f}));
  EXPECT_TRUE(close(Look::flip({1, 1, 1, 0.851f}), {1, 1, 1, 0.241f}));
  EXPECT_TRUE(close(Look::flip({1, 1, 1, 0.24f}), Look::INK.with_alpha(0.24f)));
  // Fully transparent white stays as it is, INK goes back to white, and black stays dark but gets
  // thinner, from 0.24 to 0.075.
  EXPECT_TRUE(close(Look::flip({1, 1, 1, 0}), {1, 1, 1, 0}));
  EXPECT_TRUE(close(Look::flip(Look::INK.with_alpha(0.3f)), {1, 1, 1, 0.3f}));
  EXPECT_TRUE(close(Look::flip({0, 0, 0, 0.24f}), Look::INK.with_alpha(0.075f)));
  // Accent colours mean the same in both themes, so they must come back bit for bit.
  for (Color c : {Look::BLUE, Look::RED, Look::GREEN}) EXPECT_EQ(Look::flip(c), c);
}

TEST_F(LookTest, WearFlipsAndRestoresEverythingButStayAndTooltip) {
  Control root;
  auto plain = Look::button("Go");
  auto* go = static_cast<Button*>(root.add_child(std::move(plain)));
  auto* kept = root.add<Control>();
  // The mark covers the whole subtree: the rectangle below carries no mark itself and still keeps
  // its colour.
  kept->meta["stay"] = true;
  auto* inside = kept->add<ColorRect>(Color{1, 1, 1, 0.5f});
  auto* rect = root.add<ColorRect>(Color{1, 1, 1, 0.5f});
  // wear changes the boxes of this theme in place. The style boxes and colours below are therefore
  // taken as copies, since a pointer would show the flipped values later.
  auto theme = Look::theme();
  Color text = Look::TEXT, lit = Look::LIT;
  StyleBox normal = *theme->style("Button", "normal");
  StyleBox tip = *theme->style("TooltipPanel", "panel");
  Color go_fill = go->style_overrides["normal"]->fill;

  Look::wear(true, &root);
  EXPECT_TRUE(Look::light);
  EXPECT_TRUE(close(Look::TEXT, Look::INK.with_alpha(0.96f)));
  EXPECT_EQ(Look::LIT, Color::hex(0x262422));
  EXPECT_TRUE(close(theme->style("Button", "normal")->fill, Look::INK.with_alpha(0.09f)));
  EXPECT_EQ(*theme->style("TooltipPanel", "panel"), tip);
  EXPECT_TRUE(close(rect->color, Look::INK.with_alpha(0.5f)));
  EXPECT_EQ(inside->color, Color(1, 1, 1, 0.5f));
  // The pressed and hover-pressed boxes are one box: flipped once.
  EXPECT_TRUE(close(theme->style("Button", "pressed")->fill, Look::INK.with_alpha(0.06f)));
  // A flip applied twice leads back to the start, so a repeated wear that did its work again would
  // turn the light theme dark.
  Look::wear(true, &root);  // already worn: nothing
  EXPECT_TRUE(close(theme->style("Button", "pressed")->fill, Look::INK.with_alpha(0.06f)));

  Look::wear(false, &root);
  EXPECT_EQ(Look::TEXT, text);
  EXPECT_EQ(Look::LIT, lit);
  // The comparison is exact, not within a tolerance: a round trip through the light theme must
  // leave no rounding behind.
  EXPECT_EQ(*theme->style("Button", "normal"), normal);
  EXPECT_EQ(go->style_overrides["normal"]->fill, go_fill);
  EXPECT_EQ(rect->color, Color(1, 1, 1, 0.5f));
}

TEST_F(LookTest, MainButtonTextFollowsTheTheme) {
  Control root;
  Look::wear(true, &root);
  // The main button runs against the theme: white text on a dark fill in the light theme, INK on a
  // pale fill in the dark one. Built while the light theme is worn, it must start out right and
  // still follow the change back.
  auto* b = static_cast<Button*>(root.add_child(Look::button("Play", "", "main")));
  EXPECT_EQ(b->color_overrides["font_color"], Color(1, 1, 1, 1));
  EXPECT_EQ(b->style_overrides["normal"]->fill, Color::hex(0x262422));
  Look::wear(false, &root);
  EXPECT_TRUE(close(b->color_overrides["font_color"], Look::INK));
  EXPECT_EQ(b->style_overrides["normal"]->fill, Color::hex(0xf6f2ea));
  // Without text the button gets the narrow side margin of 7.
  auto icon_only = Look::button("", "close");
  EXPECT_EQ(icon_only->style_overrides["normal"]->margin.left, 7);
  auto odd = Look::button("x", "", "fancy");  // any other kind is the plain kind
  EXPECT_EQ(odd->style_overrides["normal"]->fill, Look::FILL);
  auto bad = Look::button("x", "", "bad");
  EXPECT_EQ(bad->color_overrides["font_color"], Look::WARN);
}

TEST_F(LookTest, IconsAreRenderedAtTheDensityAndCachedByIt) {
  Insets::density = 0.8f;
  Texture small = Look::icon("close", 20);
  EXPECT_EQ(small.image->width, 20);  // never below one pixel per logical pixel
  Insets::density = 2;
  Texture big = Look::icon("close", 20);
  EXPECT_EQ(big.image->width, 40);
  EXPECT_EQ(big.size, Vec2(20, 20));
  // The cache goes by the density to about a hundredth: 1.504 shares the image of 1.5, while 1.51
  // gets its own. The image pointers are compared, not the pixels.
  Insets::density = 1.5f;
  auto a = Look::icon("close", 18).image;
  Insets::density = 1.504f;
  EXPECT_EQ(Look::icon("close", 18).image, a);
  Insets::density = 1.51f;
  EXPECT_NE(Look::icon("close", 18).image, a);
  // The cross has ink on its diagonal and none at the middle of an edge; an unknown name is
  // transparent.
  Insets::density = 1;
  Texture x = Look::icon("close", 24);
  auto alpha = [&](const Texture& t, int px, int py) {
    // Pixels are four bytes each, row by row, with alpha as the fourth.
    return t.image->pixels[(py * t.image->width + px) * 4 + 3];
  };
  EXPECT_GT(alpha(x, 12, 12), 200);
  EXPECT_EQ(alpha(x, 12, 1), 0);
  Texture heart = Look::icon("heart", 24);
  EXPECT_GT(alpha(heart, 12, 12), 250);  // filled
  Texture none = Look::icon("nothing", 24);
  for (int i = 3; i < static_cast<int>(none.image->pixels.size()); i += 4)
    ASSERT_EQ(none.image->pixels[i], 0);
}

// Adds a scene tree, because the motions only advance when tree.frame is called. The inherited
// TearDown still applies.
struct Swap : LookTest {
  SceneTree tree;
  Control* panel = nullptr;
  void SetUp() override {
    LookTest::SetUp();
    panel = tree.root()->add<Control>();
    panel->set_size({100, 50});
  }
  void run(double seconds) {
    // Steps of 10 ms, as frames would come. The 1e-9 keeps the rounding error of the repeated
    // addition from causing one frame too many: 0.2 gives 20 frames.
    for (double t = 0; t < seconds - 1e-9; t += 0.01) tree.frame(0.01);
  }
};

TEST_F(Swap, ShowFadesAndSpringsFromItsScale) {
  panel->set_visible(false);
  // The panel is visible at once but starts at opacity 0 and at the given scale. The pivot moves
  // to the middle of its 100 by 50, so it grows from its centre.
  Look::swap(panel, true, {0.9f, 0.9f});
  EXPECT_TRUE(panel->visible());
  EXPECT_EQ(panel->opacity, 0);
  EXPECT_EQ(panel->scale, Vec2(0.9f, 0.9f));
  EXPECT_EQ(panel->pivot, Vec2(50, 25));
  // The fade is over within 0.2 s, while the spring on the scale gets up to 0.4 s to settle.
  run(0.2);
  EXPECT_FLOAT_EQ(panel->opacity, 1);
  run(0.2);
  EXPECT_NEAR(panel->scale.x, 1, 1e-5);
}

TEST_F(Swap, HideEndsInvisibleOnlyAfterTheFadeAndAShowInBetweenKeepsIt) {
  Look::swap(panel, false);
  run(0.06);
  EXPECT_TRUE(panel->visible());
  float half = panel->opacity;
  EXPECT_GT(half, 0);
  EXPECT_LT(half, 1);
  Look::swap(panel, true);  // from where it is, not from 0
  // One millisecond is too short for a fade from 0 to catch up with the old opacity, so a restart
  // from 0 would be seen here.
  tree.frame(0.001);
  EXPECT_GE(panel->opacity, half);
  // Long enough for the interrupted hide to have ended. If its last step were still pending, it
  // would make the panel invisible now.
  run(0.3);
  EXPECT_TRUE(panel->visible());
  EXPECT_FLOAT_EQ(panel->opacity, 1);
  Look::swap(panel, false);
  // The panel is still visible at 0.11 s and gone at 0.14 s, so it is hidden at the end of the
  // fade and not at its start.
  run(0.11);
  EXPECT_TRUE(panel->visible());
  run(0.03);
  EXPECT_FALSE(panel->visible());
}

TEST_F(Swap, CalmKeepsTheScaleButTheBackdropStillGrows) {
  Look::calm = true;
  auto* glass = Glass::put(panel);
  panel->set_visible(false);
  Look::swap(panel, true, {0.9f, 0.9f});
  tree.frame(0.05);
  // The 0.9 start scale is ignored when calm; only the backdrop's form moves, from above 1 down to
  // 1.
  EXPECT_EQ(panel->scale, Vec2(1, 1));
  EXPECT_GT(glass->params["form"], 1.0f);
  run(0.4);
  EXPECT_FLOAT_EQ(glass->params["form"], 1.0f);
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST_F(Swap, SwitchSlidesInTheTreeAndJumpsOutOfItOrWhenCalm) {
  Switch loose(false);
  // knob runs from 0 for off to 1 for on. Without a tree no frame would ever move it, so it has to
  // jump.
  loose.click();
  EXPECT_TRUE(loose.pressed());
  EXPECT_EQ(loose.knob, 1);  // not in a tree: at once
  auto* sw = panel->add<Switch>(true);
  EXPECT_EQ(sw->knob, 1);
  EXPECT_EQ(sw->min_size(), Vec2(34, 20));
  sw->click();
  tree.frame(0.08);
  EXPECT_GT(sw->knob, 0);
  EXPECT_LT(sw->knob, 1);
  run(0.1);
  EXPECT_EQ(sw->knob, 0);
  // Calm jumps even inside the tree, with no frame run between the click and the check.
  Look::calm = true;
  sw->click();
  EXPECT_EQ(sw->knob, 1);
  // slip places the knob directly, without a click.
  sw->slip(0);
  EXPECT_EQ(sw->knob, 0);
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST_F(Swap, SwitchDrawsTrackAndKnobAndSlipEndsARunningSlide) {
  auto* layer = tree.root()->add<Layer>();
  auto* sw = layer->add<Switch>(true);
  sw->anchors = {0, 0, 0, 0};
  // The switch is 34 by 20, so in a height of 30 it starts at (30 - 20) / 2 = 5 and its middle
  // line is at 15.
  sw->offsets = {0, 0, 34, 30};  // a row taller than the switch: it centres down it
  // The layout comes first, since the pointer is matched against the laid out rectangles.
  ControlTree::layout(layer, {200, 100});
  ControlTree input(layer);
  input.route(UiEvent::motion({17, 15}));
  ASSERT_TRUE(sw->hovered());
  auto drawn = [&] {
    CanvasLayer out(0);
    sw->draw(out);
    return out;
  };
  {
    // The canvas is kept in a variable because track and knob are references into its items. The
    // track is drawn first and the knob over it.
    CanvasLayer on = drawn();
    auto& track = std::get<CanvasItem::Box>(on.items().at(0).shape);
    EXPECT_EQ(track.rect, Rect2(0, 5, 34, 20));
    EXPECT_TRUE(close(track.style.fill, Look::LIT));
    auto& knob = std::get<CanvasItem::Arc>(on.items().at(1).shape);
    EXPECT_EQ(knob.center, Vec2(24, 15));
    EXPECT_EQ(knob.radius, 7);
    EXPECT_TRUE(close(knob.color, Look::INK));
  }
  // Toggled off under the pointer: the track ends at the hover tint, the knob 14 px left.
  sw->click();
  run(0.2);
  {
    CanvasLayer off = drawn();
    EXPECT_TRUE(close(std::get<CanvasItem::Box>(off.items().at(0).shape).style.fill, Look::on(0.21f)));
    auto& knob = std::get<CanvasItem::Arc>(off.items().at(1).shape);
    // The knob travels the width minus the height, 34 - 20 = 14, from 24 to 10.
    EXPECT_EQ(knob.center, Vec2(10, 15));
    EXPECT_TRUE(close(knob.color, Color{1, 1, 1, 0.92f}));
  }
  // A page following a value set elsewhere: the knob jumps and a running slide does not pull
  // it back.
  sw->click();
  tree.frame(0.05);
  // Proves that a slide is really under way; otherwise the check after slip would show nothing.
  ASSERT_GT(sw->knob, 0);
  ASSERT_LT(sw->knob, 1);
  sw->set_pressed(false, false);
  sw->slip(0);
  // Enough time for the slide to reach 1 if it were still running.
  run(0.2);
  EXPECT_EQ(sw->knob, 0);
}

}  // namespace
}  // namespace kiv
