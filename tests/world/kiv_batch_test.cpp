#include "native/kiv_batch.h"

#include <gtest/gtest.h>

#include "world/generated_map.h"
#include "world/map_sorter.h"

namespace kiv {
namespace {

bool same(const Instance& a, const Instance& b) {
  for (int r = 0; r < 3; ++r)
    if (!(a.transform.basis.rows[r] == b.transform.basis.rows[r])) return false;
  return a.transform.origin == b.transform.origin && a.size == b.size && a.colour == b.colour &&
         a.code == b.code && a.own == b.own && a.start == b.start && a.row == b.row;
}

TEST(KivBatch, GivesTheSetsOfThePlainSorter) {
  auto map = testing::generate_map(20000);
  std::string error;
  auto head = MapHead::read(map.head, map.bin.size(), &error);
  ASSERT_TRUE(head) << error;
  MapRows rows = MapRows::read(*head, map.bin);
  ASSERT_EQ(rows.count(), 20000);  // enough rows for the batcher to sort in several chunks

  KivBatch batch;
  BatchSet fast, plain;
  ASSERT_TRUE(MapSorter::sort(*head, rows, fast, &batch));
  ASSERT_FALSE(MapSorter::sort(*head, rows, plain, nullptr));

  // The generated map reaches every kind of set: pictures, meshes, glass, glow, lattices.
  std::size_t n = 0;
  bool quads = false, meshes = false, scaled = false, glass = false, clear = false, shadowless = false;
  for (const auto& [key, list] : plain) {
    n += list.size();
    quads |= key.shape == "quad";
    meshes |= key.shape.starts_with("m");
    scaled |= key.shape.starts_with("*m");
    glass |= key.finish == "Glass";
    clear |= key.finish == "Clear";
    shadowless |= key.shadowless;
  }
  EXPECT_GT(n, 20000u);
  EXPECT_TRUE(quads);
  EXPECT_TRUE(meshes);
  EXPECT_TRUE(scaled);
  EXPECT_TRUE(glass);
  EXPECT_TRUE(clear);
  EXPECT_TRUE(shadowless);

  ASSERT_EQ(fast.size(), plain.size());
  for (auto a = fast.begin(), b = plain.begin(); a != fast.end(); ++a, ++b) {
    ASSERT_EQ(a->first, b->first);
    ASSERT_EQ(a->second.size(), b->second.size()) << a->first.shape << " " << a->first.finish;
    for (std::size_t k = 0; k < a->second.size(); ++k)
      ASSERT_TRUE(same(a->second[k], b->second[k])) << a->first.shape << " entry " << k;
    auto fast_rows = batch.rows(a->second, a->first.shape == "cyl", {}, {1, 1, 1});
    ASSERT_TRUE(fast_rows);
    EXPECT_EQ(*fast_rows, rows_of(a->first.shape == "cyl", b->second, {}, {1, 1, 1}));
  }
}

TEST(KivBatch, EnvironmentTurnsItOff) {
  EXPECT_TRUE(KivBatch::wanted(nullptr));
  EXPECT_TRUE(KivBatch::wanted(""));
  EXPECT_TRUE(KivBatch::wanted("1"));
  EXPECT_FALSE(KivBatch::wanted("gd"));
  EXPECT_FALSE(KivBatch::wanted("0"));
}

}  // namespace
}  // namespace kiv
