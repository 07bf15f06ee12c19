// The mesh decoder: the file's layout, repairs of broken vertices, winding, normals, levels of
// detail, and refusals of malformed bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "asset_mesh.h"
#include "assets.h"
#include "mesh_decoder.h"
#include "native/kiv_batch.h"
#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "store_fixture.h"

namespace kiv {
namespace {

// One vertex exactly as the file stores it: eight floats, 32 bytes without padding, so mesh_file
// can copy the struct whole. Adding or reordering a member changes the format that every test here
// writes. A normal left at its default of zero counts as missing.
struct Vertex {
  float p[3];
  float n[3] = {0, 0, 0};
  float uv[2] = {0, 0};
};

template <class T>
void put(std::string& out, T v) {
  // The bytes go out in the host's own order.
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Writes the vertex count, the index count, the vertices and then the indices. Nothing is checked,
// so the tests can pass bad data; the indices are signed so that -1 can be written.
std::string mesh_file(const std::vector<Vertex>& vertices, const std::vector<std::int32_t>& indices) {
  std::string out;
  put<std::uint32_t>(out, static_cast<std::uint32_t>(vertices.size()));
  put<std::uint32_t>(out, static_cast<std::uint32_t>(indices.size()));
  for (const Vertex& v : vertices) out.append(reinterpret_cast<const char*>(&v), sizeof v);
  for (std::int32_t i : indices) put(out, i);
  return out;
}

// A grid of n × n squares in the xz plane, with an upward normal unless told otherwise.
std::string grid(int n, float height = 1.0f, bool normals = true) {
  std::vector<Vertex> v;
  std::vector<std::int32_t> idx;
  for (int z = 0; z <= n; ++z)
    for (int x = 0; x <= n; ++x) {
      const float fx = static_cast<float>(x) / n, fz = static_cast<float>(z) / n;
      Vertex vert{{fx, height * std::sin(fx * 3.1f) * std::cos(fz * 2.3f), fz}};
      if (normals) vert.n[1] = 1;
      v.push_back(vert);
    }
  for (int z = 0; z < n; ++z)
    for (int x = 0; x < n; ++x) {
      // A row holds n + 1 vertices. With n = 10, the square at x = 0, z = 1 has a = 11, b = 12, c
      // = 22 and d = 23. Both triangles wind so that their faces point to +y, in agreement with
      // the upward normals.
      const int a = z * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
      idx.insert(idx.end(), {a, c, b, b, c, d});
    }
  return mesh_file(v, idx);
}

// Counts the warnings logged during a test, so that a test can tell a silent refusal from a
// reported one.
class MeshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook captures this fixture, so TearDown has to remove it before the fixture is
    // destroyed.
    hook = log::add_hook([this](log::Level level, std::string_view) {
      if (level == log::Level::warning) ++warnings;
    });
    log::set_quiet(true);
  }
  void TearDown() override {
    log::remove_hook(hook);
    log::set_quiet(false);
  }
  int hook = 0;
  int warnings = 0;
};

// Counter-clockwise seen from +z, so the normal computed from the face equals the stored one.
const std::vector<Vertex> kTriangle = {
    {{0, 0, 0}, {0, 0, 1}, {0, 0}}, {{1, 0, 0}, {0, 0, 1}, {1, 0}}, {{0, 1, 0}, {0, 0, 1}, {0, 1}}};

TEST_F(MeshTest, OneTriangleDecodesWithItsWindingReversed) {
  const std::string file = mesh_file(kTriangle, {0, 1, 2});
  // 8 bytes of counts, 3 × 32 of vertices and 3 × 4 of indices make 116.
  ASSERT_EQ(file.size(), 116u);
  auto m = MeshDecoder::decode(file);
  ASSERT_TRUE(m);
  // The first corner of the triangle stays and the other two change places.
  EXPECT_EQ(m->indices, (std::vector<std::uint32_t>{0, 2, 1}));
  ASSERT_EQ(m->positions.size(), 3u);
  EXPECT_EQ(m->positions[1], (Vec3{1, 0, 0}));
  EXPECT_EQ(m->uvs[2], (Float2{0, 1}));
  EXPECT_EQ(m->normals[0], (Vec3{0, 0, 1}));
  EXPECT_TRUE(m->lods.empty());
  // Trailing bytes are ignored.
  EXPECT_TRUE(MeshDecoder::decode(file + "tail"));
  EXPECT_EQ(warnings, 0);
}

TEST_F(MeshTest, MalformedBytesAnswerNothingWithAWarning) {
  const std::string good = mesh_file(kTriangle, {0, 1, 2});
  std::string huge;  // counts whose byte sizes overflow 32 bits
  // Read as signed 32-bit numbers these counts are -1 and -3, and their sizes would be -32 and -12
  // bytes, which a careless length check lets through.
  put<std::uint32_t>(huge, 0xffffffffu);
  put<std::uint32_t>(huge, 0xfffffffdu);
  huge += std::string(64, '\0');
  // The length agrees with the counts here; only the two indices fail to make a triangle.
  std::string not_whole = mesh_file(kTriangle, {0, 1});
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"shorter than the counts", good.substr(0, 7)},
      {"one byte short (107 of 116)", good.substr(0, 107)},
      {"indices cut", good.substr(0, 115)},
      {"counts overflow 32 bits", huge},
      {"index past the vertices", mesh_file(kTriangle, {0, 1, 3})},
      {"negative index", mesh_file(kTriangle, {0, -1, 2})},
      {"index count not whole triangles", not_whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = warnings;
    EXPECT_FALSE(MeshDecoder::decode(c.bytes));
    // Exactly one warning for each refusal: neither silence nor a second message passes.
    EXPECT_EQ(warnings, before + 1);
  }
}

TEST_F(MeshTest, BrokenAndUnusedVerticesCannotWidenTheBounds) {
  std::vector<Vertex> v = kTriangle;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  v.push_back({{nan, 0, 0}, {1, 0, 0}, {5, 5}});         // broken, but named by an index
  v.push_back({{1000, 1000, 1000}, {0, 0, 1}, {0, 0}});  // named by none
  // The second triangle names vertex 3, so that vertex must stay in the mesh with usable values;
  // vertex 4 is in no triangle, but keeps its slot so that the numbering holds.
  auto m = MeshDecoder::decode(mesh_file(v, {0, 1, 2, 0, 3, 1}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->positions[3], (Vec3{0, 0, 0}));
  EXPECT_EQ(m->normals[3], (Vec3{0, 1, 0}));
  EXPECT_EQ(m->uvs[3], (Float2{0, 0}));
  EXPECT_EQ(m->positions[4], (Vec3{0, 0, 0}));
  // The real corners lie at most 1 from the origin, while vertex 4 began more than 1700 away. A
  // NaN length fails this comparison too.
  for (const Vec3& p : m->positions) EXPECT_LE(p.length(), 1.5f);
}

TEST_F(MeshTest, NormalsComeFromTheFacesOnlyWhenMostAreMissing) {
  std::vector<Vertex> zero = kTriangle;
  // Only z was set in these normals, so clearing it leaves all three vertices without one.
  for (Vertex& v : zero) v.n[2] = 0;
  auto m = MeshDecoder::decode(mesh_file(zero, {0, 1, 2}));
  ASSERT_TRUE(m);
  // (b − a) × (c − a) in the file's order: +z.
  for (const Vec3& n : m->normals) {
    // The decoded indices are reversed and would give -z, so the normals must be worked out from
    // the order in the file.
    EXPECT_NEAR(n.z, 1.0f, 1e-6f);
    EXPECT_NEAR(n.length(), 1.0f, 1e-6f);
  }
  // Exactly half zero: the file's normals stay.
  std::vector<Vertex> half = kTriangle;
  // Vertices 0 and 3 now lack a normal: two of four, which is not more than half. Even the zero
  // normal of vertex 0 is then kept as it is.
  half.push_back({{1, 1, 0}, {0, 0, 0}, {1, 1}});
  half[0].n[2] = 0;
  auto k = MeshDecoder::decode(mesh_file(half, {0, 1, 2, 1, 3, 2}));
  ASSERT_TRUE(k);
  EXPECT_EQ(k->normals[0], (Vec3{0, 0, 0}));
  EXPECT_EQ(k->normals[1], (Vec3{0, 0, 1}));
}

TEST_F(MeshTest, LevelsOfDetailOnlyForMeshesThatNeedThem) {
  // 10 × 10 squares: 600 indices; 32 × 32: 6144.
  const std::string small = grid(10), detailed = grid(32), forest_small = grid(14);  // 1176
  EXPECT_TRUE(MeshDecoder::decode(small)->lods.empty());
  EXPECT_TRUE(MeshDecoder::decode(forest_small, true, 5.0)->lods.empty());

  for (bool forest : {false, true}) {
    SCOPED_TRACE(forest ? "forest" : "detailed");
    auto m = MeshDecoder::decode(detailed, forest, forest ? 4.0 : 0.0);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->indices.size(), 6144u);
    ASSERT_FALSE(m->lods.empty());
    std::size_t last = m->indices.size();
    for (const MeshLod& l : m->lods) {
      EXPECT_GE(l.indices.size(), 3u);
      EXPECT_LT(l.indices.size(), last);  // each coarser than the one before
      EXPECT_EQ(l.indices.size() % 3, 0u);
      EXPECT_GE(l.threshold, 0.0f);
      // The levels bring no vertices of their own; their indices point into the positions of the
      // full mesh.
      for (std::uint32_t i : l.indices) EXPECT_LT(i, m->positions.size());
      last = l.indices.size();
    }
  }
}

TEST_F(MeshTest, ForestMeshesTakeTheBatchersTwigLevels) {
  if (!KivBatch::crunch()) GTEST_SKIP() << "the batcher is switched off";
  // Drawn at 50 times its own size: r = tall × 50, so the height-scaled thresholds win.
  auto m = MeshDecoder::decode(grid(32), true, -50.0);
  ASSERT_TRUE(m);
  float low = 1e9f, high = -1e9f;
  for (const Vec3& p : m->positions) low = std::min(low, p.y), high = std::max(high, p.y);
  // The heights run from about -0.67 to 1.0, so r is about 83.3 and the thresholds are about
  // 0.217, 0.466 and 0.916, each above its fixed minimum.
  const double r = (high - low) * 50.0;
  const double want[] = {std::max(0.11, 0.0026 * r), std::max(0.24, 0.0056 * r), std::max(0.46, 0.011 * r)};
  ASSERT_EQ(m->lods.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(m->lods[k].threshold, static_cast<float>(want[k])) << k;
    // The first level is compared with the full mesh, each later one with the level before it.
    EXPECT_LT(m->lods[k].indices.size(), k ? m->lods[k - 1].indices.size() : m->indices.size());
  }
}

// Through the content layer: the store serves the file from disk, a worker decodes it, the mesh
// lands in the render world and in the cache.
class AssetMeshTest : public test::StoreFixture {};

TEST_F(AssetMeshTest, MeshesAreDecodedOnceIntoTheRenderWorld) {
  RenderServer rs(std::make_unique<NullBackend>());
  // Assets keeps a plain pointer to this local object, so it must be cleared before the test
  // returns. The cache and the list of lost assets are static as well and are emptied first.
  Assets::render = &rs;
  Assets::leave();
  Assets::lost.clear();
  nlohmann::json list;
  const std::string good = mesh_file(kTriangle, {0, 1, 2});
  const std::string bad = good.substr(0, 107);
  list["asset/55"] = nlohmann::json::array({cache(good), good.size()});
  list["asset/66"] = nlohmann::json::array({cache(bad), bad.size()});
  // The list is itself a cached file, and open() finds it by what cache() returned for it.
  const std::string version = cache(list.dump());
  start();
  Assets::host = "http://127.0.0.1:1";  // nothing listens: only the disk can answer
  ASSERT_EQ(run(Assets::open(version)), std::optional<bool>(true));

  auto first = run(Assets::mesh("55"));
  ASSERT_TRUE(first && *first);
  EXPECT_NE((*first)->id, MeshId::none);
  EXPECT_FALSE((*first)->has_lods());
  const Aabb box = rs.mesh_bounds((*first)->id);
  EXPECT_FLOAT_EQ(box.size().x, 1.0f);
  auto again = run(Assets::mesh("55"));
  ASSERT_TRUE(again);
  // The same object, not an equal copy: the second request neither decodes nor uploads again.
  EXPECT_EQ(again->get(), first->get());
  EXPECT_TRUE(Assets::loaded.contains("m55"));

  auto broken = run(Assets::mesh("66"));
  // The outer optional is set and the pointer inside is null, so a mesh that cannot be decoded
  // still gets an answer.
  ASSERT_TRUE(broken);
  EXPECT_FALSE(*broken);
  EXPECT_TRUE(Assets::lost.contains("m66"));
  EXPECT_FALSE(Assets::loaded.contains("m66"));

  // Both handles share the mesh and must go before rs does, as must the cache's own.
  first.reset();
  again.reset();
  Assets::leave();  // the cache lets go: the render world's mesh goes with the last holder
  Assets::render = nullptr;
}

TEST_F(AssetMeshTest, PrefetchAsksForUncachedMeshesAtLevelTwo) {
  nlohmann::json list;
  const std::string good = mesh_file(kTriangle, {0, 1, 2});
  list["asset/55"] = nlohmann::json::array({cache(good), good.size()});
  list["asset/77"] = nlohmann::json::array({std::string(32, 'a'), 10});  // listed, not cached
  const std::string version = cache(list.dump());
  fake_clock();  // the store's retries and time-outs stand still
  start();
  Assets::host = "http://127.0.0.1:1";
  ASSERT_EQ(run(Assets::open(version)), std::optional<bool>(true));
  std::vector<Assets::AheadItem> items = {{"m55", 30, {}}, {"b", 10, {}}, {"m77", 40, {}}};
  // Writes a ticket into each mesh item, whether its file is on disk or not; the item "b" gets
  // none.
  Assets::ahead(items);
  EXPECT_TRUE(items[0].ticket);
  EXPECT_FALSE(items[1].ticket);
  ASSERT_TRUE(items[2].ticket);
  EXPECT_DOUBLE_EQ(items[2].ticket->far(), 40.0);
  // The file is already on disk, so the store has no job for it.
  EXPECT_FALSE(store->active.contains("asset/55"));
  ASSERT_TRUE(store->active.contains("asset/77"));
  // Indexing the map would insert an empty entry for an absent key, hence the check before it.
  const JobPtr job = store->active["asset/77"];
  EXPECT_EQ(job->level.load(), 2);
  // The job works for the very ticket handed to the caller, whose distance is the item's 40.
  EXPECT_EQ(job->ask(), items[2].ticket);
}

}  // namespace
}  // namespace kiv
