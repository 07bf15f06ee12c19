// Terrain chunks cut and made headless: ranges checked before reading, the chunk order from the
// spawn point, the ground layers' tables, occluders, levels of detail, and the world's build with
// terrain, sea and water boxes.
#include "world/terrain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../../tools/testserver/coast.h"
#include "core/settings.h"
#include "packed_shelf.h"
#include "platform/null_backend.h"
#include "scene/part_looks.h"
#include "store.h"
#include "texture_packer.h"
#include "textures.h"
#include "native/kiv_batch.h"
#include "platform/log.h"
#include "world/grass.h"
#include "world/ground_pictures.h"
#include "world/land_cut.h"
#include "world/land_map.h"
#include "world/land_occluder.h"
#include "world/map_head.h"
#include "world/stream_fixture.h"
#include "world/wave_map.h"
#include "../client/stand_in_packer.h"

namespace kiv {
namespace {

using nlohmann::json;

MapHead read_head(const json& head, const std::string& bin) {
  std::string why;
  auto h = MapHead::read(head, bin.size(), &why);
  EXPECT_TRUE(h) << why;
  return h ? *h : MapHead{};
}

TEST(LandCut, CutsAChunkWithItsCornersRebased) {
  testing::LandPlan plan;
  plan.chunks = {{0, 0}, {1, 0}};
  plan.cell = 128;
  plan.height = [](float x, float) { return x / 10; };
  auto map = testing::land_map(plan);
  const MapHead head = read_head(map.head, map.bin);
  auto entries = LandCut::entries(map.head["land"], "land");
  ASSERT_EQ(entries.size(), 2u);
  std::string why;
  auto second = LandCut::cut(head, map.bin, entries[1], false, true, &why);
  ASSERT_TRUE(second) << why;
  ASSERT_EQ(second->positions.size(), 24u);
  EXPECT_EQ(second->corners.front(), 0u);  // the second chunk's first corner, rebased
  EXPECT_EQ(second->corners.back(), 23u);
  EXPECT_FLOAT_EQ(second->positions[0].x, 256);
  EXPECT_FLOAT_EQ(second->positions[0].y, 25.6f);
  EXPECT_EQ(second->materials.size(), 24u);
  EXPECT_EQ(second->normals[1][3], 1);  // corner numbers ride in normal byte 3
}

TEST(LandCut, RefusesEveryRangeThatDoesNotFitItsSection) {
  testing::LandPlan plan;
  plan.chunks = {{0, 0}};
  plan.cell = 128;
  auto map = testing::land_map(plan);
  const MapHead head = read_head(map.head, map.bin);
  const LandEntry good = LandCut::entries(map.head["land"], "land").at(0);  // 24 vertices, 24 corners
  struct Case {
    const char* what;
    LandEntry e;
  };
  auto with = [&](auto change) {
    LandEntry e = good;
    change(e);
    return e;
  };
  const Case cases[] = {
      {"vertices past lp", with([](LandEntry& e) { e.vertices = 25; })},
      {"first vertex past lp", with([](LandEntry& e) { e.first_vertex = 1; })},
      {"huge vertex count", with([](LandEntry& e) { e.vertices = ~0ull / 2; })},
      {"corners past li", with([](LandEntry& e) { e.first_index = 3; })},
      {"partial triangle", with([](LandEntry& e) { e.indices = 23; })},
      // Corners numbered over the whole section fall outside a chunk that claims fewer vertices.
      {"corner outside its vertices", with([](LandEntry& e) { e.vertices = 12; })},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(LandCut::cut(head, map.bin, c.e, false, true, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
  // A corner that points before the chunk's first vertex is refused too.
  std::string bin = map.bin;
  const std::size_t li = std::size_t(head.dir.at("li").off);
  bin[li] = char(0xFF), bin[li + 1] = char(0xFF), bin[li + 2] = char(0xFF), bin[li + 3] = char(0xFF);  // -1
  std::string why;
  EXPECT_FALSE(LandCut::cut(head, bin, good, false, true, &why));
  EXPECT_NE(why.find("corner 0"), std::string::npos) << why;
  // Without "lc" a terrain chunk is refused; a sea piece needs only "wp" and "wi".
  MapHead no_bytes = head;
  no_bytes.dir.erase("lc");
  EXPECT_FALSE(LandCut::cut(no_bytes, map.bin, good, false, true, &why));
  EXPECT_TRUE(LandCut::cut(no_bytes, map.bin, good, false, false, &why)) << why;
}

TEST(LandCut, SkipsMalformedEntries) {
  const json list = json::parse(R"([[0, 1, 2, 0, 3, 0, 3], [0, 1, 2], "x", [0, 1.5, 0, 0, 3, 0, 3],
      [0, 0, 0, -1, 3, 0, 3], [0, 0, 0, 0, 3, 0, 1e300], [0, -3, 4, 6, 3, 9, 3]])");
  auto e = LandCut::entries(list, "land");
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].x, 1);
  EXPECT_EQ(e[1].x, -3);
  EXPECT_EQ(e[1].first_index, 9u);
}

TEST(TerrainRules, OrdersChunksFromTheSpawnPointAndCallsThoseWithin420Near) {
  std::vector<LandEntry> chunks(3);
  chunks[0].x = 2, chunks[0].z = 0;
  chunks[1].x = 1, chunks[1].z = 1;
  chunks[2].x = 0, chunks[2].z = 0;
  const Vec3 spot{128, 5, 128};
  EXPECT_EQ(Terrain::order(chunks, spot), (std::vector<std::size_t>{2, 1, 0}));
  EXPECT_TRUE(Terrain::near(chunks[2], spot));
  EXPECT_TRUE(Terrain::near(chunks[1], spot));   // about 362 away
  EXPECT_FALSE(Terrain::near(chunks[0], spot));  // 512 away
}

TEST(TerrainRules, GroundLayersTakeTheirTextureIndicesAndLooks) {
  json head = {{"ground", {{"Grass", 255, 255, 255}, {"Mud", 0, 0, 0}, {"Rock", 128, 128, 128}}},
               {"soil", {"Grass", "Rock"}}};
  GroundLook g = Terrain::ground_look(head);
  EXPECT_EQ(g.layer[0], 0);
  EXPECT_EQ(g.layer[1], 0);
  EXPECT_EQ(g.layer[2], 1);
  EXPECT_EQ(g.files, (std::vector<std::string>{"Grass", "Rock"}));
  EXPECT_NEAR(g.look[0].x, 0.72f, 1e-5);  // white × the grass dye
  EXPECT_NEAR(g.look[0].w, 1.0f / 16, 1e-6);
  EXPECT_NEAR(g.look[2].y, 0.2158f * 1.17f, 1e-3);  // linear 128 × the rock dye
  EXPECT_EQ(g.layer.size(), 24u);

  // A first layer without texture of its own uses index 0 and adds no file.
  g = Terrain::ground_look({{"ground", {{"Sand", 1, 2, 3}}}, {"soil", json::array()}});
  EXPECT_EQ(g.layer[0], 0);
  EXPECT_TRUE(g.files.empty());
  EXPECT_NEAR(g.look[0].w, 1 / 5.5f, 1e-6);

  // 26 layers: the first 24 count.
  json many = json::array();
  for (int k = 0; k < 26; ++k) many.push_back({"Ground", k, k, k});
  g = Terrain::ground_look({{"ground", many}, {"soil", {"Ground"}}});
  EXPECT_EQ(g.layer.size(), 24u);
  EXPECT_EQ(g.look.size(), 24u);

  // A material variant replaces file and tile; a tile that is no positive size keeps the default.
  head = {{"ground", {{"Grass", 0, 0, 0}, {"Sand", 0, 0, 0}}},
          {"soil", {"Grass", "Sand"}},
          {"looks",
           {{"mats", {{"moss", 4, "Grass", "Moss", 1}, {"dune", -2, "Sand", "Dune", 0}}},
            {"land", {{"Grass", 0}, {"Sand", 1}}}}}};
  g = Terrain::ground_look(head);
  EXPECT_EQ(g.files, (std::vector<std::string>{"moss", "dune"}));
  EXPECT_NEAR(g.look[0].w, 0.25f, 1e-6);
  EXPECT_NEAR(g.look[1].w, 1 / 5.5f, 1e-6);
}

TEST(TerrainRules, SeaLookGrassAndWaterSubdivisions) {
  EXPECT_EQ(Terrain::sea_look(json::object()), (std::array<float, 5>{0.05f, 0.33f, 0.36f, 0.3f, 1}));
  EXPECT_EQ(Terrain::sea_look({{"looks", {{"sea", {0.1, 0.2, 0.3, 0.4, 0.5}}}}}),
            (std::array<float, 5>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}));
  EXPECT_FLOAT_EQ(Terrain::grass_length(json::object()), 0.35f);
  EXPECT_FLOAT_EQ(Terrain::grass_length({{"looks", {{"grass", 0}}}}), 0);
  EXPECT_EQ(Terrain::grass_layer({{"ground", {{"Sand", 0, 0, 0}, {"Grass", 0, 0, 0}}}}), 1);
  EXPECT_EQ(Terrain::grass_layer({{"ground", {{"Sand", 0, 0, 0}}}}), -1);
  EXPECT_EQ(Terrain::subdivisions({5, 1, 1200}), (std::array<int, 2>{0, 100}));
  EXPECT_EQ(Terrain::subdivisions({13, 1, 600}), (std::array<int, 2>{2, 100}));
}

// A chunk as arrays, for the occluder.
struct Grid {
  std::vector<Vec3> points;
  std::vector<std::uint32_t> corners;
  std::vector<std::array<std::int8_t, 4>> normals;
};
Grid grid(const std::function<float(float, float)>& height, const std::function<int(float, float)>& up) {
  Grid g;
  for (int j = 0; j < 16; ++j)
    for (int k = 0; k < 16; ++k) {
      const float x0 = float(k) * 16, z0 = float(j) * 16, x1 = x0 + 16, z1 = z0 + 16;
      for (auto [x, z] :
           std::vector<std::array<float, 2>>{{x0, z0}, {x1, z1}, {x1, z0}, {x0, z0}, {x0, z1}, {x1, z1}}) {
        g.corners.push_back(std::uint32_t(g.points.size()));
        g.points.push_back({x, height(x, z), z});
        g.normals.push_back({0, std::int8_t(up(x, z)), 0, 0});
      }
    }
  return g;
}

TEST(LandOccluderRule, FlatChunksGetNoneAndOverhangsKeepTheirCellsOut) {
  auto upright = [](float, float) { return 127; };
  Grid flat = grid([](float x, float) { return x / 256 * 9; }, upright);  // height range 9
  EXPECT_FALSE(LandOccluder::make(flat.points, flat.corners, flat.normals));

  // A gentle hill of range 30 whose normals point down for x beyond 192.
  auto hill = [](float x, float z) { return 15 + 15 * std::sin(x / 81.5f) * std::cos(z / 163.0f); };
  Grid g = grid(hill, [](float x, float) { return x > 192 ? -40 : 127; });
  auto shield = LandOccluder::make(g.points, g.corners, g.normals);
  ASSERT_TRUE(shield);
  ASSERT_GE(shield->corners.size(), 6u);
  for (const Vec3& p : shield->points) {
    EXPECT_LT(p.x, 192.0f + 0.01f);                 // no vertex where a corner overhangs
    EXPECT_LE(p.y, hill(p.x, p.z) - 2.5f + 1e-3f);  // under the ground
  }
  // Too few normal bytes: none.
  g.normals.resize(3);
  EXPECT_FALSE(LandOccluder::make(g.points, g.corners, g.normals));
}

// One chunk on a shared 17 × 17 vertex grid (1,536 corners), which a simplifier can coarsen.
testing::LandMap shared_chunk() {
  std::vector<std::uint8_t> lp, li, lc, ln;
  for (int j = 0; j <= 16; ++j)
    for (int k = 0; k <= 16; ++k) {
      for (float f : {float(k) * 16, 2 * std::sin(float(k) / 5) + std::cos(float(j) / 4), float(j) * 16})
        Bytes::put_f32(lp, f);
      for (int b = 0; b < 4; ++b) lc.push_back(0), ln.push_back(b == 1 ? 127 : 0);
    }
  for (int j = 0; j < 16; ++j)
    for (int k = 0; k < 16; ++k) {
      const int a = j * 17 + k, b = a + 1, c = a + 17, d = c + 1;
      for (int i : {a, d, b, a, c, d}) Bytes::put_i32(li, i);
    }
  testing::LandMap m;
  json dir = json::object();
  auto section = [&](const char* name, const std::vector<std::uint8_t>& b, std::size_t width) {
    dir[name] = {{"off", m.bin.size()}, {"len", b.size() / width}};
    m.bin.append(b.begin(), b.end());
  };
  dir["F"] = {{"off", 0}, {"len", 0}};
  dir["I"] = {{"off", 0}, {"len", 0}};
  section("lp", lp, 4);
  section("li", li, 4);
  section("lc", lc, 1);
  section("ln", ln, 1);
  m.head = {{"count", 0}, {"dir", dir}, {"land", {{0, 0, 0, 0, 289, 0, 1536}}}};
  return m;
}

TEST(TerrainChunk, LevelsOfDetailOnlyPast900CornersAndWithTheBatcher) {
  KivBatch* native = KivBatch::crunch();
  ASSERT_NE(native, nullptr);
  auto map = shared_chunk();
  const MapHead head = read_head(map.head, map.bin);
  const LandEntry e = LandCut::entries(map.head["land"], "land").at(0);
  ChunkOptions opt;
  opt.native = native;
  LandEntry cut = e;
  cut.indices = 900;
  ChunkResult r = Terrain::make_chunk(head, map.bin, cut, opt);
  ASSERT_TRUE(r.ok) << r.why;
  EXPECT_TRUE(r.mesh.lods.empty());
  ChunkResult whole = Terrain::make_chunk(head, map.bin, e, opt);
  ASSERT_FALSE(whole.mesh.lods.empty());
  for (std::size_t k = 0; k < whole.mesh.lods.size(); ++k) {
    EXPECT_FLOAT_EQ(whole.mesh.lods[k].threshold, Terrain::LOD_SIZES[k]);
    EXPECT_LT(whole.mesh.lods[k].indices.size(), whole.mesh.indices.size());
  }
  opt.native = nullptr;
  opt.collision = true;
  ChunkResult plain = Terrain::make_chunk(head, map.bin, e, opt);
  EXPECT_TRUE(plain.mesh.lods.empty());
  EXPECT_EQ(plain.collision.size(), plain.mesh.indices.size());
  EXPECT_EQ(plain.mesh.custom_unorm.size(), plain.mesh.positions.size());
  EXPECT_EQ(plain.mesh.custom_snorm.size(), plain.mesh.positions.size());
}

// The sample coast shares its vertices like a baked chunk, so every chunk gets levels of detail,
// whole and meeting its neighbours; and its bytes still read one way for the ground shader and the
// grass: the corners of a triangle
// carry three different corner numbers and the same three layers, and the layer the shader takes
// for a corner's number is the one the grass takes for its place in the triangle.
TEST(TerrainChunk, TheSampleCoastsChunksShareVerticesAndGetLevelsOfDetail) {
  KivBatch* native = KivBatch::crunch();
  ASSERT_NE(native, nullptr);
  const auto coast = testserver::Coast::make();
  const MapHead head = read_head(coast.head, coast.bin);
  ChunkOptions opt;
  opt.native = native;
  const auto chunks = LandCut::entries(coast.head["land"], "land");
  ASSERT_EQ(int(chunks.size()), coast.chunks);
  for (const LandEntry& e : chunks) {
    SCOPED_TRACE(std::to_string(e.x) + ", " + std::to_string(e.z));
    EXPECT_LT(e.vertices * 3, e.indices);  // shared: far fewer vertices than corners
    const ChunkResult r = Terrain::make_chunk(head, coast.bin, e, opt);
    ASSERT_TRUE(r.ok) << r.why;
    ASSERT_FALSE(r.mesh.lods.empty());
    std::size_t last = r.mesh.indices.size();
    for (const auto& lod : r.mesh.lods) {
      EXPECT_LT(lod.indices.size(), last);
      last = lod.indices.size();
    }
    EXPECT_LT(r.mesh.lods.back().indices.size() * 4, r.mesh.indices.size());
    // Open edges by position (seam copies welded): a level that leaves open more than the full
    // mesh does has holes.
    using Point = std::tuple<float, float, float>;
    auto open_edges = [&](const std::vector<std::uint32_t>& list) {
      std::map<std::pair<Point, Point>, int> count;
      for (std::size_t t = 0; t + 2 < list.size(); t += 3)
        for (std::size_t k = 0; k < 3; ++k) {
          const Vec3 p = r.mesh.positions[list[t + k]], q = r.mesh.positions[list[t + (k + 1) % 3]];
          const Point a{p.x, p.y, p.z}, b{q.x, q.y, q.z};
          ++count[std::minmax(a, b)];
        }
      std::set<std::pair<Point, Point>> out;
      for (const auto& [edge, n] : count)
        if (n == 1) out.insert(edge);
      return out;
    };
    const auto full_open = open_edges(r.mesh.indices);
    const float x0 = 256.0f * float(e.x), z0 = 256.0f * float(e.z);
    for (const auto& lod : r.mesh.lods) {
      EXPECT_TRUE(open_edges(lod.indices) == full_open);
      // The triangles along the outer edge stay as they were: no edge along it spans more than
      // one grid cell. A coarse triangle folded onto the edge leaves near-flat slivers there,
      // which show as pinholes where the chunk meets a neighbour drawn at another level.
      int long_edges = 0;
      for (std::size_t t = 0; t + 2 < lod.indices.size(); t += 3)
        for (std::size_t k = 0; k < 3; ++k) {
          const Vec3 a = r.mesh.positions[lod.indices[t + k]], b = r.mesh.positions[lod.indices[t + (k + 1) % 3]];
          const bool along = (a.x == b.x && (a.x == x0 || a.x == x0 + 256)) ||
                             (a.z == b.z && (a.z == z0 || a.z == z0 + 256));
          long_edges += along && std::abs(a.x - b.x) + std::abs(a.z - b.z) > testserver::Coast::CELL + 0.01f;
        }
      EXPECT_EQ(long_edges, 0);
    }
    const auto& idx = r.mesh.indices;
    for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
      const auto& bytes = r.mesh.custom_unorm[idx[t]];
      int numbers = 0;
      for (std::size_t n = 0; n < 3; ++n) {
        const int number = r.mesh.custom_snorm[idx[t + n]][3];
        ASSERT_TRUE(number >= 0 && number <= 2) << "triangle " << t / 3;
        numbers |= 1 << number;
        ASSERT_TRUE(r.mesh.custom_unorm[idx[t + n]] == bytes) << "triangle " << t / 3;
        ASSERT_EQ(bytes[std::size_t(number)], bytes[n]) << "triangle " << t / 3;
      }
      ASSERT_EQ(numbers, 7) << "triangle " << t / 3;
    }
  }
}

class TerrainBuild : public testing::WorldFixture {
 protected:
  std::vector<std::string> lines;
  int hook = -1;
  void SetUp() override {
    WorldFixture::SetUp();
    hook = log::add_hook([this](log::Level, std::string_view line) { lines.emplace_back(line); });
  }
  void TearDown() override {
    log::remove_hook(hook);
    WorldFixture::TearDown();
  }
  int lines_with(const std::string& text) const {
    int n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }
  static testing::LandPlan hills() {
    testing::LandPlan plan;
    for (int x = -2; x <= 2; ++x)
      for (int z = -2; z <= 2; ++z) plan.chunks.push_back({x, z});
    plan.sea = {{3, 0}, {3, 1}};
    plan.height = [](float x, float z) { return 20 + 12 * std::sin(x / 90) * std::cos(z / 70); };
    plan.spawn = {"s", 128, 30, 128};
    return plan;
  }
};

// The sea material is class-wide, in the finish cache under "sea": a second build of the world
// keeps it; the world's exit (destroyed, or taken out of the scene) frees it with its wave map,
// and the next world makes a fresh one. A server that has gone is not touched.
TEST_F(TerrainBuild, TheSeaLivesInTheFinishCacheUntilTheWorldsExit) {
  auto map = testing::land_map(hills());
  for (bool taken_out : {false, true}) {
    SCOPED_TRACE(taken_out ? "taken out of the scene" : "destroyed");
    ASSERT_TRUE(build(map.head, map.bin));
    PartLooks& looks = PartLooks::of(rs.get());
    const MaterialId sea = world->terrain->sea;
    ASSERT_NE(sea, MaterialId::none);
    EXPECT_TRUE(looks.has_sea());
    EXPECT_EQ(looks.finish_of("sea"), sea);
    EXPECT_EQ(world->terrain->sea_nodes.size(), 2u);
    for (InstanceId n : world->terrain->sea_nodes) EXPECT_EQ(rs->instance(n)->material, sea);
    const TextureId waves = std::get<TextureId>(rs->material_param(sea, "waves"));
    ASSERT_TRUE(rs->texture_info(waves));
    EXPECT_FLOAT_EQ(std::get<float>(rs->material_param(sea, "clear")), 0.3f);
    // Built again, the world keeps the same sea and gives it the map's look once more.
    ASSERT_TRUE(build(map.head, map.bin));
    EXPECT_EQ(world->terrain->sea, sea);
    ASSERT_TRUE(frames_until([&] { return world->terrain->sea_floor_set; }));

    if (taken_out) {
      Node* in = tree->root()->add_child(std::move(world));
      std::unique_ptr<Node> out = tree->root()->remove_child(in);
      EXPECT_FALSE(looks.has_sea());
      world.reset(static_cast<World*>(out.release()));
    }
    world.reset();
    EXPECT_FALSE(PartLooks::of(rs.get()).has_sea());
    EXPECT_EQ(rs->material_shader(sea), ShaderId::none);
    EXPECT_FALSE(rs->texture_info(waves));
    world = std::make_unique<World>();
    world->stream->load_mesh = gates.loader();
    ASSERT_TRUE(build(map.head, map.bin));
    EXPECT_NE(world->terrain->sea, sea);
    EXPECT_NE(world->terrain->sea, MaterialId::none);
    world.reset();
    world = std::make_unique<World>();
    world->stream->load_mesh = gates.loader();
  }
  // Leaving a game empties it too.
  ASSERT_TRUE(build(map.head, map.bin));
  PartLooks::leave_all();
  EXPECT_FALSE(PartLooks::of(rs.get()).has_sea());

  // The looks of a server that has gone keep its address only as a key.
  auto other = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
  EXPECT_NE(PartLooks::of(other.get()).sea(), MaterialId::none);
  volatile std::uintptr_t gone_at = reinterpret_cast<std::uintptr_t>(other.get());
  other.reset();
  PartLooks::drop_sea(reinterpret_cast<RenderServer*>(gone_at));  // nothing freed on it
  PartLooks::forget(reinterpret_cast<RenderServer*>(gone_at));
}

TEST_F(TerrainBuild, ShowsTheNearChunksBeforeBuildReturnsAndTheRestOverFrames) {
  auto map = testing::land_map(hills());
  // Boxes without a positive, finite size get no surface.
  map.head["water"] = {{0, 0, 0, -5, 1, 5}, {0, 0, 0, 5, 1, 0}, {0, 10, 0, 5, 4, 1200}};
  ASSERT_TRUE(build(map.head, map.bin));
  EXPECT_EQ(lines_with("a water box without a positive, finite size is skipped"), 2);
  Terrain& t = *world->terrain;
  // Chunks (0, 0), (1, 0), (0, 1), (1, 1), (-1, 0) … within 420 of (128, 128).
  int near = 0;
  for (auto [x, z] : hills().chunks) near += std::hypot(256.0f * x + 128 - 128, 256.0f * z + 128 - 128) < 420;
  EXPECT_EQ(t.near_count, near);
  EXPECT_GE(t.shown_by_build, near);
  EXPECT_FALSE(t.near_timed_out);
  ASSERT_TRUE(frames_until([&] { return t.shown == 25; }));
  EXPECT_EQ(world->drawn["land"], 25);
  EXPECT_EQ(t.nodes.size(), 25u);
  // Collision: a downward ray at the spawn point meets the ground.
  const float y = 20 + 12 * std::sin(128.0f / 90) * std::cos(128.0f / 70);
  const float hit = world->ray({128, 60, 128}, {128, -60, 128});
  EXPECT_NEAR(hit, 60 - y, 0.5f);
  // The sea: its pieces with the sea material, and the sea floor set on it.
  EXPECT_EQ(t.sea_nodes.size(), 2u);
  ASSERT_TRUE(frames_until([&] { return t.sea_floor_set; }));
  const auto place = std::get<Float4>(rs->material_param(t.sea, "place"));
  EXPECT_FLOAT_EQ(place.x, 768);
  EXPECT_FLOAT_EQ(place.w, 1.0f / 512);
  EXPECT_EQ(std::get<Vec3>(rs->material_param(t.sea, "tint")), (Vec3{0.05f, 0.33f, 0.36f}));
  // The water box's surface lies on its top face.
  ASSERT_EQ(t.water_nodes.size(), 1u);
  EXPECT_FLOAT_EQ(rs->instance(t.water_nodes[0])->transform.origin.y, 12);
  // Terrain chunks are registered in their 512-unit cells.
  EXPECT_EQ(world->batches->cell_nodes().at(CellKey{-1, -1}).size(), 4u);  // chunks -2..-1 on both axes
  // Grass: the map has a "Grass" layer and grass by default.
  EXPECT_TRUE(world->grass->on);
  EXPECT_FALSE(world->grass->fields.empty());
}

TEST_F(TerrainBuild, AMapWithEmptyLandAndSeaListsNeedsNoGround) {
  auto plan = hills();
  plan.with_ln = false;
  auto map = testing::land_map(plan);
  map.head["land"] = nlohmann::json::array();
  map.head["sea"] = nlohmann::json::array();
  ASSERT_TRUE(build(map.head, map.bin));
  EXPECT_EQ(lines_with("This map has no ground for this client: "), 0);
  EXPECT_EQ(world->terrain->shown, 0);
  EXPECT_TRUE(world->terrain->sea_nodes.empty());
}

TEST_F(TerrainBuild, AMapWithoutNormalBytesDrawsNoTerrainNorSeaButItsWaterBoxes) {
  auto plan = hills();
  plan.with_ln = false;
  auto map = testing::land_map(plan);
  map.head["water"] = {{0, 10, 0, 40, 4, 40}};
  ASSERT_TRUE(build(map.head, map.bin));
  EXPECT_EQ(lines_with("This map has no ground for this client: "), 1);
  EXPECT_EQ(world->terrain->shown, 0);
  EXPECT_TRUE(world->terrain->sea_nodes.empty());
  EXPECT_EQ(world->terrain->water_nodes.size(), 1u);
  EXPECT_FALSE(world->drawn.contains("land"));
}

TEST_F(TerrainBuild, WaterBoxesPastTheCapAreRefusedWithOneLine) {
  auto plan = hills();
  plan.with_ln = false;
  auto map = testing::land_map(plan);
  map.head["water"] = nlohmann::json::array();
  for (std::size_t i = 0; i < World::WATER_BOXES + 5; ++i) map.head["water"].push_back({float(i) * 10, 0, 0, 5, 1, 5});
  ASSERT_TRUE(build(map.head, map.bin));
  EXPECT_EQ(world->terrain->water_nodes.size(), World::WATER_BOXES);
  EXPECT_EQ(world->water.size(), World::WATER_BOXES);
  EXPECT_EQ(lines_with("water boxes; only the first"), 1);
  // A refused box is not water either.
  EXPECT_TRUE(world->in_water({10, 0, 0}));
  EXPECT_FALSE(world->in_water({float(World::WATER_BOXES + 2) * 10, 0, 0}));
}

TEST_F(TerrainBuild, DamagedChunksAreSkippedAndLogged) {
  auto map = testing::land_map(hills());
  map.head["land"][0][4] = 1u << 30;  // vertices far past "lp"
  map.head["land"][1][6] = 5;         // not whole triangles
  map.head["land"][2] = {0, "x"};     // malformed
  ASSERT_TRUE(build(map.head, map.bin));
  ASSERT_TRUE(frames_until([&] { return world->terrain->shown + world->terrain->skipped == 24; }));
  EXPECT_EQ(world->terrain->skipped, 2);
  EXPECT_EQ(lines_with("MAP terrain chunk ("), 2);
  EXPECT_EQ(lines_with("land entry 2 is malformed"), 1);
}

TEST_F(TerrainBuild, NoTerrainCollisionWhileTheNativePhysicsOwnsIt) {
  auto map = testing::land_map(hills());
  Bodies::answers = true;
  ASSERT_TRUE(build(map.head, map.bin));
  ASSERT_TRUE(frames_until([&] { return world->terrain->shown == 25; }));
  EXPECT_TRUE(world->terrain->bodies.empty());
  EXPECT_EQ(world->batches->physics().body_count(), 0);
}

TEST_F(TerrainBuild, GrassLengthZeroPlantsNoGrass) {
  auto map = testing::land_map(hills());
  map.head["looks"] = {{"grass", 0}};
  ASSERT_TRUE(build(map.head, map.bin));
  ASSERT_TRUE(frames_until([&] { return world->terrain->shown == 25; }));
  EXPECT_TRUE(world->grass->fields.empty());
}

TEST_F(TerrainBuild, LeavingDuringTheBuildStopsTheWorkersAndDropsTheirResults) {
  auto plan = hills();
  plan.cell = 8;  // heavier chunks, so that some are still being made
  for (int x = 3; x <= 6; ++x)
    for (int z = -2; z <= 2; ++z) plan.chunks.push_back({x, z});
  auto map = testing::land_map(plan);
  ASSERT_TRUE(build(map.head, map.bin));
  EXPECT_LT(world->terrain->shown, int(plan.chunks.size()));
  const std::size_t roots = Tasks::count();
  world.reset();  // the build's remaining frames go with the world; the workers stop
  EXPECT_LT(Tasks::count(), roots);
  frames(3);
}

TEST_F(TerrainBuild, ABuildAgainWhileChunksStillComeReplacesTheTerrainCleanly) {
  auto plan = hills();
  plan.cell = 8;
  for (int x = 3; x <= 6; ++x)
    for (int z = -2; z <= 2; ++z) plan.chunks.push_back({x, z});
  auto heavy = testing::land_map(plan);
  ASSERT_TRUE(build(heavy.head, heavy.bin));
  ASSERT_LT(world->terrain->shown, int(plan.chunks.size()));
  auto light = testing::land_map(hills());
  ASSERT_TRUE(build(light.head, light.bin));
  ASSERT_TRUE(frames_until([&] { return world->terrain->shown == 25; }));
  frames(5);  // the first build's remaining frames find their terrain gone and end
  EXPECT_EQ(world->terrain->shown, 25);
}

TEST_F(TerrainBuild, ANearWaitThatRunsOutLeavesTheChunksToTheFrames) {
  auto plan = hills();
  plan.cell = 4;  // heavy chunks, slow to make
  auto map = testing::land_map(plan);
  Terrain::near_wait = std::chrono::milliseconds(0);
  const bool built = build(map.head, map.bin);
  Terrain::near_wait = Terrain::NEAR_LIMIT;
  ASSERT_TRUE(built);
  Terrain& t = *world->terrain;
  // Whatever was ready when the wait ran out is shown at once; the rest over the frames. On a
  // busy machine the workers may have made every near chunk before the build looked: then there
  // was nothing to wait for, and all of them are shown by the build.
  if (t.near_timed_out) {
    EXPECT_EQ(lines_with("the rest comes over the next frames"), 1);
    EXPECT_LE(t.shown_by_build, t.near_count);
  } else {
    EXPECT_EQ(lines_with("the rest comes over the next frames"), 0);
    EXPECT_GE(t.shown_by_build, t.near_count);
  }
  ASSERT_TRUE(frames_until([&] { return t.shown == 25; }, std::chrono::milliseconds(20000)));
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST(GroundPicturesRule, PicturesComeToOneEdgeWithTheirMeanAndDamagedOnesAreBlank) {
  Image grey{8, 8, 4, std::vector<std::uint8_t>(8 * 8 * 4, 0)};
  for (std::size_t p = 0; p < 64; ++p)
    grey.pixels[p * 4] = 188, grey.pixels[p * 4 + 1] = 188, grey.pixels[p * 4 + 2] = 188,
                    grey.pixels[p * 4 + 3] = 255;
  const auto png = ImageCodec::encode_png(grey);
  const TextureCook::Setup plain;
  GroundPicture p = GroundPictures::prepare(png, 64, plain);
  ASSERT_TRUE(p.decoded);
  EXPECT_EQ(p.image.data.width, 64);
  EXPECT_EQ(p.image.data.format, TextureFormat::rgba8);
  EXPECT_EQ(p.image.data.levels.size(), 7u);  // 64 down to 1
  EXPECT_NEAR(p.image.mid, 0.5f, 0.02f);      // sRGB 188 is about half in linear light
  EXPECT_TRUE(GroundPictures::fits(p.image, 64, plain));
  EXPECT_FALSE(GroundPictures::fits(p.image, 128, plain));
  const std::vector<std::uint8_t> junk = {1, 2, 3, 4, 5};
  GroundPicture bad = GroundPictures::prepare(junk, 64, plain);
  EXPECT_FALSE(bad.decoded);
  EXPECT_EQ(bad.image.data.levels.front()[3], 0);  // transparent
  EXPECT_FLOAT_EQ(bad.image.mid, 0.01f);
  std::vector<GroundPicture> both = {p, bad};
  const TextureData t = GroundPictures::array(both, true, plain);
  EXPECT_EQ(t.type, TextureType::array);
  EXPECT_EQ(t.depth, 2);
  EXPECT_EQ(t.levels.size(), p.image.data.levels.size());
  EXPECT_EQ(t.levels[0].size(), 64u * 64 * 4 * 2);
  EXPECT_EQ(GroundPictures::edge(false, false, false), 1024);
  EXPECT_EQ(GroundPictures::edge(false, true, false), 512);
  EXPECT_EQ(GroundPictures::edge(true, false, false), 512);
  EXPECT_EQ(GroundPictures::edge(false, false, true), 512);
}

// Layers that do not share the array's size and format: packed to match when they can be, else
// blank, never an array whose layers disagree.
TEST(GroundPicturesRule, APictureThatDiffersFromTheOthersIsPackedToMatchOrLeftBlank) {
  Image white{8, 8, 4, std::vector<std::uint8_t>(8 * 8 * 4, 255)};
  const auto png = ImageCodec::encode_png(white);
  auto packer = std::make_shared<StandInPacker>();
  TextureCook::Setup packing;
  packing.packer = packer;
  const TextureCook::Setup plain;
  GroundPicture packed = GroundPictures::prepare(png, 64, packing);
  ASSERT_EQ(packed.image.data.format, TextureFormat::bc7);
  GroundPicture loose = GroundPictures::prepare(png, 64, plain);  // as a packer that answered nothing leaves it
  GroundPicture small = GroundPictures::prepare(png, 32, packing);
  std::vector<GroundPicture> layers = {packed, loose, packed, small};
  const TextureData t = GroundPictures::array(layers, true, packing);
  EXPECT_EQ(t.format, TextureFormat::bc7);
  EXPECT_EQ(t.width, 64);
  EXPECT_EQ(t.depth, 4);
  EXPECT_EQ(t.levels[0].size(), 4 * texture_level_bytes(TextureFormat::bc7, 64, 64, 1));
  EXPECT_TRUE(layers[1].decoded);  // packed to match
  EXPECT_EQ(layers[1].image.data.format, TextureFormat::bc7);
  EXPECT_FALSE(layers[3].decoded);  // another size: blank
  // Without a packer the odd one out cannot be packed, so it is blank.
  std::vector<GroundPicture> again = {packed, loose, packed};
  const TextureData u = GroundPictures::array(again, true, plain);
  EXPECT_EQ(u.format, TextureFormat::bc7);
  EXPECT_FALSE(again[1].decoded);
  const std::size_t bc = texture_level_bytes(TextureFormat::bc7, 64, 64, 1);
  EXPECT_TRUE(std::all_of(u.levels[0].begin() + std::ptrdiff_t(bc), u.levels[0].begin() + std::ptrdiff_t(2 * bc),
                          [](std::uint8_t b) { return b == 0; }));
}

TEST_F(TerrainBuild, GroundPicturesFillTheArraysAndOnesThatCannotBeFetchedLeaveBlankLayers) {
  auto plan = hills();
  plan.ground = {{"Grass", 90, 140, 60}, {"Sand", 220, 200, 150}, {"Rock", 100, 100, 100}};
  auto map = testing::land_map(plan);
  map.head["soil"] = {"Grass", "Rock"};
  Image grey{8, 8, 4, std::vector<std::uint8_t>(8 * 8 * 4, 255)};
  const auto png = ImageCodec::encode_png(grey);
  std::vector<std::string> asked;
  Terrain::picture_bytes = [&](std::string name) -> Task<std::string> {
    asked.push_back(name);
    co_return name == "material/Rock_n" ? std::string() : std::string(png.begin(), png.end());
  };
  const bool built = build(map.head, map.bin);
  Terrain& t = *world->terrain;
  const bool came = frames_until([&] { return t.soil_set; });
  Terrain::picture_bytes = nullptr;
  ASSERT_TRUE(built);
  ASSERT_TRUE(came);
  EXPECT_EQ(asked, (std::vector<std::string>{"material/Grass_c", "material/Rock_c", "material/Grass_n",
                                             "material/Rock_n"}));
  EXPECT_EQ(lines_with("ground picture material/Rock_n could not be read; its layer is blank"), 1);
  EXPECT_EQ(lines_with("could not be read"), 1);
  const TextureId ctex = std::get<TextureId>(rs->material_param(t.ground, "ctex"));
  const TextureId ntex = std::get<TextureId>(rs->material_param(t.ground, "ntex"));
  ASSERT_NE(ctex, TextureId::none);
  ASSERT_NE(ntex, TextureId::none);
  EXPECT_EQ(rs->texture_info(ctex)->depth, 2);
  EXPECT_EQ(rs->texture_info(ctex)->width, 1024);
  EXPECT_EQ(rs->texture_info(ntex)->width, 512);
  EXPECT_FLOAT_EQ(std::get<float>(rs->material_param(t.ground, "pictured")), 1.0f);
  // The layers' texture indices: Grass 0, Sand 0 (no file of its own), Rock 1.
  EXPECT_EQ(t.looks.layer[0], 0);
  EXPECT_EQ(t.looks.layer[1], 0);
  EXPECT_EQ(t.looks.layer[2], 1);
}

// The ground pictures through the packed-texture shelf of a user folder of its own, with a
// stand-in packer: the first build fetches, prepares and shelves them; a new world over the same
// folder, in this run or a later one, takes them from the shelf and fetches nothing; a damaged
// shelf copy is deleted and its layer is blank once, and the build after fetches it again.
class TerrainShelf : public TerrainBuild {
 protected:
  std::filesystem::path user;
  std::string old_user;
  std::shared_ptr<StandInPacker> packer = std::make_shared<StandInPacker>();
  std::vector<std::string> asked;
  std::string png;

  void SetUp() override {
    TerrainBuild::SetUp();
    user = std::filesystem::temp_directory_path() / ("kiv-ground-" + std::to_string(::getpid()));
    std::filesystem::remove_all(user);
    std::filesystem::create_directories(user);
    if (const char* old = std::getenv("KIV_USER_DIR")) old_user = old;
    ::setenv("KIV_USER_DIR", user.c_str(), 1);
    ::unsetenv("KIV_PLAIN");
    static_cast<NullBackend&>(rs->backend()).set_supported(TextureFormat::bc7, true);
    TexturePacker::stand_in = [this] { return packer; };
    Textures::restart();
    Image grey{8, 8, 4, std::vector<std::uint8_t>(8 * 8 * 4, 200)};
    const auto bytes = ImageCodec::encode_png(grey);
    png.assign(bytes.begin(), bytes.end());
    // The store knows each picture by one content id, which names its shelf copy. It starts
    // first: starting clears its file list.
    ASSERT_NE(Store::start(tree.get()), nullptr);
    for (const char* n : {"material/Grass_c", "material/Rock_c", "material/Grass_n", "material/Rock_n"})
      Store::list.entries[n] = {FileList::id_of(std::string(n) + png), std::int64_t(png.size()), {}};
    Terrain::picture_bytes = [this](std::string name) -> Task<std::string> {
      asked.push_back(name);
      co_return png;
    };
  }
  void TearDown() override {
    Terrain::picture_bytes = nullptr;
    TerrainBuild::TearDown();
    Textures::restart();
    TexturePacker::stand_in = {};
    Store::list.clear();
    if (old_user.empty())
      ::unsetenv("KIV_USER_DIR");
    else
      ::setenv("KIV_USER_DIR", old_user.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(user, ec);
  }
  // A new world builds the map and waits for its ground pictures; answers what it fetched.
  std::vector<std::string> rebuild(const testing::LandMap& map) {
    asked.clear();
    world.reset();
    Tasks::cancel_all();
    Loop::run_pending();
    world = std::make_unique<World>();
    world->stream->load_mesh = gates.loader();
    EXPECT_TRUE(build(map.head, map.bin));
    EXPECT_TRUE(frames_until([&] { return world->terrain && world->terrain->soil_set; }));
    return asked;
  }
  TextureId side(const char* name) { return std::get<TextureId>(rs->material_param(world->terrain->ground, name)); }
};

TEST_F(TerrainShelf, GroundPicturesArePreparedOnceAndTakenFromTheShelfAfterwards) {
  auto plan = hills();
  plan.ground = {{"Grass", 90, 140, 60}, {"Sand", 220, 200, 150}, {"Rock", 100, 100, 100}};
  auto map = testing::land_map(plan);
  map.head["soil"] = {"Grass", "Rock"};
  const std::vector<std::string> all = {"material/Grass_c", "material/Rock_c", "material/Grass_n",
                                        "material/Rock_n"};

  EXPECT_EQ(rebuild(map), all);
  const int squeezed = packer->calls.load();
  EXPECT_EQ(squeezed, 4);
  EXPECT_EQ(Textures::shelf.size(), 4u);
  const std::string grass_c = PackedShelf::name(Store::list.entries["material/Grass_c"].id, "g1024", false);
  const std::string rock_n = PackedShelf::name(Store::list.entries["material/Rock_n"].id, "g512", false);
  EXPECT_TRUE(Textures::shelf.contains(grass_c));
  EXPECT_TRUE(std::filesystem::exists(Textures::dir() / rock_n));
  const TextureData first = *rs->texture_info(side("ctex"));
  EXPECT_EQ(first.format, TextureFormat::bc7);
  EXPECT_EQ(first.depth, 2);

  // A second world in the same run, then one in a later run: nothing fetched, nothing decoded or
  // packed again.
  EXPECT_TRUE(rebuild(map).empty());
  Textures::restart();
  EXPECT_TRUE(rebuild(map).empty());
  EXPECT_EQ(packer->calls.load(), squeezed);
  const TextureData again = *rs->texture_info(side("ctex"));
  EXPECT_EQ(again.format, TextureFormat::bc7);
  EXPECT_EQ(again.width, 1024);
  EXPECT_EQ(rs->texture_info(side("ntex"))->width, 512);
  EXPECT_EQ(lines_with("could not be read"), 0);

  // A torn shelf copy: deleted, its layer blank this time, fetched again the next time.
  std::ofstream(Textures::dir() / rock_n, std::ios::binary | std::ios::trunc) << "torn";
  EXPECT_TRUE(rebuild(map).empty());
  EXPECT_EQ(lines_with("ground picture material/Rock_n could not be read from the texture shelf"), 1);
  EXPECT_FALSE(std::filesystem::exists(Textures::dir() / rock_n));
  EXPECT_FALSE(Textures::shelf.contains(rock_n));
  EXPECT_EQ(rs->texture_info(side("ntex"))->depth, 2);
  EXPECT_EQ(rebuild(map), std::vector<std::string>{"material/Rock_n"});
  EXPECT_TRUE(Textures::shelf.contains(rock_n));
}

TEST_F(TerrainBuild, AnIntegratedAdapterGetsTheSmallerColourPictures) {
  auto plan = hills();
  plan.ground = {{"Grass", 90, 140, 60}};
  auto map = testing::land_map(plan);
  map.head["soil"] = {"Grass"};
  Image grey{8, 8, 4, std::vector<std::uint8_t>(8 * 8 * 4, 255)};
  const auto png = ImageCodec::encode_png(grey);
  Terrain::picture_bytes = [&](std::string) -> Task<std::string> { co_return std::string(png.begin(), png.end()); };
  Settings::probe.os = [] { return std::string("linux"); };
  Settings::probe.adapter = [] { return std::string("Mesa Intel(R) UHD Graphics 620"); };
  const bool built = build(map.head, map.bin);
  Terrain& t = *world->terrain;
  const bool came = frames_until([&] { return t.soil_set; });
  Terrain::picture_bytes = nullptr;
  Settings::probe = {};
  ASSERT_TRUE(built);
  ASSERT_TRUE(came);
  const TextureId ctex = std::get<TextureId>(rs->material_param(t.ground, "ctex"));
  const TextureId ntex = std::get<TextureId>(rs->material_param(t.ground, "ntex"));
  EXPECT_EQ(rs->texture_info(ctex)->width, 512);
  EXPECT_EQ(rs->texture_info(ntex)->width, 512);
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST(WaveMapRule, RepeatsWithoutASeamAndIsTheSameEveryRun) {
  const TextureData t = WaveMap::make();
  ASSERT_EQ(t.width, WaveMap::SIDE);
  EXPECT_FALSE(t.srgb);
  EXPECT_TRUE(t.mipmaps);
  const auto& px = t.levels.at(0);
  const int n = t.width;
  auto at = [&](int x, int y, int c) {
    return int(px[(std::size_t(y) * std::size_t(n) + std::size_t(x)) * 4 + std::size_t(c)]);
  };
  int inside = 0, across = 0;
  for (int y = 0; y < n; ++y)
    for (int c = 0; c < 3; ++c) {
      for (int x = 1; x < n; ++x) inside = std::max(inside, std::abs(at(x, y, c) - at(x - 1, y, c)));
      across = std::max(across, std::abs(at(0, y, c) - at(n - 1, y, c)));
    }
  EXPECT_LE(across, inside);  // the wrap is no rougher than any step inside
  EXPECT_GT(inside, 0);
  EXPECT_EQ(WaveMap::make().levels[0], px);
}

// The pictures as first drawn (FNV-1a of the pixels): a faster drawing must not change the water.
TEST(WaveMapRule, PixelsStayAsFirstDrawn) {
  auto fnv = [](const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
  };
  EXPECT_EQ(fnv(WaveMap::make().levels.at(0)), 0xadf8d4392589a115ull);
  EXPECT_EQ(fnv(WaveMap::make(64, 0.1f, 2.0f).levels.at(0)), 0x2c775a17371fb412ull);
}

}  // namespace
}  // namespace kiv
