// Replication op sequences applied to the tree, each with the tree it must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "scene/parts.h"
#include "scene/tree_.h"
#include "world/batches.h"
#include "world/world.h"

namespace kiv {
namespace {

using json = nlohmann::json;
using Id = Tree_::Id;

json parse(const std::string& text) {
  json v = json::parse(text, nullptr, false);
  EXPECT_FALSE(v.is_discarded()) << text;
  return v;
}

// The tree as text: roots by id, each "id:Class" with its children in child order in brackets.
std::string dump(const Tree_& t) {
  std::vector<Id> roots;
  for (auto& [id, n] : t.all)
    if (!t.get(n->parent) || !t.get(n->parent)->kids.contains(id)) roots.push_back(id);
  std::sort(roots.begin(), roots.end());
  std::ostringstream out;
  std::function<void(Id)> put = [&](Id id) {
    const Tree_::N* n = t.get(id);
    out << id << ":" << n->cls;
    auto kids = n->kids.list();
    if (kids.empty()) return;
    out << "[";
    for (std::size_t i = 0; i < kids.size(); ++i) {
      if (i) out << " ";
      put(kids[i]);
    }
    out << "]";
  };
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (i) out << " ";
    put(roots[i]);
  }
  return out.str();
}

std::string ids(const std::vector<Id>& v) {
  std::ostringstream out;
  for (std::size_t i = 0; i < v.size(); ++i) out << (i ? " " : "") << v[i];
  return out.str();
}

// A Workspace (1) with a Model (2) that holds a Part (3) with an Attachment (4), a second
// Model (5) and ReplicatedStorage (6).
constexpr const char* PLACE = R"([
  ["new", 1, "Workspace", null, {}],
  ["new", 2, "Model", 1, {}],
  ["new", 3, "Part", 2, {"CFrame": ["cf", 1, 2, 3, 1, 0, 0, 0, 1, 0, 0, 0, 1]}],
  ["new", 4, "Attachment", 3, {"CFrame": ["cf", 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]}],
  ["new", 5, "Model", 1, {}],
  ["new", 6, "ReplicatedStorage", null, {}]
])";

TEST(TreeOps, SequencesGiveTheirTree) {
  struct Case {
    const char* what;
    const char* ops;  // applied after PLACE
    const char* tree;
    const char* lost;
  };
  const Case cases[] = {
      {"creation", "[]", "1:Workspace[2:Model[3:Part[4:Attachment]] 5:Model] 6:ReplicatedStorage", ""},
      {"re-parenting keeps arrival order", R"([["new", 7, "Part", 5, {}], ["par", 3, 5]])",
       "1:Workspace[2:Model 5:Model[7:Part 3:Part[4:Attachment]]] 6:ReplicatedStorage", ""},
      {"deleting a model deletes what lies below it, children first", R"([["del", 2]])",
       "1:Workspace[5:Model] 6:ReplicatedStorage", "4 3 2"},
      {"a new of another class drops the old record and its subtree", R"([["new", 2, "Folder", 1, {}]])",
       "1:Workspace[5:Model 2:Folder] 6:ReplicatedStorage", "4 3 2"},
      {"a new of the same class replaces too while the place is not mapped", R"([["new", 3, "Part", 5, {}]])",
       "1:Workspace[2:Model 5:Model[3:Part]] 6:ReplicatedStorage", "4 3"},
      {"a child before its parent is attached when the parent comes",
       R"([["new", 11, "Part", 10, {}], ["new", 12, "Attachment", 11, {}],
           ["new", 10, "Model", 1, {}]])",
       "1:Workspace[2:Model[3:Part[4:Attachment]] 5:Model 10:Model[11:Part[12:Attachment]]] "
       "6:ReplicatedStorage",
       ""},
      {"and deleting that parent removes it",
       R"([["new", 11, "Part", 10, {}], ["new", 10, "Model", 1, {}], ["del", 10]])",
       "1:Workspace[2:Model[3:Part[4:Attachment]] 5:Model] 6:ReplicatedStorage", "11 10"},
      {"a child re-parented to a missing parent is attached when it comes",
       R"([["par", 3, 20], ["new", 20, "Model", 5, {}]])",
       "1:Workspace[2:Model 5:Model[20:Model[3:Part[4:Attachment]]]] 6:ReplicatedStorage", ""},
      {"a re-parenting that would make a loop is refused", R"([["par", 2, 4], ["par", 1, 3], ["par", 3, 3]])",
       "1:Workspace[2:Model[3:Part[4:Attachment]] 5:Model] 6:ReplicatedStorage", ""},
      {"a late parent that names its waiting child as its own parent takes it, as a root",
       R"([["new", 31, "Folder", 30, {}], ["new", 30, "Folder", 31, {}]])",
       "1:Workspace[2:Model[3:Part[4:Attachment]] 5:Model] 6:ReplicatedStorage "
       "30:Folder[31:Folder]",
       ""},
      {"an instance that names itself as parent is a root", R"([["new", 40, "Folder", 40, {}]])",
       "1:Workspace[2:Model[3:Part[4:Attachment]] 5:Model] 6:ReplicatedStorage 40:Folder", ""},
      {"an id of 0 names no instance: its ops are skipped and roots stay roots",
       R"([["new", 0, "Workspace", null, {}], ["new", 41, "Folder", null, {}], ["set", 0, "Name", "x"],
           ["stub", 0, "Part", null, {"CFrame": ["cf", 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]}], ["del", 0]])",
       "1:Workspace[2:Model[3:Part[4:Attachment]] 5:Model] 6:ReplicatedStorage 41:Folder", ""},
      {"ids without a record are skipped",
       R"([["set", 99, "Name", "x"], ["att", 99, "a", 1], ["par", 99, 1], ["del", 99]])",
       "1:Workspace[2:Model[3:Part[4:Attachment]] 5:Model] 6:ReplicatedStorage", ""},
      {"malformed ops are skipped, the rest applied",
       R"([5, [], ["new"], ["new", "x", "Part", 1, {}], ["new", 8, 5, 1, {}], ["nope", 1],
           ["new", 8, "Folder", 1, "props"], ["sets", "Name", 3, []], ["par", 8, {}]])",
       "1:Workspace[2:Model[3:Part[4:Attachment]] 5:Model 8:Folder] 6:ReplicatedStorage", ""},
      {"ids above 2^53 stay exact, as numbers or texts",
       R"([["new", 9007199254740993, "Model", 1, {}],
           ["new", 9007199254740995, "Part", "9007199254740993", {}],
           ["new", 9007199254740992, "Folder", 1, {}]])",
       "1:Workspace[2:Model[3:Part[4:Attachment]] 5:Model 9007199254740993:Model"
       "[9007199254740995:Part] 9007199254740992:Folder] 6:ReplicatedStorage",
       ""},
  };
  for (const Case& c : cases) {
    Tree_ t;
    t.apply(parse(PLACE));
    t.apply(parse(c.ops));
    EXPECT_EQ(dump(t), c.tree) << c.what;
    EXPECT_EQ(ids(t.lost), c.lost) << c.what;
  }
}

TEST(TreeOps, PropertiesAndAttributes) {
  Tree_ t;
  t.apply(parse(PLACE));
  t.apply(parse(R"([
    ["set", 3, "Name", "Door"], ["set", 3, "Transparency", 0.5], ["set", 3, "Transparency"],
    ["att", 3, "open", true], ["att", 3, "gone", 1], ["att", 3, "gone", null],
    ["set", 5, "Name", "A"], ["set", 5, "Name", null],
    ["sets", "Color", [3, 77, 5], [["c3", 1, 0, 0], 4, null]]
  ])"));
  const Tree_::N& part = *t.get(3);
  EXPECT_EQ(part.p["Name"], "Door");
  EXPECT_FALSE(part.p.contains("Transparency"));  // a "set" with three elements erases
  EXPECT_EQ(part.a, parse(R"({"open": true})"));
  EXPECT_EQ(Tree_::col(part.p["Color"]), (Color{1, 0, 0}));
  EXPECT_FALSE(t.get(5)->p.contains("Name"));
  // "sets" stores a null as a null.
  ASSERT_TRUE(t.get(5)->p.contains("Color"));
  EXPECT_TRUE(t.get(5)->p["Color"].is_null());
}

TEST(TreeOps, PartNodesFollowTheirHome) {
  Tree_ t;
  t.apply(parse(PLACE));
  Tree_::N& part = *t.get(3);
  ASSERT_NE(part.node, nullptr);
  EXPECT_EQ(part.node->parent(), &t);  // part pivots hang under the tree, not the model
  EXPECT_EQ(part.node->position(), (Vec3{1, 2, 3}));
  Node3D* attachment = t.get(4)->node;
  ASSERT_NE(attachment, nullptr);
  EXPECT_EQ(attachment->parent(), part.node);

  // Between models in the world the pivot stays where it is.
  Node3D* pivot = part.node;
  t.apply(parse(R"([["par", 3, 5]])"));
  EXPECT_EQ(part.node, pivot);
  EXPECT_EQ(part.node->parent(), &t);

  // Into ReplicatedStorage: out of the scene, under limbo; back: in the world again.
  t.apply(parse(R"([["par", 3, 6]])"));
  EXPECT_EQ(part.node->parent(), t.limbo);
  EXPECT_EQ(t.home_of(part), -1);
  EXPECT_EQ(t.get(4)->node->parent(), part.node);
  t.apply(parse(R"([["par", 3, 2]])"));
  EXPECT_EQ(part.node->parent(), &t);
  EXPECT_EQ(t.home_of(part), 0);

  // An attachment moved to another part gets a new node under that part's pivot.
  t.apply(parse(R"([["new", 7, "Part", 5, {}], ["par", 4, 7]])"));
  ASSERT_NE(t.get(4)->node, nullptr);
  EXPECT_EQ(t.get(4)->node->parent(), t.get(7)->node);
  EXPECT_EQ(t.get(4)->node->position(), (Vec3{0, 1, 0}));

  // A drawn part's "CFrame" moves its pivot (a short move slides there over the slide time).
  t.apply(parse(R"([["set", 7, "CFrame", ["cf", 5, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]]])"));
  t.process(Tree_::SLIDE);
  EXPECT_EQ(t.get(7)->node->position(), (Vec3{5, 0, 0}));
  EXPECT_EQ(t.place(4), (Vec3{5, 1, 0}));
}

// A tree that draws its parts into the null renderer, over a world whose physics space takes
// the parts' collision bodies as it does in the running client.
struct DrawnTree {
  std::unique_ptr<RenderServer> rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
  World world;
  Tree_ t;
  DrawnTree() {
    world.batches = std::make_unique<Batches>(nullptr);
    t.world = &world;
    t.render = rs.get();
  }
  ~DrawnTree() { t.clear(); }
  bool blocked(Vec3 at) const { return world.ray(at + Vec3{0, 10, 0}, at - Vec3{0, 10, 0}) >= 0; }
};

TEST(TreeOps, PartsOutsideTheWorldStopNoRays) {
  DrawnTree d;
  d.t.apply(parse(PLACE));
  ASSERT_TRUE(d.blocked({1, 2, 3})) << "a part in the world collides";

  // Stored away it stops nothing; back in the world it collides again.
  d.t.apply(parse(R"([["par", 3, 6]])"));
  EXPECT_FALSE(d.blocked({1, 2, 3}));
  d.t.apply(parse(R"([["par", 3, 2]])"));
  EXPECT_TRUE(d.blocked({1, 2, 3}));

  // A whole model taken out of the world takes its parts' bodies along.
  d.t.apply(parse(R"([["par", 2, 6]])"));
  EXPECT_FALSE(d.blocked({1, 2, 3}));
  d.t.apply(parse(R"([["par", 2, 1]])"));
  EXPECT_TRUE(d.blocked({1, 2, 3}));
  EXPECT_EQ(d.world.batches->physics().body_count(), 1);
}

TEST(TreeOps, MapRowsAreReadAsCheckedWholeNumbers) {
  // A row beyond 32 bits must not wrap onto a real row (4294967301 would read as 5).
  struct Case {
    const char* row;
    std::optional<int> hidden;
  };
  const Case cases[] = {
      {"5", 5},
      {"4294967301", std::nullopt},
      {"-1", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"2147483647", 2147483647},
      {"5.5", std::nullopt},
      {"\"5\"", std::nullopt},
  };
  for (const Case& c : cases) {
    DrawnTree d;
    d.t.apply(parse(std::string(R"([["new", 1, "Workspace", null, {}], ["new", 3, "Part", 1, {"_row": )") +
                    c.row + "}]]"));
    const auto& hidden = d.world.batches->hidden();
    if (c.hidden) {
      EXPECT_EQ(hidden, std::set<int>{*c.hidden}) << c.row;
    } else {
      EXPECT_TRUE(hidden.empty()) << c.row;
    }
  }
}

TEST(TreeOps, NonPartReparentRebuildsNodesBelowIt) {
  // An attachment with a child attachment moves: the child's node must not point at the freed
  // node, and is made again under the moved one.
  Tree_ t;
  t.apply(parse(PLACE));
  t.apply(parse(R"([["new", 9, "Attachment", 4, {}], ["new", 7, "Part", 5, {}], ["par", 4, 7]])"));
  ASSERT_NE(t.get(9)->node, nullptr);
  EXPECT_EQ(t.get(9)->node->parent(), t.get(4)->node);
  EXPECT_EQ(t.get(4)->node->parent(), t.get(7)->node);
  EXPECT_EQ(t.get(3)->node->child_count(), 0u);
}

TEST(TreeOps, ServerOpsAreFilteredWhileTheMapStreams) {
  const char* ops = R"([
    ["new", 50, "Players", null, {}],
    ["new", 51, "Player", 50, {}],
    ["new", 52, "Backpack", 51, {}],
    ["new", 53, "Tool", 52, {}],
    ["new", 54, "Part", 53, {}],
    ["new", 55, "Part", 1, {}],
    ["par", 3, 5]
  ])";
  struct Case {
    bool server, mapped;
    const char* tree;
  };
  const Case cases[] = {
      {true, true,
       "1:Workspace[2:Model[3:Part[4:Attachment]] 5:Model] 6:ReplicatedStorage "
       "50:Players[51:Player[52:Backpack[53:Tool]]]"},
      {false, true,
       "1:Workspace[2:Model 5:Model[3:Part[4:Attachment]] 55:Part] 6:ReplicatedStorage "
       "50:Players[51:Player[52:Backpack[53:Tool[54:Part]]]]"},
      {true, false,
       "1:Workspace[2:Model 5:Model[3:Part[4:Attachment]] 55:Part] 6:ReplicatedStorage "
       "50:Players[51:Player[52:Backpack[53:Tool[54:Part]]]]"},
  };
  for (const Case& c : cases) {
    Tree_ t;
    t.apply(parse(PLACE));
    t.mapped = c.mapped;
    int tools = t.tools;
    t.apply(parse(ops), c.server);
    EXPECT_EQ(dump(t), c.tree) << c.server << c.mapped;
    EXPECT_GT(t.tools, tools);  // the Player, Backpack and Tool count as tool changes
  }
}

TEST(TreeOps, ResentInstanceUnderAMappedPlaceKeepsItsNodeAndChildren) {
  Tree_ t;
  t.apply(parse(PLACE));
  t.mapped = true;
  Node3D* pivot = t.get(3)->node;
  t.apply(parse(R"([["new", 3, "Part", 2,
                    {"CFrame": ["cf", 9, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]}, {"k": 1}]])"));
  const Tree_::N& part = *t.get(3);
  EXPECT_EQ(part.node, pivot);
  EXPECT_EQ(part.node->position(), (Vec3{9, 0, 0}));  // at once, without sliding
  EXPECT_EQ(part.at, 1.0f);
  EXPECT_EQ(part.a, parse(R"({"k": 1})"));
  EXPECT_EQ(dump(t), "1:Workspace[2:Model[3:Part[4:Attachment]] 5:Model] 6:ReplicatedStorage");
  EXPECT_TRUE(t.lost.empty());
}

TEST(TreeOps, StubsHoldAPlaceUntilMadeLive) {
  Tree_ t;
  t.apply(parse(PLACE));
  t.mapped = true;
  t.apply(parse(R"([["stub", 60, "Part", 2, {"CFrame": ["cf", 0, 4, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]}],
                    ["stub", 60, "Model", 2, {}],
                    ["new", 61, "Attachment", 60, {}]])"));
  Tree_::N& stub = *t.get(60);
  EXPECT_TRUE(stub.stub);
  EXPECT_EQ(stub.cls, "Part");  // the second stub was skipped
  ASSERT_NE(stub.node, nullptr);
  EXPECT_EQ(stub.node->position(), (Vec3{0, 4, 0}));
  EXPECT_EQ(t.get(61)->node->parent(), stub.node);  // children hang under the stub's pivot
  t.apply(parse(R"([["new", 60, "Part", 2, {"CFrame": ["cf", 0, 5, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]}]])"));
  EXPECT_FALSE(stub.stub);
  EXPECT_EQ(stub.node->position(), (Vec3{0, 5, 0}));
  EXPECT_EQ(t.get(61)->node->parent(), stub.node);
}

TEST(TreeOps, CharactersAreClaimedBeforeTheirPartsArrive) {
  Tree_ t;
  t.apply(parse(PLACE));
  t.apply(parse(R"([
    ["new", 17, "Model", 1, {}],
    ["new", 18, "Part", 17, {}],
    ["new", 50, "Players", null, {}],
    ["new", 51, "Player", 50, {"Character": ["ref", 17]}]
  ])"));
  EXPECT_TRUE(t.folk.count(17));
  EXPECT_TRUE(t.folk.count(18));
  EXPECT_EQ(t.get(18)->node, nullptr);  // character parts are the character code's to draw
  int folks = t.folks;
  t.apply(parse(R"([["set", 51, "Character", ["ref", 19]], ["new", 19, "Model", 1, {}],
                    ["new", 20, "Part", 19, {}], ["new", 21, "Motor6D", 20, {}],
                    ["set", 21, "Part0", ["ref", 20]], ["set", 20, "Color", ["c3", 1, 0, 0]]])"));
  EXPECT_TRUE(t.folk.count(17));  // stays until removed
  EXPECT_TRUE(t.folk.count(19));
  EXPECT_TRUE(t.folk.count(21));
  EXPECT_TRUE(t.bent.count(21));
  EXPECT_TRUE(t.tinted.count(20));
  EXPECT_GT(t.folks, folks);
  // A part moved out of a character is drawn in the world again.
  t.apply(parse(R"([["par", 20, 5]])"));
  EXPECT_FALSE(t.folk.count(20));
  EXPECT_FALSE(t.folk.count(21));
  ASSERT_NE(t.get(20)->node, nullptr);
  EXPECT_EQ(t.get(20)->node->parent(), &t);
  t.apply(parse(R"([["del", 17]])"));
  EXPECT_FALSE(t.folk.count(17));
  EXPECT_FALSE(t.folk.count(18));
}

TEST(TreeOps, OnePropertyForManyInstances) {
  Tree_ t;
  t.apply(parse(PLACE));
  t.apply(parse(R"([
    ["new", 50, "Players", null, {}],
    ["new", 51, "Player", 50, {"Character": ["ref", 17]}],
    ["new", 17, "Model", 1, {}],
    ["new", 18, "Part", 17, {}],
    ["new", 21, "Motor6D", 18, {}]
  ])"));
  Transform3D at;
  at.origin = {0, 7, 0};
  json xf = Tree_::xf(at);
  int folks = t.folks;
  json ops = json::array(
      {json::array({"sets", "C0", json::array({21}), json::array({xf})}),
       json::array({"sets", "CFrame", json::array({3, 18, 999, 1}), json::array({xf, xf, xf, xf})})});
  t.apply(ops);
  // A decoded transform into a character joint only marks it bent.
  EXPECT_TRUE(t.bent.count(21));
  EXPECT_EQ(t.folks, folks);
  // A drawn part moves (sliding there); a character part takes it as its target; a Workspace
  // keeps the value.
  t.process(Tree_::SLIDE);
  EXPECT_EQ(t.get(3)->node->position(), (Vec3{0, 7, 0}));
  EXPECT_EQ(t.get(18)->to.origin, (Vec3{0, 7, 0}));
  EXPECT_TRUE(Tree_::is_xf(t.get(1)->p["CFrame"]));
}

TEST(TreeOps, LightingIsGatheredOncePerFrame) {
  Tree_ t;
  int calls = 0;
  json got_props, got_parts;
  t.lit = [&](const json& props, const json& parts) {
    ++calls;
    got_props = props;
    got_parts = parts;
  };
  t.apply(parse(R"([
    ["new", 1, "Workspace", null, {"CurrentCamera": ["ref", 2]}],
    ["new", 2, "Camera", 1, {}],
    ["new", 3, "BloomEffect", 2, {"Size": 24}],
    ["new", 4, "Lighting", null, {"ClockTime": 14}],
    ["new", 5, "Sky", 4, {"A": 1}],
    ["new", 6, "Sky", 4, {"A": 2}],
    ["set", 4, "ClockTime", 15]
  ])"));
  EXPECT_EQ(calls, 0);
  t.process(0.016);  // the frame the changes came in
  t.process(0.016);
  t.process(0.016);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got_props, parse(R"({"ClockTime": 15})"));
  EXPECT_EQ(got_parts, parse(R"({"Sky": [{"A": 1}, {"A": 2}], "BloomEffect": [{"Size": 24}]})"));
  t.apply(parse(R"([["del", 4]])"));
  t.process(0.016);
  t.process(0.016);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(got_props, json::object());
}

TEST(TreeOps, FreeAttachmentsFollowTheirModelsPivot) {
  Tree_ t;
  t.apply(parse(R"([
    ["new", 1, "Workspace", null, {}],
    ["new", 2, "Model", 1, {}],
    ["new", 3, "Part", 2, {"CFrame": ["cf", 10, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1],
                           "Size": ["v3", 2, 2, 2]}],
    ["new", 4, "Attachment", 2, {"CFrame": ["cf", 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]}]
  ])"));
  ASSERT_NE(t.get(4)->node, nullptr);
  EXPECT_EQ(t.get(4)->node->parent(), &t);
  t.process(0.016);  // placed at the end of the frame
  EXPECT_EQ(t.get(4)->node->position(), (Vec3{10, 1, 0}));
  EXPECT_EQ(t.place(2), std::nullopt);  // a Model without a PrimaryPart has no place
  t.apply(parse(R"([["set", 2, "PrimaryPart", ["ref", 3]],
                    ["set", 3, "PivotOffset", ["cf", 0, 0, 5, 1, 0, 0, 0, 1, 0, 0, 0, 1]]])"));
  EXPECT_EQ(t.place(2), (Vec3{10, 0, 5}));
  EXPECT_EQ(t.place(4), (Vec3{10, 1, 5}));
}

TEST(TreeOps, DeepTreesAreWalkedWithoutRecursion) {
  // Deep enough that a recursive walk would run out of stack.
  constexpr Id depth = 200000;
  Tree_ t;
  json ops = json::array();
  ops.push_back({"new", 1, "Workspace", nullptr, json::object()});
  for (Id i = 2; i <= depth; ++i) ops.push_back({"new", i, "Folder", i - 1, json::object()});
  ops.push_back({"new", depth + 1, "Part", depth, json::object()});
  t.apply(ops);
  ASSERT_EQ(t.all.size(), std::size_t(depth + 1));
  EXPECT_NE(t.get(depth + 1)->node, nullptr);
  t.apply(parse(R"([["par", 2, 200001]])"));  // a loop through the whole chain: refused
  EXPECT_EQ(t.get(2)->parent, 1);
  t.apply(parse(R"([["par", 2, 300]])"));  // a new parent lower than itself
  EXPECT_EQ(t.get(2)->parent, 1);
  t.apply(parse(R"([["par", 3, null], ["del", 1], ["del", 3]])"));
  EXPECT_TRUE(t.all.empty());
  EXPECT_EQ(t.lost.size(), std::size_t(depth + 1));
}

TEST(TreeOps, ClearEmptiesEverything) {
  Tree_ t;
  t.apply(parse(PLACE));
  t.apply(parse(R"([["new", 11, "Part", 10, {}], ["new", 12, "ProximityPrompt", 3, {}]])"));
  EXPECT_EQ(t.prompts.size(), 1u);
  t.clear();
  EXPECT_TRUE(t.all.empty());
  EXPECT_TRUE(t.prompts.empty());
  EXPECT_EQ(t.child_count(), 0u);
  // A parent arriving after the clear finds no waiting child of the old tree.
  t.apply(parse(R"([["new", 10, "Model", null, {}]])"));
  EXPECT_EQ(dump(t), "10:Model");
}

}  // namespace
}  // namespace kiv
