#include "platform/glyph_atlas.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kiv {
namespace {

// A bitmap whose every pixel names its glyph, so a misplaced copy shows.
GlyphBitmap filled(int w, int h, uint8_t value) {
  return GlyphBitmap{w, h, 1, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, value)};
}

GlyphAtlas::Key key(uint32_t glyph, uint16_t outline = 0) { return {7, glyph, 0, outline}; }

bool overlap(const GlyphAtlas::Entry& a, const GlyphAtlas::Entry& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

TEST(GlyphAtlas, PacksGlyphsApartAndKeepsTheirPixels) {
  GlyphAtlas atlas(128, 64, 512);
  std::mt19937 rng(3);
  std::vector<GlyphAtlas::Entry> placed;
  for (uint32_t i = 1; i <= 120; ++i) {
    int w = 3 + rng() % 14, h = 5 + rng() % 18;
    const GlyphAtlas::Entry* e = atlas.add(key(i), filled(w, h, static_cast<uint8_t>(i)));
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(e->width, w);
    EXPECT_EQ(e->height, h);
    EXPECT_GE(e->x, 1);
    EXPECT_GE(e->y, 1);
    placed.push_back(*e);
  }
  EXPECT_GT(atlas.height(), 64);  // it had to grow
  EXPECT_LE(atlas.height(), 512);
  for (size_t i = 0; i < placed.size(); ++i) {
    const auto& e = placed[i];
    EXPECT_LE(e.x + e.width, atlas.width());
    EXPECT_LE(e.y + e.height, atlas.height());
    for (size_t j = 0; j < i; ++j) ASSERT_FALSE(overlap(e, placed[j])) << i << " " << j;
    // Growing kept every glyph where it was, pixels and all.
    for (int y = 0; y < e.height; ++y)
      for (int x = 0; x < e.width; ++x)
        ASSERT_EQ(atlas.pixels()[static_cast<size_t>(e.y + y) * atlas.width() + e.x + x], i + 1);
    const GlyphAtlas::Entry* found = atlas.find(key(static_cast<uint32_t>(i + 1)));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->x, e.x);
    EXPECT_EQ(found->y, e.y);
  }
  // Keys differ by outline: the stroked glyph is another entry.
  EXPECT_EQ(atlas.find(key(1, 128)), nullptr);
  EXPECT_EQ(atlas.glyph_count(), 120u);
}

TEST(GlyphAtlas, FullAtlasAnswersNothingUntilCleared) {
  GlyphAtlas atlas(64, 32, 64);
  int added = 0;
  while (atlas.add(key(added + 1), filled(30, 30, 9)) != nullptr) ++added;
  EXPECT_EQ(added, 4);  // 2 × 2 of 32-pixel cells, padding included
  EXPECT_EQ(atlas.height(), 64);
  EXPECT_EQ(atlas.find(key(added + 1)), nullptr);
  // Too wide for the atlas at all: clearing would not help.
  EXPECT_EQ(atlas.add(key(99), filled(80, 4, 1)), nullptr);
  EXPECT_FALSE(atlas.could_hold(80, 4));
  EXPECT_TRUE(atlas.could_hold(30, 30));

  atlas.clear();
  EXPECT_EQ(atlas.glyph_count(), 0u);
  EXPECT_EQ(atlas.find(key(1)), nullptr);
  EXPECT_NE(atlas.add(key(1), filled(30, 30, 9)), nullptr);
}

TEST(GlyphAtlas, InklessGlyphsTakeNoRoom) {
  GlyphAtlas atlas(64, 32, 32);
  const GlyphAtlas::Entry* space = atlas.add(key(1), GlyphBitmap{0, 0, 0, 0, {}});
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(space->width, 0);
  // Pixels that disagree with the size are not copied.
  const GlyphAtlas::Entry* broken = atlas.add(key(2), GlyphBitmap{10, 10, 0, 0, std::vector<uint8_t>(5, 1)});
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->width, 0);
  atlas.mark_clean();
  for (uint32_t i = 3; i < 200; ++i) ASSERT_NE(atlas.add(key(i), GlyphBitmap{}), nullptr);
  EXPECT_FALSE(atlas.dirty_rows().has_value());
}

TEST(GlyphAtlas, TracksDirtyRowsAndGrowth) {
  GlyphAtlas atlas(64, 32, 128);
  EXPECT_TRUE(atlas.resized());  // nothing uploaded yet
  atlas.mark_clean();
  EXPECT_FALSE(atlas.dirty_rows());
  EXPECT_FALSE(atlas.resized());

  const GlyphAtlas::Entry* e = atlas.add(key(1), filled(10, 6, 1));
  auto rows = atlas.dirty_rows();
  ASSERT_TRUE(rows);
  EXPECT_LE(rows->first, e->y);
  EXPECT_GE(rows->second, e->y + e->height);
  EXPECT_FALSE(atlas.resized());
  atlas.mark_clean();

  atlas.add(key(2), filled(60, 40, 1));  // taller than the rest of the atlas: it grows
  EXPECT_TRUE(atlas.resized());
  EXPECT_EQ(atlas.height(), 64);
  EXPECT_EQ(atlas.pixels().size(), 64u * 64u);
}

}  // namespace
}  // namespace kiv
