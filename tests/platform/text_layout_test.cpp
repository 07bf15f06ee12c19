/*
 * Lays out text with a real font and checks the lines that come back. TextLayout::make takes a
 * font, a text and options, and each line it returns holds a byte range of the text, a run of
 * shaped glyphs, a width and a position. The tests hold these against what the font gives when it
 * shapes the same words alone, so they need no fixed pixel numbers for the glyphs. Where options
 * are written in braces, the order is width, wrap, line limit and ellipsis.
 */
#include "platform/text_layout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kiv {
namespace {

using Options = TextLayout::Options;

// The flag asks for digits of equal width.
std::shared_ptr<Font> body(bool tabular = false) { return Font::interface({14, 450, 14, tabular}); }

// The text a line shows, from its byte range.
std::string text_of(std::string_view text, const TextLayout::Line& line) {
  // The end is exclusive, and the range keeps the space at which a wrapped line broke.
  return std::string(text.substr(line.begin, line.end - line.begin));
}

// Compares glyph ids, because the ellipsis is not part of the text and so cannot be found through
// the line's byte range.
bool ends_in_ellipsis(const TextLayout::Line& line, const Font& font) {
  ShapedRun dots = font.shape("\u2026");
  return !line.run.glyphs.empty() && line.run.glyphs.back().id == dots.glyphs.at(0).id;
}

TEST(TextLayout, EmptyTextIsOneEmptyLine) {
  auto font = body();
  TextLayout layout = TextLayout::make(font, "");
  // An empty text still has a line, so its box keeps the height of one.
  ASSERT_EQ(layout.lines().size(), 1u);
  EXPECT_EQ(layout.size().x, 0);
  EXPECT_FLOAT_EQ(layout.size().y, font->line_height());
  EXPECT_FALSE(layout.truncated());
  // So is an empty text in a box that wraps and cuts.
  TextLayout boxed = TextLayout::make(font, "", Options{100, true, 2, true});
  ASSERT_EQ(boxed.lines().size(), 1u);
  EXPECT_FALSE(boxed.lines()[0].cut);
  // Without a font there are no lines at all, unlike an empty text.
  EXPECT_EQ(TextLayout::make(nullptr, "text").lines().size(), 0u);
}

TEST(TextLayout, WidthsGrowWithText) {
  auto font = body();
  float last = 0;
  // Each string extends the one before and ends in a visible character, since trailing spaces
  // would add no width.
  for (std::string text : {"i", "il", "ilW", "ilW m", "ilW mm", "ilW mm ..."}) {
    float w = TextLayout::measure(font, text).x;
    EXPECT_GT(w, last) << text;
    last = w;
  }
  // Trailing spaces do not widen a line's measured ink box.
  EXPECT_FLOAT_EQ(TextLayout::measure(font, "ab  ").x, TextLayout::measure(font, "ab").x);
}

TEST(TextLayout, TabularFiguresMeasureAlike) {
  auto tabular = body(true);
  float ones = TextLayout::measure(tabular, "11:11").x;
  EXPECT_FLOAT_EQ(ones, TextLayout::measure(tabular, "00:00").x);
  EXPECT_FLOAT_EQ(ones, TextLayout::measure(tabular, "98:76").x);
  // In the default font a 1 is narrower than a 0, so the equal widths above come from the tabular
  // flag.
  EXPECT_LT(TextLayout::measure(body(), "11:11").x, TextLayout::measure(body(), "00:00").x);
}

TEST(TextLayout, NewlinesStartLines) {
  auto font = body();
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A newline at the end opens one more, empty line, so two newlines alone make three lines.
  const std::vector<Case> cases = {
      {"one\ntwo", {"one", "two"}},
      {"one\r\ntwo", {"one", "two"}},
      {"one\n", {"one", ""}},
      {"\n\n", {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    Options spaced;
    spaced.line_spacing = 3;
    TextLayout layout = TextLayout::make(font, c.text, spaced);
    ASSERT_EQ(layout.lines().size(), c.lines.size());
    for (size_t i = 0; i < c.lines.size(); ++i) {
      std::string shown = text_of(c.text, layout.lines()[i]);
      // The carriage return may remain in the line's byte range; the test looks only at what comes
      // before it.
      if (!shown.empty() && shown.back() == '\r') shown.pop_back();
      EXPECT_EQ(shown, c.lines[i]);
      // Line i sits i steps of line height plus spacing below the first baseline.
      EXPECT_FLOAT_EQ(layout.lines()[i].baseline, font->ascent() + i * (font->line_height() + 3));
    }
    // Spacing counts between lines only: three lines take three line heights and 2 × 3 of spacing.
    EXPECT_FLOAT_EQ(layout.size().y, c.lines.size() * font->line_height() + (c.lines.size() - 1) * 3);
  }
}

TEST(TextLayout, WrapsAtSpacesWithinTheWidth) {
  auto font = body();
  std::string text = "The quick brown fox jumps over the lazy dog and keeps running far away";
  float width = 120;
  TextLayout layout = TextLayout::make(font, text, Options{width, true});
  ASSERT_GT(layout.lines().size(), 2u);
  std::string joined;
  for (const TextLayout::Line& line : layout.lines()) {
    EXPECT_LE(line.width, width);
    // Greedy: a line breaks only when the next word would not fit.
    if (line.end < text.size()) {
      // The line's range includes its trailing space, so the next word begins exactly at line.end.
      // For the last word find gives npos, and substr stops at the end of the text.
      std::string next = text.substr(line.end, text.find(' ', line.end) - line.end);
      // The width leaves out the trailing space, so a space is put back before the next word to
      // measure what the longer line would have needed.
      EXPECT_GT(line.width + font->shape(" " + next).advance, width) << next;
    }
    std::string shown = text_of(text, line);
    // Breaks fall between words: a line starts with a letter and ends with a space or the text.
    EXPECT_NE(shown.front(), ' ');
    EXPECT_TRUE(shown.back() == ' ' || line.end == text.size()) << shown;
    joined += shown;
    // The line's glyphs measure what the same words measure alone.
    std::string words = shown.substr(0, shown.find_last_not_of(' ') + 1);
    EXPECT_NEAR(line.width, font->shape(words).advance, 0.5);
  }
  // The ranges joined give the text back, so no byte is lost or repeated at a break.
  EXPECT_EQ(joined, text);
  EXPECT_LE(layout.size().x, width);
  EXPECT_FLOAT_EQ(layout.size().y, layout.lines().size() * font->line_height());
  EXPECT_FALSE(layout.truncated());
  // Without wrap the width does not break lines.
  EXPECT_EQ(TextLayout::make(font, text, Options{width, false}).lines().size(), 1u);
}

TEST(TextLayout, WordsLongerThanTheWidthBreakInside) {
  auto font = body();
  std::string text = "Supercalifragilisticexpialidocious";
  // The first width holds several letters, the second not even one.
  for (float width : {60.0f, 1.0f}) {
    SCOPED_TRACE(width);
    TextLayout layout = TextLayout::make(font, text, Options{width, true});
    ASSERT_GT(layout.lines().size(), 1u);
    std::string joined;
    for (const TextLayout::Line& line : layout.lines()) {
      EXPECT_FALSE(line.run.glyphs.empty());
      // A line too narrow for one letter still holds one, so layout always makes progress.
      EXPECT_TRUE(line.width <= width || line.run.glyphs.size() == 1);
      joined += text_of(text, line);
    }
    EXPECT_EQ(joined, text);
  }
  // At width 1 each letter gets its own line. The word is plain ASCII, so its bytes and letters
  // are equal in number.
  EXPECT_EQ(TextLayout::make(font, text, Options{1, true}).lines().size(), text.size());
}

TEST(TextLayout, EllipsisCutsWhatDoesNotFit) {
  auto font = body();
  std::string text = "A rather long player name that does not fit";
  float width = 100;
  // A line limit of 0 does not mean no lines: one comes back.
  Options cut{width, false, 0, true};
  TextLayout layout = TextLayout::make(font, text, cut);
  ASSERT_EQ(layout.lines().size(), 1u);
  const TextLayout::Line& line = layout.lines()[0];
  EXPECT_TRUE(line.cut);
  EXPECT_TRUE(layout.truncated());
  EXPECT_TRUE(ends_in_ellipsis(line, *font));
  EXPECT_LE(line.width, width);
  EXPECT_GT(line.width, width - 20);  // cut at the last character that fits, not earlier
  // The width covers the ellipsis too, since it equals the advance of the whole run.
  EXPECT_FLOAT_EQ(line.width, line.run.advance);
  // No space before the ellipsis: "…" follows ink directly.
  ASSERT_GE(line.run.glyphs.size(), 2u);
  EXPECT_NE(line.run.glyphs[line.run.glyphs.size() - 2].id, font->shape(" ").glyphs.at(0).id);

  // Text that fits is left alone.
  TextLayout fits = TextLayout::make(font, "Short", cut);
  EXPECT_FALSE(fits.lines()[0].cut);
  EXPECT_FALSE(fits.truncated());
  EXPECT_FLOAT_EQ(fits.size().x, font->shape("Short").advance);

  // A width smaller than the ellipsis keeps only the ellipsis.
  TextLayout tiny = TextLayout::make(font, text, Options{2, false, 0, true});
  // The ellipsis stays even though it is wider than the 2 allowed, so a cut is never shown as
  // nothing.
  ASSERT_EQ(tiny.lines()[0].run.glyphs.size(), 1u);
  EXPECT_TRUE(ends_in_ellipsis(tiny.lines()[0], *font));
}

TEST(TextLayout, MaxLinesDropsTheRestAndMarksTheCut) {
  auto font = body();
  std::string text = "one two three four five six seven eight nine ten eleven twelve";
  TextLayout all = TextLayout::make(font, text, Options{80, true});
  // Makes sure that the limit of two lines below really has something to drop.
  ASSERT_GT(all.lines().size(), 3u);

  TextLayout two = TextLayout::make(font, text, Options{80, true, 2, true});
  ASSERT_EQ(two.lines().size(), 2u);
  EXPECT_TRUE(two.truncated());
  // Only the last line kept carries the mark; the first one broke normally.
  EXPECT_FALSE(two.lines()[0].cut);
  EXPECT_TRUE(two.lines()[1].cut);
  EXPECT_TRUE(ends_in_ellipsis(two.lines()[1], *font));
  EXPECT_LE(two.lines()[1].width, 80);
  EXPECT_FLOAT_EQ(two.size().y, 2 * font->line_height());

  TextLayout plain = TextLayout::make(font, text, Options{80, true, 2, false});
  ASSERT_EQ(plain.lines().size(), 2u);
  // truncated() reports dropped text even without an ellipsis, while a line's cut stays false when
  // no ellipsis was asked for.
  EXPECT_TRUE(plain.truncated());
  EXPECT_FALSE(plain.lines()[1].cut);

  // Exactly as many lines as allowed drops nothing.
  TextLayout exact = TextLayout::make(font, "a\nb", Options{80, true, 2, true});
  EXPECT_FALSE(exact.truncated());
  EXPECT_FALSE(exact.lines()[1].cut);
  // "b" fits the width with ease, yet its line is marked because "c" after it was dropped.
  TextLayout over = TextLayout::make(font, "a\nb\nc", Options{80, true, 2, true});
  EXPECT_TRUE(over.truncated());
  EXPECT_TRUE(over.lines()[1].cut);
}

TEST(TextLayout, AlignsLinesAcrossTheWidth) {
  auto font = body();
  Options opt{200, true};
  opt.align = TextLayout::Align::center;
  TextLayout centered = TextLayout::make(font, "short\na much longer line", opt);
  opt.align = TextLayout::Align::right;
  TextLayout right = TextLayout::make(font, "short\na much longer line", opt);
  for (size_t i = 0; i < 2; ++i) {
    const auto& c = centered.lines()[i];
    // The middle of each line falls at half the width, 200 / 2 = 100, whatever the line's own
    // length.
    EXPECT_NEAR(c.x + c.width / 2, 100, 0.01);
    const auto& r = right.lines()[i];
    EXPECT_NEAR(r.x + r.width, 200, 0.01);
  }
  // The size reaches to the right edge of the lines, so it includes the offset that alignment adds
  // before them.
  EXPECT_FLOAT_EQ(right.size().x, 200);
  // Without an alignment set, lines start at 0.
  EXPECT_EQ(TextLayout::make(font, "short", Options{200, true}).lines()[0].x, 0);
}

TEST(TextLayout, VeryLongTextLaysOutInTime) {
  auto font = body();
  std::string text;
  while (text.size() < 200000) text += "lorem ipsum dolor sit amet, consectetur ";
  auto start = std::chrono::steady_clock::now();
  TextLayout layout = TextLayout::make(font, text, Options{300, true});
  auto took = std::chrono::steady_clock::now() - start;
  // A generous limit in real time: it is there to catch work that grows with the square of the
  // length, not to measure speed.
  EXPECT_LT(took,
            std::chrono::seconds(10));  // linear, not quadratic, in the text (sanitised builds are slow)
  // With this many lines, going through the whole text again for each would cost over 1000 passes
  // of 200000 bytes.
  ASSERT_GT(layout.lines().size(), 1000u);
  // Asserts rather than expects, so a fault gives one message and not thousands.
  for (const auto& line : layout.lines()) ASSERT_LE(line.width, 300);
  // The last line reaches the end, so the speed was not gained by dropping text.
  EXPECT_EQ(layout.lines().back().end, text.size());
  // And a single unbroken line of it, cut to a width.
  TextLayout cut = TextLayout::make(font, text, Options{300, false, 0, true});
  ASSERT_EQ(cut.lines().size(), 1u);
  EXPECT_LE(cut.size().x, 300);
}

TEST(TextLayout, InvalidUtf8NeverBreaksLayout) {
  auto font = body();
  // The second case states its length of 6 because it begins with a zero byte and would otherwise
  // be empty. The last is a long run of bytes that can only continue a character, with none to
  // start it.
  const std::vector<std::string> cases = {
      "\xff\xfe\xfd\xfc words \xc0\xaf and more \xed\xa0\x80 bytes",
      std::string("\0\0\n\0 x", 6),
      "\xe2\x82\n\xe2\x82 \xe2",
      std::string(300, '\x80'),
  };
  for (const std::string& text : cases) {
    // From no limits at all to a width of 1 with an ellipsis, so the bad bytes pass through the
    // plain, wrapping and cutting paths.
    for (const Options& opt :
         {Options{}, Options{30, true}, Options{30, true, 2, true}, Options{1, true, 0, true}}) {
      TextLayout layout = TextLayout::make(font, text, opt);
      // Even a text without one valid character must give at least one line.
      ASSERT_FALSE(layout.lines().empty());
      for (const auto& line : layout.lines()) {
        EXPECT_LE(line.begin, line.end);
        EXPECT_LE(line.end, text.size());
        // A glyph's cluster is an offset in bytes; it must stay within the text, or a caller that
        // maps glyphs back to bytes would read past the end.
        for (const ShapedGlyph& g : line.run.glyphs) EXPECT_LE(g.cluster, text.size());
      }
    }
  }
}

}  // namespace
}  // namespace kiv
