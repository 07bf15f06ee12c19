// The inspection model over a small tree, entity table, players list and map: ids and codes,
// resolving texts, navigation and paths, the developer files (damaged ones included), grouping
// of large maps, indexing in frame slices, class flattening and categories, properties and
// boxes.
#include "dev/things.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "main_node.h"
#include "platform/clock.h"
#include "scene/tree_.h"

namespace kiv {
namespace {

using nlohmann::json;
using Id = Things::Id;

// The bytes of a parts file: `rows` rows, each made by `make` from its floats and ints.
struct Row {
  float f[13] = {0, 0, 0, 0, 0, 0, 1, 2, 2, 2, 0, 0, 0};
  std::int32_t i[6] = {0, 0, -1, 0xff0000, 0, 9};
};
std::string parts_file(const std::vector<Row>& rows) {
  std::string out(rows.size() * 76, '\0');
  for (std::size_t p = 0; p < rows.size(); ++p) {
    std::memcpy(out.data() + 52 * p, rows[p].f, 52);
    std::memcpy(out.data() + 52 * rows.size() + 24 * p, rows[p].i, 24);
  }
  return out;
}

class ThingsUnit : public ::testing::Test {
 protected:
  ThingsUnit() {
    tree.apply(json::array({
                   json::array({"new", 2, "Workspace", 1, {{"Name", "Workspace"}}}),
                   json::array({"new", 3, "Lighting", 1, {{"Name", "Lighting"}}}),
                   json::array({"new", 4, "Players", 1, json::object()}),
                   json::array({"new", 10, "Model", 2, {{"Name", "House"}}}),
                   json::array({"new", 11, "Part", 10, {{"Name", "Door"}}}),
                   json::array({"new", 12, "Folder", 2, {{"Name", "Props"}}}),
                   json::array({"new", 20, "Part", 999, {{"Name", "Lost"}}}),
               }),
               true);
    players.resize(2);
    players[0].id = 1, players[0].char_ = 7, players[0].name = "ana";
    players[1].id = 2, players[1].name = "bo";
    auto c = std::make_shared<Ent>();
    c->id = 7;
    c->ctl = 1;
    c->cur.v = {10, 20, 30, 0, 0, 0, 1};
    auto car = std::make_shared<Ent>();
    car->id = 8;
    car->kind = "car";
    car->model = "Jeep";
    car->cur.v = {0, 0, 0, 0, 0, 0, 1};
    ents = {{7, c}, {8, car}};
    things.live = {&tree, &players, &ents, &cars, false};
  }
  // Loads a map of `n` rows; row p has kind p % 3 and material p % 2 unless `edit` says otherwise.
  void map(int n, std::function<void(int, Row&)> edit = {}, json head = json::object()) {
    std::vector<Row> rows(static_cast<std::size_t>(n));
    for (int p = 0; p < n; ++p) {
      rows[std::size_t(p)].i[0] = p % 3;
      rows[std::size_t(p)].i[4] = (p % 2) << 8;
      if (edit) edit(p, rows[std::size_t(p)]);
    }
    head["count"] = n;
    ASSERT_TRUE(things.learn_parts(parts_file(rows), head));
    while (!things.index_some()) {
    }
  }
  Tree_ tree;
  std::vector<PlayerRecord> players;
  std::map<int, EntPtr> ents;
  json cars = {{"Jeep", {{"size", {5, 3, 9}}}}};
  Things things;
};

TEST_F(ThingsUnit, CodesAndResolvedTexts) {
  struct Case {
    json in;
    Id id;
  };
  const Case cases[] = {
      {42, 42},
      {"42", 42},
      {"m12", Things::MAP + 12},
      {"c5", Things::VM + 5},
      {"e3", Things::ENT + 3},
      {"p2", Things::PLR + 2},
      {"g1000", Things::GROUP + 1000},
      {"Workspace", 2},
      {"House.Door", 11},
      {"game.House.Door", 11},
      {"Workspace.House", 10},
      {"x12", 0},  // another letter and digits is a path, and names nothing here
      {"House.Window", 0},
      {"Players", 4},  // the service sorts ahead of the fixed root of the same title
      {"Characters", Things::CHARS},
      {json::array(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(things.resolve(c.in), c.id) << c.in.dump();
  for (Id id : {Id{42}, Things::VM + 5, Things::ENT + 3, Things::PLR + 2, Things::MAP + 12, Things::CHARS})
    EXPECT_EQ(things.resolve(things.code(id)), id) << things.code(id);
  EXPECT_EQ(things.code(Things::CHARS), "g1000000002");
  EXPECT_EQ(things.code(0), "");
}

TEST_F(ThingsUnit, TreeNavigationPathsAndRoots) {
  things.learn_explorer(R"({"order": {"Workspace": 1, "Players": 2}})");
  const std::vector<Id> roots = things.roots();
  // Weighted classes first, then the unlisted ones by title; then the fixed roots.
  EXPECT_EQ(roots, (std::vector<Id>{2, 4, 3, Things::NONE, Things::PEOPLE, Things::CHARS, Things::CARS,
                                    Things::WORLD}));
  EXPECT_EQ(things.kids(2), (std::vector<Id>{10, 12}));
  EXPECT_EQ(things.size(2), 2u);
  EXPECT_EQ(things.parent(11), 10);
  EXPECT_EQ(things.parent(2), 0);
  EXPECT_EQ(things.title(4), "Players");  // no Name: its class
  EXPECT_EQ(things.cls(11), "Part");
  EXPECT_EQ(things.path(2), "Workspace");
  EXPECT_EQ(things.path(12), "Props");
  EXPECT_EQ(things.path(11), "House.Door");
  EXPECT_EQ(things.kids(Things::NONE), (std::vector<Id>{20}));
  EXPECT_EQ(things.parent(20), 0);
  EXPECT_TRUE(things.exists(20));
  EXPECT_FALSE(things.exists(21));
  EXPECT_FALSE(things.exists(Things::VM + 1));  // no VM adapter in this build
  EXPECT_EQ(things.title(Things::VM + 1), "?");
  EXPECT_EQ(things.prop(11, "ClassName"), "Part");
  EXPECT_EQ(things.prop(11, "Name"), "Door");
  EXPECT_TRUE(things.prop(11, "Nope").is_null());
}

TEST_F(ThingsUnit, PlayersEntitiesAndWho) {
  EXPECT_EQ(things.kids(Things::PEOPLE), (std::vector<Id>{Things::PLR + 1, Things::PLR + 2}));
  EXPECT_EQ(things.kids(Things::CHARS), (std::vector<Id>{Things::ENT + 7}));
  EXPECT_EQ(things.kids(Things::CARS), (std::vector<Id>{Things::ENT + 8}));
  EXPECT_EQ(things.title(Things::ENT + 7), "ana");
  EXPECT_EQ(things.title(Things::ENT + 8), "Jeep");
  EXPECT_EQ(things.cls(Things::ENT + 8), "Car");
  EXPECT_EQ(things.parent(Things::ENT + 7), Things::CHARS);
  EXPECT_EQ(things.path(Things::ENT + 7), "Characters.ana");
  EXPECT_EQ(things.title(Things::PLR + 9), "?");
  EXPECT_EQ(things.who(0), "server");
  EXPECT_EQ(things.who(-1), "nobody");
  EXPECT_EQ(things.who(2), "bo");
  EXPECT_EQ(things.who(5), "player 5");
  for (auto [slot, state] :
       std::vector<std::pair<double, std::string>>{{9, "lie"}, {-1, "air"}, {2, "swim"}}) {
    ents[7]->cur.v[15] = slot;
    EXPECT_EQ(things.prop(Things::ENT + 7, "State"), state) << slot;
  }
  // A character's box stands 0.2 below its centre; a car takes its model's size.
  auto b = things.box(Things::ENT + 7);
  ASSERT_TRUE(b);
  EXPECT_NEAR(b->at.origin.y, 19.8f, 1e-5);
  EXPECT_EQ(b->size, (Vec3{4, 5.6f, 1.6f}));
  EXPECT_EQ(things.box(Things::ENT + 8)->size, (Vec3{5, 3, 9}));
  EXPECT_EQ(things.box(Things::PLR + 1)->at.origin.x, 10);
  EXPECT_FALSE(things.box(Things::PLR + 2));  // no character
  EXPECT_EQ(things.prop(Things::PLR + 1, "Name"), "ana");
}

TEST_F(ThingsUnit, FlatAndGroupedMaps) {
  map(300);
  EXPECT_EQ(things.kids(Things::WORLD).size(), 300u);
  EXPECT_EQ(things.parent(Things::MAP + 5), Things::WORLD);
  EXPECT_TRUE(things.groups.empty());

  map(301);
  const std::vector<Id> kinds = things.kids(Things::WORLD);
  ASSERT_EQ(kinds, (std::vector<Id>{Things::GROUP, Things::GROUP + 1000, Things::GROUP + 2000}));
  EXPECT_EQ(things.title(Things::GROUP + 1000), "Ball");
  EXPECT_EQ(things.cls(Things::GROUP + 1000), "Group");
  // Row 1 is kind 1, material 1: group g1000 holds its material groups in order of first parts.
  EXPECT_EQ(things.kids(Things::GROUP + 1000), (std::vector<Id>{Things::GROUP + 1002, Things::GROUP + 1001}));
  EXPECT_EQ(things.title(Things::GROUP + 1002), "grid");
  const std::vector<Id> grid_balls = things.kids(Things::GROUP + 1002);
  EXPECT_EQ(grid_balls.front(), Things::MAP + 1);
  EXPECT_EQ(grid_balls[1], Things::MAP + 7);
  EXPECT_EQ(things.parent(Things::MAP + 1), Things::GROUP + 1002);
  EXPECT_EQ(things.parent(Things::GROUP + 1002), Things::GROUP + 1000);
  EXPECT_EQ(things.parent(Things::GROUP + 1000), Things::WORLD);
  EXPECT_EQ(things.path(Things::MAP + 1), "Map.Ball.grid.grid");
  EXPECT_EQ(things.resolve("Map.Ball.grid"), Things::GROUP + 1002);
  EXPECT_EQ(things.prop(Things::GROUP + 1002, "Children"), grid_balls.size());
  EXPECT_FALSE(things.exists(Things::MAP + 301));
  // A group's box is the world-aligned union of its members' boxes.
  auto b = things.box(Things::GROUP + 1002);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size, (Vec3{2, 2, 2}));
}

TEST_F(ThingsUnit, MapPartTitlesAndProperties) {
  map(4,
      [](int p, Row& r) {
        r.f[0] = float(p);
        r.f[3] = 0, r.f[4] = 0.7071068f, r.f[5] = 0, r.f[6] = 0.7071068f;  // 90 degrees about Y
        r.i[0] = 6;
        r.i[2] = p == 1 ? 0 : -1;
        r.i[3] = 0x336699;
        r.i[4] = (p == 3 ? 7 << 8 : 2 << 8) | 51;
        r.i[5] = p == 0 ? 0 : 0b1011;
      },
      {{"names", {"Gate", ""}}, {"meshIds", {"123"}}, {"textures", {{"123", "rbxassetid://9"}}}});
  EXPECT_EQ(things.title(Things::MAP + 0), "Gate");
  EXPECT_EQ(things.title(Things::MAP + 1), "123");   // a mesh, no name
  EXPECT_EQ(things.title(Things::MAP + 2), "rock");  // neither: its material
  EXPECT_EQ(things.title(Things::MAP + 3), "7");     // material beyond the head's list
  EXPECT_EQ(things.cls(Things::MAP + 0), "MeshPart");
  EXPECT_EQ(things.prop(Things::MAP + 1, "Color"),
            json::array({"c3", 0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0}));
  EXPECT_EQ(things.prop(Things::MAP + 1, "Material"), json::array({"en", "Material", "rock"}));
  EXPECT_EQ(things.prop(Things::MAP + 1, "Transparency"), 0.2);
  EXPECT_EQ(things.prop(Things::MAP + 1, "TextureID"), "rbxassetid://9");
  EXPECT_EQ(things.prop(Things::MAP + 1, "MeshId"), "123");
  EXPECT_TRUE(things.prop(Things::MAP + 2, "MeshId").is_null());
  EXPECT_EQ(things.prop(Things::MAP + 1, "Anchored"), true);
  EXPECT_EQ(things.prop(Things::MAP + 1, "CanQuery"), false);
  EXPECT_EQ(things.prop(Things::MAP + 3, "Position"), json::array({"v3", 3, 0, 0}));
  const json cf = things.prop(Things::MAP + 0, "CFrame");
  ASSERT_EQ(cf.size(), 13u);
  EXPECT_NEAR(cf[6].get<double>(), 1, 1e-5);  // row 0 of a turn about Y: (0, 0, 1)
  EXPECT_EQ(things.props(Things::MAP + 0).size(), 11u);
  EXPECT_EQ(things.props(Things::MAP + 0)[0].first, "Size");
  // Flag rows: collision without ray answers is solid; visible only is thin; neither is neither.
  EXPECT_EQ(things.solid, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(things.thin.empty());
}

TEST_F(ThingsUnit, DamagedPartsFilesLeaveTheMapEmpty) {
  std::vector<Row> rows(3);
  const std::string good = parts_file(rows);
  struct Case {
    const char* what;
    std::string bytes;
    json head;
  };
  const Case cases[] = {
      {"short", good.substr(0, good.size() - 1), {{"count", 3}}},
      {"padded", good + "x", {{"count", 3}}},
      {"empty for a count", "", {{"count", 3}}},
      {"no count", good, json::object()},
      {"negative count", good, {{"count", -3}}},
      {"huge count", good, {{"count", 1e18}}},
      {"count not a number", good, {{"count", "3"}}},
      {"head not an object", good, json::array()},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(things.learn_parts(c.bytes, c.head)) << c.what;
    EXPECT_EQ(things.parts, 0) << c.what;
    EXPECT_TRUE(things.index_some()) << c.what;
    EXPECT_TRUE(things.kids(Things::WORLD).empty()) << c.what;
    EXPECT_FALSE(things.exists(Things::MAP)) << c.what;
  }
  // A wild kind, mesh or material index in a good file reads as digits, never out of bounds.
  rows[0].i[0] = 1 << 30;
  rows[0].i[2] = 77;
  rows[0].i[4] = -1;
  ASSERT_TRUE(things.learn_parts(parts_file(rows), {{"count", 3}, {"mats", json::array()}}));
  EXPECT_TRUE(things.index_some());
  EXPECT_EQ(things.cls(Things::MAP), std::to_string(1 << 30));
  EXPECT_EQ(things.title(Things::MAP), "77");
  EXPECT_EQ(things.mat(0), "-1");
  EXPECT_EQ(things.mat(1), "plastic");  // no materials in the head: the own list
  EXPECT_EQ(things.prop(Things::MAP, "MeshId"), "77");
}

TEST_F(ThingsUnit, IndexingYieldsAfterEachSlice) {
  std::uint64_t us = 0;
  Clock::set_source([&us] { return us += 100; });  // every clock reading costs 100 µs
  std::vector<Row> rows(20000);
  ASSERT_TRUE(things.learn_parts(parts_file(rows), {{"count", 20000}}));
  int slices = 1;
  while (!things.index_some(1000)) ++slices;
  Clock::reset_source();
  // 256 rows between clock readings, ten readings to a slice of 1000 µs: 8 slices in all.
  EXPECT_EQ(slices, 8);
  EXPECT_EQ(things.solid.size(), 20000u);
  std::size_t grouped = 0;
  for (auto& [id, list] : things.groups)
    if ((id - Things::GROUP) % 1000 != 0) grouped += list.size();
  EXPECT_EQ(grouped, 20000u);
}

TEST_F(ThingsUnit, ExplorerAndClassFiles) {
  // Without files every property is "Data" and nothing has defaults.
  EXPECT_EQ(things.head("Part", "Size"), "Data");
  EXPECT_TRUE(things.class_("Part").d.empty());
  things.learn_explorer("[1, 2]");  // not an object: ignored
  EXPECT_EQ(things.head("Part", "Size"), "Data");
  things.learn_explorer(R"({"order": {"Part": 5}, "one": {"BasePart.Size": "Shape"},
                            "heads": {"Look": "Color,Size", "Behaviour": "Anchored,Color"}})");
  things.learn_classes(R"({"classes": {
      "Instance": {"d": {"Archivable": true}, "p": {"Name": "String", "ClassName": "String!"}},
      "BasePart": {"s": "Instance", "d": {"Size": ["v3", 4, 1, 2]}, "p": {"Size": "Vector3"}},
      "Part": {"s": "BasePart", "d": {"Size": ["v3", 4, 1.2, 2], "Name\u0000": "Part"}},
      "Loop": {"s": "Loop"}},
    "enums": {"Material": {"Plastic": 256, "Grass": 512, "Glass": 1568, "Brick": 848}}})");
  const Things::Flat& part = things.class_("Part");
  EXPECT_EQ(part.d["Size"], json::array({"v3", 4, 1.2, 2}));
  EXPECT_EQ(part.d["Archivable"], true);
  EXPECT_EQ(part.d["Name"], "Part");  // the escaped NUL was dropped before parsing
  EXPECT_EQ(part.p["ClassName"], "String!");
  EXPECT_EQ(part.chain, (std::set<std::string>{"Instance", "BasePart", "Part"}));
  EXPECT_EQ(things.class_("Loop").chain, (std::set<std::string>{"Loop"}));
  EXPECT_TRUE(things.class_("Nothing").chain.empty());
  EXPECT_EQ(things.head("Part", "Size"), "Shape");       // from the superclass's entry
  EXPECT_EQ(things.head("Part", "Color"), "Behaviour");  // the later category wins
  EXPECT_EQ(things.head("Part", "Transparency"), "-");   // categories exist, none names it
  EXPECT_EQ(things.prop(11, "Archivable"), true);        // a default through the chain
  EXPECT_EQ(things.enum_items("Material"), (std::vector<std::string>{"Plastic", "Grass", "Glass", "Brick"}));
  things.learn_classes("{not json");
  EXPECT_TRUE(things.class_("Part").chain.empty());  // a broken file leaves no classes
  EXPECT_TRUE(things.enum_items("Material").empty());
}

TEST_F(ThingsUnit, ShutForgetsTheFiles) {
  map(10);
  things.learn_explorer(R"({"heads": {"Look": "Color"}})");
  things.ready = true;
  things.shut();
  EXPECT_FALSE(things.ready);
  EXPECT_EQ(things.parts, 0);
  EXPECT_EQ(things.head("Part", "Color"), "Data");
  EXPECT_TRUE(things.kids(Things::WORLD).empty());
}

TEST_F(ThingsUnit, EditRequests) {
  EXPECT_EQ(Things::set_request(11, "Color", json::array({"c3", 1, 0, 0})),
            json({{"do", "set"}, {"id", 11}, {"k", "Color"}, {"v", {"c3", 1, 0, 0}}}));
  EXPECT_EQ(Things::tag_request(11, "Door", false),
            json({{"do", "tag"}, {"id", 11}, {"tag", "Door"}, {"on", false}}));
  EXPECT_EQ(Things::del_request(11), json({{"do", "del"}, {"id", 11}}));
}

}  // namespace
}  // namespace kiv
