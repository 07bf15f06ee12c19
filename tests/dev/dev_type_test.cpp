// The developer type's text rules: fitting texts to whole characters from either end, and the
// short texts of numbers, byte counts and large counts that every panel shows.
#include "dev/dev_type.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/font.h"
#include "platform/text_layout.h"

namespace kiv {
namespace {

TEST(DevType, TextsAreFittedToWholeCharactersFromEitherEnd) {
  const float c = DevType::cw;
  struct Case {
    const char* text;
    float width;
    const char* cut;
    const char* tail;
  };
  const Case cases[] = {
      {"abcdef", 4 * c, "abc\u2026", "\u2026def"},
      {"abcdef", 6 * c, "abcdef", "abcdef"},          // an exact fit is whole
      {"abcdef", 6 * c - 0.05f, "abcdef", "abcdef"},  // within the hundredth of slack
      {"abcdef", 1 * c, "\u2026", "\u2026"},
      {"abcdef", 0.5f * c, "", "\u2026"},  // room for no character: the cut is empty
      {"", 0, "", ""},
      {"жёлтый", 4 * c, "жёл\u2026", "\u2026тый"},  // characters, not bytes
  };
  for (const Case& k : cases) {
    EXPECT_EQ(DevType::cut(k.text, k.width), k.cut) << k.text << " in " << k.width / c;
    EXPECT_EQ(DevType::tail(k.text, k.width), k.tail) << k.text << " in " << k.width / c;
  }
  EXPECT_EQ(DevType::wide("жёлтый"), 6 * c);
}

TEST(DevType, NumbersBytesAndCounts) {
  struct Case {
    double x;
    const char* text;
  };
  for (const Case k : {Case{2.0, "2"}, Case{0.125, "0.125"}, Case{1234.5678, "1234.568"}, Case{0.0004, "0"},
                       Case{-0.0004, "0"}, Case{-1.5, "-1.5"}, Case{10, "10"}})
    EXPECT_EQ(DevType::num(k.x), k.text) << k.x;
  struct Count {
    std::int64_t n;
    const char* bytes;
    const char* thousands;
  };
  for (const Count k : {Count{999, "999 B", "999"}, Count{1000, "1.0 KB", "1000"},
                        Count{9999, "10.0 KB", "9999"}, Count{10000, "10.0 KB", "10.0k"},
                        Count{1500000, "1.5 MB", "1.50M"}, Count{2500000, "2.5 MB", "2.50M"}}) {
    EXPECT_EQ(DevType::bytes(k.n), k.bytes) << k.n;
    EXPECT_EQ(DevType::thousands(k.n), k.thousands) << k.n;
  }
}

TEST(DevType, HueSaturationValueGiveEachSextantAndWrapTheHue) {
  struct Case {
    double h, s, v;
    Color want;
  } cases[] = {{0, 1, 1, {1, 0, 0}},
               {1 / 6.0, 1, 1, {1, 1, 0}},
               {1 / 3.0, 1, 1, {0, 1, 0}},
               {0.5, 1, 1, {0, 1, 1}},
               {2 / 3.0, 1, 1, {0, 0, 1}},
               {5 / 6.0, 1, 1, {1, 0, 1}},
               {1.25, 1, 1, {0.5f, 1, 0}},
               {-0.75, 1, 1, {0.5f, 1, 0}},
               {0.3, 0, 0.5, {0.5f, 0.5f, 0.5f}},
               {1 / 12.0, 0.5, 0.8, {0.8f, 0.6f, 0.4f}}};
  for (const auto& c : cases) {
    const Color got = DevType::hsv(c.h, c.s, c.v);
    EXPECT_NEAR(got.r, c.want.r, 1e-5) << c.h;
    EXPECT_NEAR(got.g, c.want.g, 1e-5) << c.h;
    EXPECT_NEAR(got.b, c.want.b, 1e-5) << c.h;
    EXPECT_EQ(got.a, 1);
  }
}

TEST(DevType, SetupMeasuresTheMonospaceFont) {
  DevType::setup(2);
  ASSERT_NE(DevType::font, nullptr);
  EXPECT_EQ(DevType::density, 2);
  // Every character is as wide as every other, and `cw` is that width.
  const float narrow = TextLayout::measure(DevType::font, "iiiiiiiiii").x;
  const float broad = TextLayout::measure(DevType::font, "MMMMMMMMMM").x;
  EXPECT_FLOAT_EQ(narrow, broad);
  EXPECT_FLOAT_EQ(DevType::cw, broad / 10);
  EXPECT_GT(DevType::cw, 6);
  EXPECT_LT(DevType::cw, 8);
  // The baseline sits so that the text is centred in its row.
  const auto& f = *DevType::font;
  EXPECT_FLOAT_EQ(DevType::up, (DevType::ROW + f.ascent() - f.descent()) / 2);
  // Later calls keep the font and measure it again; a broken density is taken as 1.
  const auto first = DevType::font;
  DevType::setup(std::nan(""));
  EXPECT_EQ(DevType::font, first);
  EXPECT_EQ(DevType::density, 1);
}

}  // namespace
}  // namespace kiv
