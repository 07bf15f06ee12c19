/*
 * Holds the batcher to plain reference code where there is some, and to required properties where
 * there is none. Sorting a generated map and ordering positions must match the plain results
 * exactly, the order of ties included. Simplified meshes are judged instead by level sizes, index
 * range, kept edge vertices and material borders. The mesh and ordering calls answer with
 * optionals, so a refusal, an empty answer and a filled one are three different outcomes.
 */
#include "native/kiv_batch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <set>

#include "scene/park_order.h"
#include "world/generated_map.h"
#include "world/map_sorter.h"

namespace kiv {
namespace {

// Exact equality with no tolerance: the two sorters must produce the same floats, so reordering
// the arithmetic in just one of them can fail the test.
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
  // The return value tells which path ran: true when the batcher did the sorting, false for the
  // plain path, which still fills its set. Without the first check a fallback would compare plain
  // with plain and prove nothing.
  ASSERT_TRUE(MapSorter::sort(*head, rows, fast, &batch));
  ASSERT_FALSE(MapSorter::sort(*head, rows, plain, nullptr));

  // The generated map reaches every kind of set: pictures, meshes, glass, glow, lattices.
  std::size_t n = 0;
  bool quads = false, meshes = false, scaled = false, glass = false, clear = false, shadowless = false;
  for (const auto& [key, list] : plain) {
    n += list.size();
    quads |= key.shape == "quad";
    meshes |= key.shape.starts_with("m");
    // The two prefixes exclude each other, since a shape starting with "*m" does not start with
    // "m". Each flag therefore needs a set of its own kind.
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

  // Must stop the test on a mismatch: the loop below checks only the first iterator against its
  // end and would run the second past its own.
  ASSERT_EQ(fast.size(), plain.size());
  for (auto a = fast.begin(), b = plain.begin(); a != fast.end(); ++a, ++b) {
    ASSERT_EQ(a->first, b->first);
    ASSERT_EQ(a->second.size(), b->second.size()) << a->first.shape << " " << a->first.finish;
    for (std::size_t k = 0; k < a->second.size(); ++k)
      ASSERT_TRUE(same(a->second[k], b->second[k])) << a->first.shape << " entry " << k;
    // The batcher's packed rows must equal the plain ones too, and an empty optional would mean it
    // declined the set.
    auto fast_rows = batch.rows(a->second, a->first.shape == "cyl", {}, {1, 1, 1});
    ASSERT_TRUE(fast_rows);
    EXPECT_EQ(*fast_rows, rows_of(a->first.shape == "cyl", b->second, {}, {1, 1, 1}));
  }
}

TEST(KivBatch, EnvironmentTurnsItOff) {
  // A null pointer is what getenv gives for an unset variable, so the batcher is on by default.
  EXPECT_TRUE(KivBatch::wanted(nullptr));
  EXPECT_TRUE(KivBatch::wanted(""));
  EXPECT_TRUE(KivBatch::wanted("1"));
  EXPECT_FALSE(KivBatch::wanted("gd"));
  EXPECT_FALSE(KivBatch::wanted("0"));
}

// A terrain chunk of 256 x 256 on a grid of (n + 1)^2 vertices, gently rolling; vertices at
// x >= 128 blend ground layer 1, the others layer 0.
struct Chunk {
  // Three floats for each vertex, three corner indices for each triangle and four material bytes
  // for each vertex.
  std::vector<float> positions;
  std::vector<std::int32_t> corners;
  std::vector<std::uint8_t> materials;
};

// Vertices run along x first, so the one at column i, row j has index j * (n + 1) + i. The default
// 32 gives a step of 8, 1089 vertices and 2048 triangles. An even n puts a column of vertices
// exactly on x = 128, which the border check relies on.
Chunk chunk(int n = 32) {
  Chunk c;
  const float step = 256.0f / float(n);
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const float x = step * float(i), z = step * float(j);
      c.positions.insert(c.positions.end(), {x, 3 * std::sin(x / 40) + 2 * std::cos(z / 55), z});
      const std::uint8_t layer = x >= 128 ? 1 : 0;
      c.materials.insert(c.materials.end(), {layer, layer, layer, 255});
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // Here b is the next vertex along x and d the next along z. Both triangles share the
      // diagonal b-d and wind the same way, facing up.
      const std::int32_t a = j * (n + 1) + i, b = a + 1, d = a + n + 1, e = d + 1;
      c.corners.insert(c.corners.end(), {a, d, b, b, d, e});
    }
  return c;
}

// Each level is whole triangles over the mesh's vertices, and coarser than the one before it.
void expect_levels(const std::vector<std::vector<std::uint32_t>>& levels, std::size_t corners,
                   std::size_t vertices) {
  // Starts at the full mesh, so even the first level has to be smaller than the original. With
  // 6144 corners a first level of 6144 fails.
  std::size_t last = corners;
  for (const auto& l : levels) {
    EXPECT_EQ(l.size() % 3, 0u);
    EXPECT_GE(l.size(), 3u);
    EXPECT_LT(l.size(), last);
    last = l.size();
    for (std::uint32_t i : l) ASSERT_LT(i, vertices);
  }
}

TEST(KivBatch, LandLevelsKeepTheChunkEdgeAndMaterialBorders) {
  const Chunk c = chunk();
  KivBatch batch;
  const std::vector<float> errors = {10, 22, 44};
  // One allowed error for each level, growing. Fewer levels than errors is accepted here, but not
  // none.
  auto levels = batch.land_lods(c.positions, c.corners, c.materials, errors);
  ASSERT_TRUE(levels);
  ASSERT_FALSE(levels->empty());
  EXPECT_LE(levels->size(), 3u);
  const std::size_t vertices = c.positions.size() / 3;
  expect_levels(*levels, c.corners.size(), vertices);
  // For the default chunk the coarsest level must stay under 1536 of the 6144 corners, that is
  // fewer than 512 triangles.
  EXPECT_LT(levels->back().size() * 4, c.corners.size());  // a rolling chunk simplifies well

  // The 128 outline vertices must survive in each level: if one chunk dropped a vertex that its
  // neighbour kept, the shared border could open into a gap. Comparing floats exactly works
  // because multiples of 8 are exact.
  std::set<std::uint32_t> edge;
  for (std::uint32_t v = 0; v < vertices; ++v) {
    const float x = c.positions[3 * v], z = c.positions[3 * v + 2];
    if (x == 0 || z == 0 || x == 256 || z == 256) edge.insert(v);
  }
  for (const auto& l : *levels) {
    std::set<std::uint32_t> used(l.begin(), l.end());
    for (std::uint32_t v : edge) ASSERT_TRUE(used.count(v)) << "edge vertex " << v << " was dropped";
    // No triangle reaches across the border between the two ground layers at x = 128.
    for (std::size_t t = 0; t < l.size(); t += 3) {
      bool left = false, right = false;
      for (std::size_t k = 0; k < 3; ++k) {
        const float x = c.positions[3 * l[t + k]];
        // A corner at exactly x = 128 sets neither flag, so triangles may touch the border from
        // either side. Corners at 120, 128, 128 pass; 120, 128, 136 fail.
        left |= x < 128;
        right |= x > 128;
      }
      ASSERT_FALSE(left && right) << "triangle " << t / 3 << " crosses the material border";
    }
  }
}

TEST(KivBatch, TwigLevelsThinLooseLeavesToTheirShares) {
  // 400 loose leaf clusters of three cards on one shared stem edge: the stem has three
  // triangles on each side, so edge collapses must stop at about half the triangles.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> at(-4, 4);
  std::vector<float> positions;
  std::vector<std::uint32_t> corners;
  for (std::uint32_t k = 0; k < 400; ++k) {
    const float x = at(rng), y = at(rng) + 6, z = at(rng);
    // Index of the cluster's lower stem vertex, with the upper one at b + 1. Each cluster adds 8
    // vertices and 6 triangles and shares nothing with the others, so the whole mesh has 3200
    // vertices and 7200 corners.
    const std::uint32_t b = std::uint32_t(positions.size() / 3);
    positions.insert(positions.end(), {x, y, z, x, y + 0.6f, z});
    for (Vec3 wing : {Vec3{0.3f, 0, 0}, Vec3{0, 0, 0.3f}, Vec3{-0.3f, 0, 0}}) {
      const std::uint32_t w = std::uint32_t(positions.size() / 3);
      positions.insert(positions.end(), {x + wing.x, y, z + wing.z, x + wing.x, y + 0.6f, z + wing.z});
      corners.insert(corners.end(), {b, w, w + 1, b, w + 1, b + 1});
    }
  }
  KivBatch batch;
  // Shares of the original corner count. The check below allows half as much again: about 6264,
  // 3456 and 1728 of 7200. The last two lie below half the mesh, so collapsing edges alone cannot
  // reach them.
  const std::vector<float> ratios = {0.58f, 0.32f, 0.16f};
  auto levels = batch.twig_lods(positions, corners, ratios);
  ASSERT_TRUE(levels);
  ASSERT_EQ(levels->size(), 3u);
  expect_levels(*levels, corners.size(), positions.size() / 3);
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_LE(double((*levels)[k].size()), 1.5 * ratios[k] * double(corners.size())) << "level " << k;
}

TEST(KivBatch, LevelsOfMalformedMeshesAreRefused) {
  // A grid of 25 vertices, so 24 is the last valid corner and 25 the first one out of range.
  const Chunk good = chunk(4);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<float> positions;
    std::vector<std::int32_t> corners;
    std::vector<std::uint8_t> materials;
  };
  std::vector<Case> cases = {
      {"corner past the last vertex", good.positions, {0, 1, 25}, good.materials},
      {"negative corner", good.positions, {0, -1, 2, 0, 1, 2}, good.materials},
      {"partial triangle", good.positions, {0, 1, 2, 3}, good.materials},
      {"partial vertex", {0, 0, 0, 1}, {0, 0, 0}, {0, 0, 0, 0}},
      {"too few material bytes", good.positions, good.corners, {0, 0, 0, 0}},
      {"position not a number",
       {0, 0, 0, nan, 0, 0, 0, 0, 1},
       {0, 1, 2, 0, 2, 1},
       std::vector<std::uint8_t>(12)},
  };
  KivBatch batch;
  // Ordinary values, so a refusal can only come from the mesh.
  const std::vector<float> errors = {10, 22, 44}, ratios = {0.58f, 0.32f, 0.16f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(batch.land_lods(c.positions, c.corners, c.materials, errors));
    // The same faults in a mesh's levels (it has no material bytes, and no negative corners).
    const bool twig_too =
        c.materials.size() >= c.positions.size() / 3 * 4 &&
        std::all_of(c.corners.begin(), c.corners.end(), [](std::int32_t i) { return i >= 0; });
    // Leaves out the short material case, whose mesh is otherwise sound, and the negative corner,
    // which would turn into 4294967295 as an unsigned index.
    if (twig_too) {
      const std::vector<std::uint32_t> twig(c.corners.begin(), c.corners.end());
      EXPECT_FALSE(batch.twig_lods(c.positions, twig, ratios));
    }
  }
  // One triangle cannot be made coarser: no levels, but an answer.
  auto one = batch.land_lods(good.positions, std::vector<std::int32_t>{0, 5, 1}, good.materials, errors);
  // An empty list inside a filled optional: the mesh was accepted, it just has no coarser form.
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->empty());
}

TEST(KivBatch, NearestGivesThePlainFarthestFirstOrder) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> at(-500, 500);
  std::vector<float> many;
  // Braces evaluate the three draws from left to right, so x, y and z take them in a fixed order.
  for (int k = 0; k < 3000; ++k) many.insert(many.end(), {at(rng), at(rng), at(rng)});
  for (int k = 0; k < 300; ++k) many.insert(many.end(), {10, 0, 0});  // a crowd at one distance
  struct Case {
    const char* what;
    std::vector<float> positions;
    Vec3 eye;
    std::vector<std::int32_t> want;  // empty: only compared with the plain order
  };
  // In the tie case the distances are 2, 2, 1, 2, so the three equal entries keep their order 0,
  // 1, 3 and the nearer 2 comes last. Not a number and infinity tie with each other as well, which
  // puts 1 before 3.
  std::vector<Case> cases = {
      {"nothing parked", {}, {}, {}},
      {"one", {1, 2, 3}, {}, {0}},
      {"farthest first", {1, 0, 0, 5, 0, 0, 3, 0, 0}, {}, {1, 2, 0}},
      {"ties keep their order", {0, 0, 2, 2, 0, 0, 0, 1, 0, 0, -2, 0}, {}, {0, 1, 3, 2}},
      {"eye elsewhere", {0, 0, 0, 9, 0, 0}, {10, 0, 0}, {0, 1}},
      {"not finite counts as farthest", {1, 0, 0, nan, 0, 0, 2, 0, 0, 0, inf, 0}, {}, {1, 3, 2, 0}},
      {"many, with a crowd", many, {20, 5, -7}, {}},
  };
  KivBatch batch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t n = c.positions.size() / 3;
    // With ids 0 to n - 1 the reordered ids are the position indices themselves, directly
    // comparable with the plain order.
    std::vector<std::int32_t> ids(n);
    std::iota(ids.begin(), ids.end(), 0);
    auto fast = batch.nearest(ids, c.positions, c.eye);
    ASSERT_TRUE(fast);
    const auto plain = ParkOrder::plain(c.positions, c.eye);
    EXPECT_EQ(*fast, plain);
    EXPECT_EQ(ParkOrder::of(c.positions, c.eye, &batch), plain);
    // An empty wanted list means no order was written by hand, except with no positions, where
    // empty is the right answer.
    if (!c.want.empty() || n == 0) {
      EXPECT_EQ(plain, c.want);
    }
  }
  // The ids come back reordered, whatever they are; counts that disagree get no answer.
  const std::vector<float> three = {1, 0, 0, 5, 0, 0, 3, 0, 0};
  // Distances 1, 5 and 3 belong to ids 70, 80 and 90.
  EXPECT_EQ(batch.nearest(std::vector<std::int32_t>{70, 80, 90}, three, {}),
            (std::vector<std::int32_t>{80, 90, 70}));
  EXPECT_FALSE(batch.nearest(std::vector<std::int32_t>{1, 2}, three, {}));
}

}  // namespace
}  // namespace kiv
