#include "platform/font.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace kiv {
namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// A Hebrew letter: DejaVu Sans draws it, Inter does not.
constexpr const char* kAlef = "\u05d0";

std::shared_ptr<Font> inter(float size = 16, float weight = 400, bool tabular = false, float optical = 14) {
  return Font::interface({size, weight, optical, tabular});
}

int ink(const GlyphBitmap& b) { return std::accumulate(b.coverage.begin(), b.coverage.end(), 0); }

TEST(Font, InterfaceFontLoadsWithSaneMetrics) {
  auto font = inter(20);
  ASSERT_TRUE(font);
  EXPECT_GT(font->ascent(), 14);
  EXPECT_GT(font->descent(), 2);
  EXPECT_NEAR(font->line_height(), 20 * 1.21, 1.5);
  // Made once per faces and style.
  EXPECT_EQ(font, inter(20));
  EXPECT_NE(font->id(), inter(21)->id());
}

TEST(Font, MissingFileGivesNoFont) {
  EXPECT_EQ(Font::open({"/nonexistent/font.ttf"}, {}), nullptr);
  EXPECT_EQ(Font::open({}, {}), nullptr);
  // A missing fallback only drops that face.
  auto font = Font::open({Font::kInterPath, "/nonexistent/font.ttf"}, {});
  ASSERT_TRUE(font);
  EXPECT_EQ(font->face_count(), 1);
}

TEST(Font, TabularFiguresShareOneAdvance) {
  auto proportional = inter(16, 400, false);
  auto tabular = inter(16, 400, true);
  std::vector<float> prop, tab;
  for (char d = '0'; d <= '9'; ++d) {
    prop.push_back(proportional->shape(std::string(1, d)).advance);
    tab.push_back(tabular->shape(std::string(1, d)).advance);
  }
  for (float a : tab) EXPECT_FLOAT_EQ(a, tab[0]);
  // Without the feature Inter's figures differ (a "1" is narrower), so the feature did something.
  EXPECT_LT(prop[1], prop[0]);
  EXPECT_FLOAT_EQ(tabular->shape("1111").advance, tabular->shape("8080").advance);
}

TEST(Font, WeightAndOpticalSizeChangeTheShapes) {
  std::string text = "Handgloves";
  float regular = inter(16, 400)->shape(text).advance;
  float bold = inter(16, 750)->shape(text).advance;
  EXPECT_GT(bold, regular * 1.03);
  // Heavier strokes carry more ink too: the outlines follow the axis, not only the advances.
  auto glyph = [](const std::shared_ptr<Font>& f) { return f->shape("H").glyphs.at(0); };
  auto light_h = inter(32, 300)->rasterize(0, glyph(inter(32, 300)).id);
  auto heavy_h = inter(32, 800)->rasterize(0, glyph(inter(32, 800)).id);
  ASSERT_TRUE(light_h && heavy_h);
  EXPECT_GT(ink(*heavy_h), ink(*light_h) * 1.4);
  // Display optical size sets tighter than text size.
  float display = inter(16, 400, false, 32)->shape(text).advance;
  EXPECT_LT(display, regular * 0.99);
}

TEST(Font, AdvancesScaleLinearlyWithSize) {
  // Text is measured at logical size and drawn at the screen's density; they must agree.
  std::string text = "The quick brown fox, 0123456789";
  float small = inter(12)->shape(text).advance;
  float large = inter(30)->shape(text).advance;
  EXPECT_NEAR(large / small, 2.5, 0.01);
}

TEST(Font, MissingGlyphFallsBackOrDrawsTheNotdefBox) {
  std::string text = std::string("a") + kAlef + "b";
  auto alone = Font::open({Font::kInterPath}, {16});
  ShapedRun plain = alone->shape(text);
  ASSERT_EQ(plain.glyphs.size(), 3u);
  EXPECT_EQ(plain.glyphs[1].id, 0u);
  EXPECT_GT(plain.glyphs[1].advance, 0);
  auto notdef = alone->rasterize(0, 0);
  ASSERT_TRUE(notdef);
  EXPECT_GT(ink(*notdef), 0);

  auto chained = Font::open({Font::kInterPath, kDejaVu}, {16});
  ASSERT_EQ(chained->face_count(), 2);
  ShapedRun run = chained->shape(text);
  ASSERT_EQ(run.glyphs.size(), 3u);
  EXPECT_EQ(run.glyphs[0].face, 0);
  EXPECT_EQ(run.glyphs[1].face, 1);
  EXPECT_NE(run.glyphs[1].id, 0u);
  EXPECT_EQ(run.glyphs[1].cluster, 1u);
  EXPECT_EQ(run.glyphs[2].face, 0);
  EXPECT_EQ(run.glyphs[2].cluster, 3u);
  auto fallback_ink = chained->rasterize(1, run.glyphs[1].id);
  ASSERT_TRUE(fallback_ink);
  EXPECT_GT(ink(*fallback_ink), 0);

  // A character neither face has is the first face's notdef box.
  ShapedRun neither = chained->shape("\U0001F9FF");
  ASSERT_EQ(neither.glyphs.size(), 1u);
  EXPECT_EQ(neither.glyphs[0].id, 0u);
  EXPECT_EQ(neither.glyphs[0].face, 0);
  EXPECT_FLOAT_EQ(neither.glyphs[0].advance, plain.glyphs[1].advance);
}

TEST(Font, ConfiguredFallbacksReachInterfaceFonts) {
  Font::set_fallback_faces({kDejaVu});
  auto font = inter(15);
  Font::set_fallback_faces({});
  ASSERT_EQ(font->face_count(), 2);
  EXPECT_NE(font->shape(kAlef).glyphs.at(0).id, 0u);
  EXPECT_EQ(inter(15)->face_count(), 1);
}

TEST(Font, InvalidUtf8NeverBreaksShaping) {
  const std::vector<std::string> cases = {
      "\xff\xfe",              // never valid
      "ab\xe2\x82",            // truncated sequence at the end
      "\xc0\xaf",              // overlong
      "\xed\xa0\x80",          // surrogate
      "\xf4\x90\x80\x80",      // past U+10FFFF
      std::string("a\0b", 3),  // embedded NUL
      "\x80\x80\x80 x \xbf",   // stray continuation bytes
  };
  Font::set_fallback_faces({kDejaVu});
  auto chained = inter(14);
  Font::set_fallback_faces({});
  for (const auto& font : {inter(14), chained}) {
    for (const std::string& text : cases) {
      SCOPED_TRACE(testing::PrintToString(text));
      ShapedRun run = font->shape(text);
      EXPECT_FALSE(run.glyphs.empty());
      for (const ShapedGlyph& g : run.glyphs) {
        EXPECT_LT(g.cluster, text.size());
        EXPECT_TRUE(font->rasterize(g.face, g.id).has_value());
      }
    }
  }
}

TEST(Font, RasterisesPlainAndOutlinedGlyphs) {
  auto font = inter(24);
  uint32_t h = font->shape("H").glyphs.at(0).id;
  auto plain = font->rasterize(0, h);
  auto outlined = font->rasterize(0, h, 2);
  ASSERT_TRUE(plain && outlined);
  EXPECT_GT(plain->width, 8);
  EXPECT_GT(plain->height, 14);
  EXPECT_EQ(plain->coverage.size(), size_t(plain->width) * plain->height);
  // "H" stands on the baseline, left of the pen's advance.
  EXPECT_NEAR(plain->top, plain->height, 1);
  // The stroke grows the glyph by its width on every side.
  EXPECT_NEAR(outlined->width, plain->width + 4, 1);
  EXPECT_NEAR(outlined->height, plain->height + 4, 1);
  EXPECT_NEAR(outlined->left, plain->left - 2, 1);
  EXPECT_GT(ink(*outlined), ink(*plain));

  auto space = font->rasterize(0, font->shape(" ").glyphs.at(0).id);
  ASSERT_TRUE(space);
  EXPECT_EQ(space->width, 0);
  EXPECT_TRUE(space->coverage.empty());

  EXPECT_FALSE(font->rasterize(1, h));
  EXPECT_FALSE(font->rasterize(-1, h));
  EXPECT_FALSE(font->rasterize(0, 0xffffff));
}

}  // namespace
}  // namespace kiv
