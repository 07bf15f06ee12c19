// Streaming the static map by distance: the distance rules, grouping, measuring and settling,
// feeding within its limits, and what happens to items whose mesh fails or whose world leaves.
#include "world/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "world/stream_fixture.h"

namespace kiv {
namespace {

using testing::map_of;
using testing::Part;

Instance at(Vec3 p, Vec3 size = {1, 1, 1}) {
  Instance i;
  i.transform.origin = p;
  i.size = size;
  return i;
}

BatchKey key(std::string shape, std::string finish = "", int cx = 0) {
  BatchKey k;
  k.shape = std::move(shape);
  k.finish = std::move(finish);
  k.cell_x = cx;
  return k;
}

TEST(StreamRules, DistanceDoublesOnlyWellBehindTheViewer) {
  struct Case {
    const char* name;
    Vec3 position, size;
    float d;
  };
  const Vec3 ahead{1, 0, 0};
  const std::vector<Case> cases = {
      {"far 30 straight behind", {-31, 0, 0}, {2, 2, 2}, 60},
      {"far 30 to the side", {0, 0, 31}, {2, 2, 2}, 30},
      {"far 30 ahead", {31, 0, 0}, {2, 2, 2}, 30},
      {"far 20 straight behind", {-21, 0, 0}, {2, 2, 2}, 20},
      {"half the wider of x and z counts", {0, 0, 40}, {4, 50, 20}, 30},
      {"the eye inside a wide part", {40, 0, 0}, {100, 1, 1}, -10},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(Stream::distance(c.position, c.size, {}, ahead), c.d) << c.name;
  // Without a direction nothing is behind.
  EXPECT_FLOAT_EQ(Stream::distance({-31, 0, 0}, {2, 2, 2}, {}, {}), 30);
}

TEST(StreamRules, AnItemIsAsNearAsItsNearestInstanceAndAFinishAsItsNearestSet) {
  auto wide = std::make_shared<Item>();
  wide->shape = "box";
  wide->sets.push_back({key("box", "Brick"), {at({40, 0, 0}, {100, 1, 1})}});
  auto mesh = std::make_shared<Item>();
  mesh->shape = "m7";
  mesh->sets.push_back({key("m7", "Brick"), {at({200, 0, 0}), at({90, 0, 0})}});
  mesh->sets.push_back({key("m7", "tx:0", 1), {at({300, 0, 0})}});
  // A broken row's instance does not decide anything (nor break the sort that follows).
  mesh->sets.push_back({key("m7", "tx:0", 2), {at({std::nanf(""), 0, 0}), at({300, 0, 0})}});
  auto measured = Stream::measure({wide, mesh}, {}, {});
  ASSERT_EQ(measured.d.size(), 2u);
  EXPECT_FLOAT_EQ(measured.d[0], 1);  // 40 − 50 is raised to 1
  EXPECT_FLOAT_EQ(measured.d[1], 89.5f);
  EXPECT_FLOAT_EQ(measured.finishes["Brick"], 1);
  EXPECT_FLOAT_EQ(measured.finishes["tx:0"], 299.5f);
}

TEST(StreamRules, PictureKeysOfEachFinish) {
  struct Case {
    std::string finish;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"Glass", {}},
      {"Clear", {}},
      {"Neon", {}},
      {"Asphalt", {"wmaterial_Asphalt_c", "wmaterial_Asphalt_n"}},
      {"Brick", {"wmaterial_old_Brick_c", "wmaterial_old_Brick_n"}},
      {"~brick:4:o", {"wmaterial_brick_c", "wmaterial_brick_n"}},
      {"~wood:8", {"wmaterial_wood_c", "wmaterial_wood_n"}},
      {"900:0", {"t900", "h900"}},
      {"t1:16", {"tt1", "ht1"}},
      {"t1:36:Sand", {"tt1", "ht1", "wmaterial_Sand"}},
      {":36:Sand", {"wmaterial_Sand"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Stream::picture_keys(c.finish), c.keys) << c.finish;
}

TEST(StreamRules, PrimitiveSetsStandAloneAndMeshSetsShareOneItem) {
  BatchSet sets;
  sets[key("box", "", 0)] = {at({0, 0, 0})};
  sets[key("box", "", 1)] = {at({300, 0, 0})};
  sets[key("m5", "", 0)] = {at({0, 0, 0})};
  sets[key("m5", "Brick", 0)] = {at({1, 0, 0})};
  sets[key("*m5", "", 0)] = {at({2, 0, 0})};
  sets[key("quad", "t:16", 0)] = {at({0, 0, 0})};
  sets[key("ball", "", 0)] = {};  // draws nothing
  auto items = Stream::group(sets);
  std::vector<std::string> shapes;
  for (auto& i : items) shapes.push_back(i->shape + "/" + std::to_string(i->sets.size()));
  // In the order of each item's first set (the sets' own order).
  EXPECT_EQ(shapes, (std::vector<std::string>{"box/1", "box/1", "m5/2", "*m5/1", "quad/1"}));
  for (auto& i : items) {
    EXPECT_FLOAT_EQ(i->d, Item::UNMEASURED);
    EXPECT_FALSE(i->taken);
    EXPECT_FALSE(i->ask);
  }
}

TEST(StreamRules, ForestMeshesAreScaledToTheMedianAndSplitIntoSquares) {
  Item few;
  few.shape = "m1";
  few.sets.push_back({key("m1"), std::vector<Instance>(100, at({}, {1, 5, 1}))});
  EXPECT_EQ(Stream::world_tall(few), 0);  // 100 is not a forest

  Item many;
  many.shape = "m1";
  std::vector<Instance> trees;
  for (int k = 0; k < 101; ++k) trees.push_back(at({float(k) * 10, 0, 0}, {1, float(k), 1}));
  many.sets.push_back({key("m1"), trees});
  EXPECT_DOUBLE_EQ(Stream::world_tall(many), 50);
  many.shape = "*m1";
  EXPECT_DOUBLE_EQ(Stream::world_tall(many), -50);
  many.sets[0].second.assign(101, at({}, {1, 0, 1}));
  EXPECT_DOUBLE_EQ(Stream::world_tall(many), -0.001);

  std::vector<std::pair<BatchKey, std::vector<Instance>>> sets = {
      {key("m1"), {at({10, 0, 10}), at({-10, 0, 10}), at({300, 0, 10}), at({20, 0, 20})}}};
  auto split = Stream::squares(sets);
  ASSERT_EQ(split.size(), 3u);
  std::vector<std::size_t> sizes;
  for (auto& [k, list] : split) {
    EXPECT_EQ(k, key("m1"));
    sizes.push_back(list.size());
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 1, 2}));
}

// ---- Streaming a built world ----

class Streaming : public testing::WorldFixture {
 protected:
  // n mesh parts, part p at x = step × p, each with a mesh of its own.
  static testing::SmallMap row_of_meshes(int n, float step) {
    std::vector<Part> parts;
    for (int p = 0; p < n; ++p) parts.push_back(Part{{step * float(p), 0, 0}, {2, 2, 2}, 6, p});
    return map_of(parts);
  }
  std::vector<std::string> names(int from, int to) {
    std::vector<std::string> out;
    for (int k = from; k < to; ++k) out.push_back("mesh" + std::to_string(k));
    return out;
  }
};

TEST_F(Streaming, FetchesGoNearestFirstAndFollowTheEye) {
  Assets::hurry = false;  // 48 in flight at most
  gates.hold = true;
  ASSERT_TRUE(build(row_of_meshes(60, 10)));
  // From the spawn point at the origin: the 48 nearest, nearest first.
  EXPECT_EQ(gates.asked, names(0, 48));
  EXPECT_EQ(world->stream->flying, 48);
  EXPECT_EQ(world->drawn["waiting"], 60);

  // The viewer goes to the far end; the next fetches start from there.
  Assets::eye = {600, 0, 0};
  world->look_again();
  ASSERT_TRUE(measured());
  EXPECT_TRUE(gates.asked.size() == 48u) << "settling starts no fetch";
  gates.open("mesh0");
  ASSERT_TRUE(frames_until([&] { return gates.asked.size() == 49u; }));
  EXPECT_EQ(gates.asked.back(), "mesh59");
  gates.open("mesh1");
  ASSERT_TRUE(frames_until([&] { return gates.asked.size() == 50u; }));
  EXPECT_EQ(gates.asked.back(), "mesh58");
  EXPECT_EQ(world->drawn["batches"], 2);
  EXPECT_EQ(world->drawn["waiting"], 58);
}

TEST_F(Streaming, WhileLoadingFetchesComeInBurstsOf256) {
  Assets::hurry = true;
  gates.hold = true;
  ASSERT_TRUE(build(row_of_meshes(300, 1)));
  EXPECT_EQ(gates.asked.size(), 256u);
  // Down to 24 in flight: still no top-up.
  for (int k = 0; k < 232; ++k) gates.open("mesh" + std::to_string(k));
  ASSERT_TRUE(frames_until([&] { return world->stream->flying == 24; }));
  EXPECT_EQ(gates.asked.size(), 256u);
  // Below 24: the rest start at once.
  gates.open("mesh232");
  ASSERT_TRUE(frames_until([&] { return gates.asked.size() == 300u; }));
  EXPECT_EQ(world->stream->flying, 300 - 233);
  EXPECT_EQ(world->drawn["waiting"], 300 - 233);
}

TEST_F(Streaming, TakingFinishedItemsOutCostsTheFetchesInFlightNotTheList) {
  Assets::hurry = false;  // 48 in flight
  constexpr int kItems = 3000;
  ASSERT_TRUE(build(row_of_meshes(kItems, 1)));
  ASSERT_TRUE(frames_until([&] { return world->stream->settled; }));
  EXPECT_EQ(world->drawn["batches"], kItems);
  // Each finished fetch is found among the at most 48 in flight; a search from the far end of the
  // list would look at about half of it each time.
  EXPECT_LE(world->stream->looked, std::uint64_t(kItems) * 48);
}

TEST_F(Streaming, LeftCountsDownAndAFailedMeshIsDroppedUndrawn) {
  gates.hold = true;
  ASSERT_TRUE(build(map_of({Part{{10, 0, 0}, {2, 2, 2}, 6, 0}, Part{{100, 0, 0}, {2, 2, 2}, 6, 1},
                            Part{{300, 0, 0}, {2, 2, 2}, 6, 2}})));
  EXPECT_EQ(world->left(50), 1);
  EXPECT_EQ(world->left(150), 2);
  EXPECT_EQ(world->left(1000), 3);
  EXPECT_EQ(world->drawn["waiting"], 3);

  gates.open("mesh1", false);
  ASSERT_TRUE(frames_until([&] { return world->drawn["waiting"] == 2; }));
  EXPECT_EQ(world->left(150), 1);
  EXPECT_EQ(world->drawn["batches"], 0);
  EXPECT_EQ(world->batches->instances_of(1).size(), 0u);

  gates.open("mesh0");
  ASSERT_TRUE(frames_until([&] { return world->drawn["waiting"] == 1; }));
  EXPECT_EQ(world->left(50), 0);
  EXPECT_EQ(world->left(1000), 1);
  EXPECT_EQ(world->drawn["batches"], 1);
  EXPECT_EQ(world->batches->instances_of(0).size(), 1u);

  gates.open("mesh2");
  ASSERT_TRUE(frames_until([&] { return world->items.empty(); }));
  EXPECT_EQ(world->left(1e9), 0);
  EXPECT_TRUE(world->stream->settled);
  // The meshes the batches draw with stay alive though nothing else holds them (the cache's
  // sweep frees what only the cache holds).
  ASSERT_EQ(gates.made.size(), 2u);
  for (MeshId id : gates.made) EXPECT_TRUE(rs->mesh_bounds(id).valid);
}

TEST_F(Streaming, MeasuringWaitsForTheEyeToMoveOrTurn) {
  gates.hold = true;
  ASSERT_TRUE(build(map_of({Part{{500, 0, 0}, {2, 2, 2}, 6, 0}})));
  Assets::ahead_ = {1, 0, 0};
  world->look_again();  // build looked nowhere: any direction is a turn
  ASSERT_TRUE(world->stream->measuring);
  ASSERT_TRUE(measured());
  EXPECT_EQ(world->stream->facing, (Vec3{1, 0, 0}));

  Assets::eye = {47, 0, 0};
  world->look_again();
  EXPECT_FALSE(world->stream->measuring);

  Assets::eye = {48, 0, 0};
  world->look_again();
  EXPECT_TRUE(world->stream->measuring);
  Assets::eye = {200, 0, 0};
  world->look_again();  // a job is under way: this changes nothing
  ASSERT_TRUE(measured());
  EXPECT_EQ(world->stream->measured, (Vec3{48, 0, 0}));
  EXPECT_NEAR(world->items[0]->d, 451, 0.1);  // sizes grow by a hair against z-fighting

  Assets::eye = {48, 0, 0};
  Assets::ahead_ = {-1, 0, 0};  // turning about on the spot
  world->look_again();
  EXPECT_TRUE(world->stream->measuring);
  ASSERT_TRUE(measured());
  EXPECT_NEAR(world->items[0]->d, 2 * 451, 0.1);  // now behind
}

TEST_F(Streaming, TicketsAndWaitingPicturesFollowTheirDistances) {
  gates.hold = true;
  auto map = map_of({Part{{50, 0, 0}, {2, 2, 2}, 6, 0}, Part{{0, 0, 0}, {2, 2, 2}, 0, -1}});
  map.head["textures"] = {{"mesh0", "tex9"}};  // the mesh part wears picture "tex9:0"
  auto picture = std::make_shared<Ask>(400);
  auto hole = std::make_shared<Ask>(400);
  auto other = std::make_shared<Ask>(400);
  Assets::waiting["ttex9"] = picture;
  Assets::waiting["htex9"] = hole;
  Assets::waiting["tother"] = other;
  ASSERT_TRUE(build(map));
  // The first settling asked for the mesh ahead, with a ticket at the item's distance.
  EXPECT_EQ(prefetched, std::vector<std::string>{"mmesh0"});
  auto mesh_item = *std::find_if(world->items.begin(), world->items.end(),
                                 [](const ItemPtr& i) { return i->shape == "mmesh0"; });
  ASSERT_TRUE(mesh_item->ask);
  EXPECT_NEAR(mesh_item->d, 49, 0.1);
  EXPECT_DOUBLE_EQ(mesh_item->ask->d.load(), mesh_item->d);
  EXPECT_DOUBLE_EQ(picture->d.load(), mesh_item->d);
  EXPECT_DOUBLE_EQ(hole->d.load(), mesh_item->d);
  EXPECT_DOUBLE_EQ(other->d.load(), 400);

  // Farther now, and behind: the ticket and the picture load move back.
  Assets::eye = {150, 0, 0};
  Assets::ahead_ = {1, 0, 0};
  world->look_again();
  ASSERT_TRUE(measured());
  EXPECT_NEAR(mesh_item->d, 2 * 99, 0.1);
  EXPECT_DOUBLE_EQ(mesh_item->ask->d.load(), mesh_item->d);
  EXPECT_DOUBLE_EQ(picture->d.load(), mesh_item->d);
  EXPECT_EQ(prefetched.size(), 1u) << "the prefetch runs once";
  Assets::waiting.clear();
}

TEST_F(Streaming, AFetchStopsWhenTheWorldLeavesTheScene) {
  gates.hold = true;
  World* w = world.get();
  tree->root()->add_child(std::move(world));
  ASSERT_TRUE(build(map_of({Part{{10, 0, 0}, {2, 2, 2}, 6, 0}}), w));
  ASSERT_EQ(gates.asked.size(), 1u);
  world = std::unique_ptr<World>(static_cast<World*>(tree->root()->remove_child(w).release()));
  gates.open("mesh0");
  frames(5);
  EXPECT_EQ(world->items.size(), 1u);
  EXPECT_EQ(world->stream->flying, 1);
  EXPECT_EQ(world->drawn["batches"], 0);
}

}  // namespace
}  // namespace kiv
