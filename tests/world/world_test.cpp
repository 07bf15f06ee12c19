// Building the world: the head kept, the rows sorted into batch sets and grouped into streaming
// items, the start point, the map line, the far-field rule, and rows streamed in until settled.
#include "world/world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>

#include "platform/log.h"
#include "world/generated_map.h"
#include "world/map_head.h"
#include "world/map_rows.h"
#include "world/map_sorter.h"
#include "world/near.h"
#include "world/stream_fixture.h"
#include "world/water_boxes.h"

namespace kiv {
namespace {

using testing::map_of;
using testing::Part;

class WorldBuild : public testing::WorldFixture {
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
};

TEST_F(WorldBuild, GroupsTheSortedSetsIntoItemsAndStreamsThemAllIn) {
  auto map = testing::generate_map(300);
  map.head["water"] = {{0, 0, 0, 10, 2, 10}};
  // The sets the world will have sorted, for comparison.
  std::string why;
  auto head = MapHead::read(map.head, map.bin.size(), &why);
  ASSERT_TRUE(head) << why;
  BatchSet sets;
  MapSorter::sort(*head, MapRows::read(*head, map.bin), sets, nullptr);
  std::set<std::string> mesh_shapes;
  int primitive_sets = 0, parts = 0;
  for (const auto& [key, list] : sets) {
    parts += int(list.size());
    if (UnitMeshes::is_primitive(key.shape))
      ++primitive_sets;
    else
      mesh_shapes.insert(key.shape);
  }

  ASSERT_TRUE(build(map.head, map.bin));
  EXPECT_EQ((*world->head)["count"], 300);
  EXPECT_EQ(world->water.size(), 1u);
  EXPECT_EQ(world->spot, (Vec3{0, 10, 0}));
  EXPECT_TRUE(world->in_water({1, 0.5f, 1}));
  EXPECT_FALSE(world->in_water({1, 5, 1}));

  // build returns once streaming has begun; the batches arrive over the following frames.
  EXPECT_GT(world->stream->fetches, 0);
  ASSERT_TRUE(frames_until([&] { return world->items.empty(); }));
  EXPECT_EQ(world->drawn["waiting"], 0);
  EXPECT_EQ(world->drawn["batches"], int(sets.size()));
  EXPECT_EQ(world->drawn["parts"], parts);
  // Each mesh shape was fetched once for all its sets ("m5" and "*m5" share the cached mesh),
  // and asked for ahead of time.
  std::multiset<std::string> names, asked(gates.asked.begin(), gates.asked.end());
  for (const auto& shape : mesh_shapes) names.insert(shape.substr(shape.find('m') + 1));
  EXPECT_EQ(asked, names);
  EXPECT_EQ(prefetched.size(), mesh_shapes.size());
  EXPECT_EQ(world->stream->fetches, primitive_sets + int(mesh_shapes.size()));

  const std::regex map_line(
      "MAP 300 parts in " + std::to_string(sets.size()) +
      " batches: sorted in \\d+ ms by the (library|application), the first fetched after \\d+ ms");
  int matched = 0;
  for (const auto& l : lines) matched += std::regex_search(l, map_line);
  EXPECT_EQ(matched, 1);
  EXPECT_EQ(lines_with("MAP streaming settled"), 1);
}

TEST_F(WorldBuild, ABrokenMapLogsAnErrorAndBuildsNothing) {
  auto map = testing::generate_map(50);
  ASSERT_TRUE(build(map.head, map.bin.substr(0, map.bin.size() - 4)));  // the rows are cut short
  EXPECT_TRUE(world->items.empty());
  EXPECT_EQ(world->left(1e9), 0);
  EXPECT_EQ(lines_with("MAP the map could not be read"), 1);
  // No map, no rows: row operations and questions answer quietly.
  world->hide_row(3);
  EXPECT_EQ(world->ray({0, 10, 0}, {0, -10, 0}), -1.0f);
  EXPECT_FALSE(world->in_water({0, 0, 0}));
}

TEST_F(WorldBuild, AnEmptyMapHasNothingLeftAtOnce) {
  auto map = map_of({});
  ASSERT_TRUE(build(map));
  EXPECT_TRUE(world->items.empty());
  EXPECT_EQ(world->left(1e9), 0);
  EXPECT_EQ(world->drawn["batches"], 0);
  EXPECT_EQ(world->drawn["waiting"], 0);
  EXPECT_TRUE(world->stream->settled);
  EXPECT_EQ(lines_with("MAP 0 parts in 0 batches"), 1);
}

TEST_F(WorldBuild, TheStartPointIsTheFirstSpawnOfFourElements) {
  struct Case {
    const char* name;
    nlohmann::json spawns;
    Vec3 spot;
  };
  const std::vector<Case> cases = {
      {"the short entry is skipped", {{"a", 1, 2}, {"b", 10, 20, 30}}, {10, 20, 30}},
      {"the first of two whole entries", {{"a", 1, 2, 3}, {"b", 10, 20, 30}}, {1, 2, 3}},
      {"no entries", nlohmann::json::array(), {0, 0, 0}},
      {"only short entries", {{"a", 1, 2}}, {0, 0, 0}},
      {"not a list", "here", {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Assets::eye = {99, 99, 99};
    Assets::ahead_ = {1, 0, 0};
    auto map = map_of({Part{{5, 0, 5}}}, c.spawns);
    world = std::make_unique<World>();
    ASSERT_TRUE(build(map));
    EXPECT_EQ(world->spot, c.spot);
    // Measuring starts from there, looking nowhere.
    EXPECT_EQ(world->stream->measured, c.spot);
    EXPECT_EQ(world->stream->facing, (Vec3{}));
  }
}

TEST(World, TheFarFieldNeedsABigMapOnADesktopDisplay) {
  struct Case {
    bool phone;
    int count;
    bool headless;
    const char* hlod;
    bool wanted;
  };
  const std::vector<Case> cases = {
      {false, 8001, false, nullptr, true},  {false, 8000, false, nullptr, false},
      {true, 20000, false, nullptr, false}, {false, 20000, true, nullptr, false},
      {false, 20000, false, "0", false},    {false, 20000, false, "1", true},
      {false, 20000, false, "", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(World::wants_far_field(c.phone, c.count, c.headless, c.hlod), c.wanted)
        << c.phone << " " << c.count << " " << c.headless << " " << (c.hlod ? c.hlod : "unset");
}

TEST_F(WorldBuild, CollidersAreMadeOnlyWhenTheNativePhysicsDoesNotOwnCollision) {
  // Rows 0 and 2 collide; row 1 does not.
  auto map = map_of({Part{{0, 0, 0}, {4, 1, 4}, 0, -1, 9}, Part{{10, 0, 0}, {4, 1, 4}, 0, -1, 8},
                     Part{{20, 0, 0}, {4, 1, 4}, 0, -1, 9}});
  for (bool answers : {false, true}) {
    SCOPED_TRACE(answers ? "native physics" : "own physics");
    Bodies::answers = answers;
    world = std::make_unique<World>();
    world->stream->load_mesh = gates.loader();
    ASSERT_TRUE(build(map));
    EXPECT_EQ(world->batches->solid(), answers ? std::vector<int>{} : (std::vector<int>{0, 2}));
    // Sorted either way (on a worker with the native physics).
    ASSERT_TRUE(frames_until([&] { return world->items.empty(); }));
    EXPECT_EQ(world->drawn["parts"], 3);
  }
}

TEST_F(WorldBuild, RowOperationsReachTheDrawnBatches) {
  auto map = map_of({Part{{0, 0, 0}}, Part{{300, 0, 0}}});
  world->hide_row(1);  // before any map: nothing to hide, nothing breaks
  ASSERT_TRUE(build(map));
  world->hide_row(1);  // before its batch exists: the mark holds
  ASSERT_TRUE(frames_until([&] { return world->items.empty(); }));
  EXPECT_TRUE(world->batches->is_hidden(1));
  EXPECT_EQ(world->batches->instances_of(1).size(), 1u);
  world->lend(1);
  EXPECT_TRUE(world->batches->is_lent(1));
  world->paid(1);
  EXPECT_FALSE(world->batches->is_lent(1));
  world->show_row(1);
  EXPECT_FALSE(world->batches->is_hidden(1));
}

struct WaterCase {
  Vec3 p;
  bool wet;
};

TEST(WaterBoxes, ATestAgainstTheBoxesIsStrictAndSkipsBrokenEntries) {
  WaterBoxes boxes;
  boxes.set(nlohmann::json::parse(R"([[0, 0, 0, 10, 4, 10], [4, 0, 0, 10, 4, 10],
      "broken", [1, 2, 3], [1, 2, 3, 4, 5, "six"], [100, 0, 0, 2, 2, 2]])"));
  EXPECT_EQ(boxes.size(), 3u);
  const std::vector<WaterCase> cases = {
      {{0, 0, 0}, true},      {{4.9f, 1.9f, -4.9f}, true}, {{-5, 0, 0}, false},   // on the face
      {{0, 2, 0}, false},     {{0, 0, 5}, false},          {{8.9f, 0, 0}, true},  // the second box
      {{9, 0, 0}, false},     {{100, 0.5f, 0}, true},      {{100, 1, 0}, false},
      {{0, -2.1f, 0}, false}, {{NAN, 0, 0}, false},
  };
  for (const WaterCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.p.x << "," << c.p.y << "," << c.p.z);
    EXPECT_EQ(boxes.holds(c.p), c.wet);
  }
  // A map without water, or with a water value that is not a list, is dry everywhere.
  boxes.set(nlohmann::json());
  EXPECT_FALSE(boxes.holds({0, 0, 0}));
  boxes.set(nlohmann::json::parse(R"([[0, 0, 0, 10, 4, 10]])"));
  boxes.set(nlohmann::json::object());
  EXPECT_FALSE(boxes.holds({0, 0, 0}));
}

TEST_F(WorldBuild, ThePhoneMapAnswersTheWaterTestWithoutLayingOutItsRows) {
  // One part over the phone map's limit: drawn from cells, its rows never laid out.
  auto map = testing::generate_map(Near::FEW + 1);
  map.head["water"] = {{0, 0, 0, 10, 2, 10}, "broken", {40, 0, 0, 4, 4, 4}};
  Near near;
  ASSERT_TRUE(build(map.head, map.bin, &near));
  ASSERT_FALSE(near.plain);
  EXPECT_EQ(near.batches, nullptr);
  EXPECT_EQ(lines_with("MAP water box 1 is not six numbers"), 1);
  for (const WaterCase& c : std::vector<WaterCase>{{{1, 0.5f, 1}, true},
                                                   {{1, 5, 1}, false},
                                                   {{5, 0, 0}, false},
                                                   {{41, 1, -1}, true},
                                                   {{41.9f, -1.9f, 1.9f}, true},
                                                   {{42, 0, 0}, false}}) {
    SCOPED_TRACE(::testing::Message() << c.p.x << "," << c.p.y << "," << c.p.z);
    EXPECT_EQ(near.in_water(c.p), c.wet);
  }
}

}  // namespace
}  // namespace kiv
