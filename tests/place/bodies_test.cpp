// The client physics against the stand-in VM: how far behind server time it steps, ownership
// and the owned states' uplink, assemblies from the native step's answer, early roots, refused
// rows, the map's sections and rays.
#include "scene/bodies.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ent.h"
#include "main_node.h"
#include "place/game_vm.h"
#include "scene/avatar.h"
#include "scene/tree_.h"
#include "support/stand_in_vm.h"

namespace kiv {
namespace {

using json = nlohmann::json;

json cf(double x) { return json::array({x, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}); }
json state18(double x) {
  json s = cf(x);
  for (int i = 0; i < 6; ++i) s.push_back(0);
  return s;
}

TEST(BodiesClock, BehindFollowsHowLateStatesArrive) {
  const std::pair<double, double> cases[] = {{200, 238}, {20, 58}, {0, 50}, {312, 350}, {600, 350}};
  for (auto& [late, settles] : cases) {
    double behind = 100;
    for (int i = 0; i < 600; ++i) behind = Bodies::toward(behind, late, 1.0 / 30);
    EXPECT_NEAR(behind, settles, 1e-6) << late;
  }
  // One late message raises it at once; then it falls 1 % of the gap a message.
  double late = Bodies::later(60, 400);
  EXPECT_EQ(late, 400);
  late = Bodies::later(late, 100);
  EXPECT_DOUBLE_EQ(late, 397);
}

class Physics : public ::testing::Test {
 protected:
  void SetUp() override {
    Bodies::files = [this](const std::string& path, std::function<void(std::string)> done) {
      asked.push_back(path);
      done(path == "/hulls" ? R"({"wheel": [1, 2]})" : "HULLBYTES");
    };
    main.dm = &tree;
    main.you = 7;
    h = GameVm::open(&main, "core");
    h->begin();
    vm = StandInVm::last();
    b = Bodies::open(h, &main);
    ASSERT_NE(b, nullptr);
    b->server_ms = [this] { return server; };
    b->engine_ms = [this] { return engine; };
    b->send = [this](std::string_view t) {
      out.emplace_back(t);
      return true;
    };
    b->dm = [this] { return &tree; };
  }
  void TearDown() override {
    Bodies::files = nullptr;
    Bodies::it = nullptr;
  }

  InstalledStandIn installed{KivVm::PHYSICS | KivVm::RAY};
  Tree_ tree;
  Main main{{}};
  GameVm* h = nullptr;
  StandInVm* vm = nullptr;
  Bodies* b = nullptr;
  std::vector<std::string> asked, out;
  double server = 10000, engine = 0;
};

TEST_F(Physics, OpensWithNoOwnedAssemblyAndTheHullTable) {
  EXPECT_EQ(Bodies::it, b);
  EXPECT_EQ(vm->of("physics").at(0), json::array({json::array()}));
  EXPECT_EQ(vm->of("hull").at(0), json::array({"wheel", {1, 2}}));
  EXPECT_TRUE(static_cast<bool>(h->simulate));
  // A VM without physics gets none.
  Bodies::it = nullptr;
  InstalledStandIn plain;
  GameVm* other = GameVm::open(&main, "core");
  other->begin();
  EXPECT_EQ(Bodies::open(other, &main), nullptr);
}

TEST_F(Physics, OwnedStatesGoUpAtMostEvery32Ms) {
  vm->owned = R"([[5,[1,2,3]]])";
  // Owning nothing sends nothing.
  b->simulate(1.0 / 60);
  EXPECT_TRUE(out.empty());
  // Ownership of others is recorded but not ours; ours reaches the native physics, sorted.
  b->hear({{"t", "own"}, {"id", 9}, {"player", 3}});
  b->hear({{"t", "own"}, {"id", 8}, {"player", 7}});
  b->hear({{"t", "own"}, {"id", 5}, {"player", 7}});
  EXPECT_EQ(b->mine, (std::vector<Bodies::Id>{5, 8}));
  EXPECT_EQ(vm->of("physics").back(), json::array({json::array({5, 8})}));
  EXPECT_EQ(b->owner_.size(), 3u);

  engine = 100;
  server = 12345.67;
  b->simulate(1.0 / 60);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], R"({"t":"as","ts":12345.7,"e":[[5,[1,2,3]]]})");
  engine = 120;
  b->simulate(1.0 / 60);
  EXPECT_EQ(out.size(), 1u);
  engine = 140;
  b->simulate(1.0 / 60);
  EXPECT_EQ(out.size(), 2u);
  // Nothing to report, and a states text that is not a list (it could carry other fields), send
  // nothing.
  for (const char* text : {"[]", R"(1,"t":"x")", "{\"a\":1}"}) {
    vm->owned = text;
    engine += 100;
    b->simulate(1.0 / 60);
    EXPECT_EQ(out.size(), 2u) << text;
  }
  // Giving the last one up stops the uplink.
  b->hear({{"t", "own"}, {"id", 5}, {"player", 0}});
  b->hear({{"t", "own"}, {"id", 8}, {"player", 0}});
  EXPECT_TRUE(b->mine.empty());
}

TEST_F(Physics, RemoteStatesRefuseShortRowsAndRaiseLateness) {
  json rows = json::array({json::array({5, state18(1)}), json::array({6, cf(2)}),  // 12 numbers: short
                           json::array({7, state18(3), server - 300}), "junk"});
  b->hear({{"t", "as"}, {"ts", server - 50}, {"e", rows}});
  auto heard = vm->of("hear").at(0);
  ASSERT_EQ(heard[1].size(), 2u);
  EXPECT_EQ(heard[1][0][0], 5);
  EXPECT_EQ(heard[1][1][0], 7);
  EXPECT_DOUBLE_EQ(b->late, 300);  // the stamp's 300 ms beat the message's 50
  b->hear({{"t", "as"}, {"ts", "soon"}, {"e", rows}});
  EXPECT_EQ(vm->of("hear").size(), 1u);
}

TEST_F(Physics, StepsMakeAssembliesAndEarlyRootsWaitForTheEndOfTheFrame) {
  tree.apply(json::array({json::array({"new", 1, "Workspace", nullptr, json::object()}),
                          json::array({"new", 40, "Part", 1, {{"Anchored", false}}})}));
  // Root 30 carries parts 30 and 31; root 40 is named with another part first.
  vm->stepped.push_back(json::array({30, cf(5), json::array({30, cf(0), 31, cf(1)}),  //
                                     40, cf(9), json::array({41, cf(0)})}));
  b->simulate(1.0 / 60);
  ASSERT_EQ(b->on.count(30), 1u);
  EXPECT_EQ(b->on[30]->members, 2);
  EXPECT_EQ(b->at[31], 30);
  ASSERT_TRUE(b->pose(31));
  EXPECT_FLOAT_EQ(b->pose(31)->origin.x, 6);
  // 40 has an assembly (its list was not empty) but its own part is not in it yet.
  EXPECT_EQ(b->early.count(40), 1u);
  EXPECT_EQ(vm->of("simulate").at(0)[1], server - b->behind);

  // Part 31 moves to root 30's neighbour; an assembly left without members goes.
  vm->stepped.push_back(json::array({50, cf(0), json::array({50, cf(0), 31, cf(2)})}));
  b->simulate(1.0 / 60);
  EXPECT_EQ(b->at[31], 50);
  EXPECT_EQ(b->on[30]->members, 1);
  b->forget(30);
  EXPECT_EQ(b->on.count(30), 0u);
  EXPECT_FALSE(b->pose(30));

  // At the end of the frame the unanchored early root becomes an assembly of itself.
  b->settle();
  EXPECT_EQ(b->at[40], 40);
  EXPECT_TRUE(b->early.empty());
  // Triples with broken transforms are skipped.
  vm->stepped.push_back(json::array({60, json::array({1, 2}), json::array({60, cf(0)})}));
  b->simulate(1.0 / 60);
  EXPECT_EQ(b->on.count(60), 0u);
}

TEST_F(Physics, MapSectionsAreCheckedAgainstTheBytes) {
  std::string bytes(64, 'x');
  json dir = {{"F", {{"off", 0}, {"len", 2}}},  {"I", {{"off", 8}, {"len", 1}}},  {"st", {{"off", 12}, {"len", 0}}},
              {"sh", {{"off", 12}, {"len", 1}}}, {"sv", {{"off", 16}, {"len", 1}}}, {"lp", {{"off", 20}, {"len", 1}}},
              {"li", {{"off", 24}, {"len", 1}}}, {"lc", {{"off", 28}, {"len", 3}}}};
  json head = {{"dir", dir}, {"pool", {1, 258}}};
  auto s = Bodies::sections(head, bytes);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->size(), 9u);
  EXPECT_EQ((*s)[0].size(), 8u);
  EXPECT_EQ((*s)[7].size(), 3u);  // "lc" counts bytes
  EXPECT_EQ((*s)[8], (std::vector<std::uint8_t>{1, 0, 0, 0, 2, 1, 0, 0}));
  const json bad[] = {
      {{"off", 60}, {"len", 2}},                      // past the end
      {{"off", 0}, {"len", std::uint64_t(1) << 62}},  // 4 x len overflows 64 bits
      {{"off", -4}, {"len", 1}},
      {{"off", 0}},
  };
  for (const json& d : bad) {
    json h2 = head;
    h2["dir"]["F"] = d;
    EXPECT_FALSE(Bodies::sections(h2, bytes)) << d.dump();
  }
  json no_i = head;
  no_i["dir"].erase("I");
  EXPECT_FALSE(Bodies::sections(no_i, bytes));
  json no_lc = head;
  no_lc["dir"].erase("lc");
  ASSERT_TRUE(Bodies::sections(no_lc, bytes));

  // Landing hands them over, then the hulls; the map is let go.
  Bodies::map_head = std::make_shared<json>(head);
  Bodies::map_rows = std::make_shared<std::string>(bytes);
  b->land();
  EXPECT_TRUE(b->landed);
  EXPECT_EQ(vm->of("map").size(), 1u);
  EXPECT_EQ(vm->of("hulls").at(0), json::array({9}));
  EXPECT_EQ(Bodies::map_head, nullptr);
}

TEST_F(Physics, RaysSkipCharactersAndRefuseOddAnswers) {
  vm->hits = json::array({4.5, 40});
  EXPECT_EQ(Bodies::ray({0, 0, 0}, {0, 0, -10}, {99}), (std::vector<double>{4.5, 40}));
  auto q = vm->of("ray").at(0)[0];
  EXPECT_EQ(q[5], -10);
  EXPECT_EQ(q[6], json::array({99}));
  EXPECT_EQ(q[7], true);
  vm->hits = json::array({"far", 1});
  EXPECT_TRUE(Bodies::ray({0, 0, 0}, {1, 0, 0}).empty());
  Bodies::it = nullptr;
  EXPECT_TRUE(Bodies::ray({0, 0, 0}, {1, 0, 0}).empty());
}

// Tree records of parts, as the replication ops give them.
json tcf(double x, double y = 0) { return json::array({"cf", x, y, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}); }
json new_part(Bodies::Id id, double x, Bodies::Id parent = 1, json more = json::object()) {
  more["CFrame"] = tcf(x);
  more["Anchored"] = false;
  return json::array({"new", id, "Part", parent, more});
}

TEST_F(Physics, CarriedPartsHangUnderTheirAssemblyAndComeBackWhereItLeftThem) {
  tree.apply(json::array(
      {json::array({"new", 1, "Workspace", nullptr, json::object()}), new_part(30, 0), new_part(31, 1)}));
  vm->stepped.push_back(json::array({30, cf(5), json::array({30, cf(0), 31, cf(1)})}));
  b->simulate(1.0 / 60);
  ASSERT_EQ(b->on.count(30), 1u);
  Node3D* pivot = tree.get(31)->node;
  ASSERT_NE(pivot, nullptr);
  EXPECT_EQ(pivot->parent(), b->on[30]);
  EXPECT_EQ(pivot->transform().origin, (Vec3{1, 0, 0})) << "its offset in the assembly";
  EXPECT_EQ(pivot->global_transform().origin, (Vec3{6, 0, 0}));

  // The assembly moves: one transform carries the part; the server's own CFrame for it and a
  // re-sent record leave it with its assembly.
  vm->stepped.push_back(json::array({30, cf(20), json::array({30, cf(0), 31, cf(1)})}));
  b->simulate(1.0 / 60);
  tree.apply(json::array({json::array({"set", 31, "CFrame", tcf(-50)})}));
  EXPECT_EQ(pivot->global_transform().origin, (Vec3{21, 0, 0}));
  tree.mapped = true;  // a streamed place re-sends records rather than making them anew
  tree.apply(json::array({new_part(31, -60)}));
  EXPECT_EQ(tree.get(31)->node->parent(), b->on[30]);
  EXPECT_EQ(tree.get(31)->node->global_transform().origin, (Vec3{21, 0, 0}));

  // Let go, it hangs under the tree again where it was drawn last.
  b->forget(31);
  EXPECT_EQ(tree.get(31)->node->parent(), &tree);
  EXPECT_EQ(tree.get(31)->node->global_transform().origin, (Vec3{21, 0, 0}));
  // Anchoring the root drops it: the emptied assembly goes, the part stays where it was.
  tree.apply(json::array({json::array({"set", 30, "Anchored", true})}));
  EXPECT_EQ(b->at.count(30), 0u);
  EXPECT_EQ(b->on.count(30), 0u);
  EXPECT_EQ(tree.get(30)->node->parent(), &tree);
  EXPECT_EQ(tree.get(30)->node->global_transform().origin, (Vec3{20, 0, 0}));
}

TEST_F(Physics, AnchoringAndRemovalWaitWhileTheHostCatchesUp) {
  tree.apply(json::array({json::array({"new", 1, "Workspace", nullptr, json::object()}), new_part(30, 0),
                          new_part(31, 1), new_part(32, 2)}));
  vm->stepped.push_back(json::array({30, cf(0), json::array({30, cf(0), 31, cf(1), 32, cf(2)})}));
  b->simulate(1.0 / 60);
  ASSERT_EQ(b->on[30]->members, 3);

  h->late(json::array({json::array({"new", 33, "Folder", 1, json::object()})}));
  ASSERT_TRUE(h->lag());
  tree.apply(json::array({json::array({"set", 31, "Anchored", true}), json::array({"del", 32})}));
  EXPECT_EQ(b->doubt, (std::set<Bodies::Id>{31, 32}));
  EXPECT_EQ(b->at.count(31), 1u) << "judged only once the tree has caught up";
  EXPECT_EQ(b->at.count(32), 1u);

  // Caught up: the anchored part is let go, the removed one forgotten.
  h->loading = [] { return true; };
  h->catch_up();
  ASSERT_FALSE(h->lag());
  EXPECT_TRUE(b->doubt.empty());
  EXPECT_EQ(b->at.count(31), 0u);
  EXPECT_EQ(b->at.count(32), 0u);
  EXPECT_EQ(b->on[30]->members, 1);
  EXPECT_EQ(tree.get(31)->node->parent(), &tree);
  // Unanchored again, the part joins the assembly that still names it at the next step.
  tree.apply(json::array({json::array({"set", 31, "Anchored", false})}));
  vm->stepped.push_back(json::array({30, cf(0), json::array({30, cf(0), 31, cf(1)})}));
  b->simulate(1.0 / 60);
  EXPECT_EQ(tree.get(31)->node->parent(), b->on[30]);
}

// A player (id 7, user 700) whose character model 80 holds its root part 81, a seat 90.
struct Riders : Physics {
  void SetUp() override {
    Physics::SetUp();
    PlayerRecord p;
    p.id = 7;
    p.char_ = 70;
    p.uid = 700;
    main.players.push_back(p);
    tree.apply(json::array(
        {json::array({"new", 1, "Workspace", nullptr, json::object()}),
         json::array({"new", 2, "Players", nullptr, json::object()}),
         json::array({"new", 3, "Player", 2, {{"UserId", 700}, {"Character", json::array({"ref", 80})}}}),
         json::array({"new", 80, "Model", 1, json::object()}),
         new_part(81, 0, 80, {{"Name", "HumanoidRootPart"}}),
         json::array({"new", 90, "Seat", 1, {{"CFrame", tcf(40)}, {"Anchored", true}}})}));
    ent = std::make_shared<Ent>();
    ent->id = 70;
    ent->kind = "char";
    ent->node = main.add<Avatar>();
    main.ents[70] = ent;
  }
  EntPtr ent;
};

TEST_F(Riders, ASeatCarriedByAnAssemblyPosesTheRidersRootPart) {
  EXPECT_EQ(b->root_of(70), 81);
  EXPECT_EQ(b->root_of(71), 0);
  h->sits["700"] = cf(-100);  // the scripts' seat pose counts only for seats the physics does not carry
  vm->stepped.push_back(json::array({90, cf(10), json::array({90, cf(0), 81, cf(2)})}));
  b->simulate(1.0 / 60);
  ent->on = 90;
  b->sit(*ent, 1.0 / 60);
  EXPECT_EQ(ent->node->transform().origin, (Vec3{12, 0, 0}));
  EXPECT_EQ(ent->cur.v[0], 12);
  EXPECT_EQ(ent->cur.v[15], Avatar::SIT);
  // A seat the physics does not carry takes the scripts' pose, else its own place.
  b->forget(90);
  b->sit(*ent, 1.0 / 60);
  EXPECT_EQ(ent->node->transform().origin.x, -100);
  h->sits.erase("700");
  b->sit(*ent, 1.0 / 60);
  const Vec3 on_seat = (*tree.part_global(*tree.get(90)) * Main::SEAT()).origin;
  EXPECT_EQ(ent->node->transform().origin, on_seat);
  EXPECT_EQ(on_seat.x, 10) << "the seat stays where its assembly left it";
  // A carried seat whose rider's root is not carried leaves the rider where it was.
  vm->stepped.push_back(json::array({90, cf(30), json::array({90, cf(0)})}));
  b->simulate(1.0 / 60);
  b->forget(81);
  b->sit(*ent, 1.0 / 60);
  EXPECT_EQ(ent->node->transform().origin, on_seat);
}

// The rider's character gains a torso jointed to its root and a left leg that nothing joins: the
// leg is loose and lies where the physics carries its part.
TEST_F(Riders, ALooseLimbLiesWhereThePhysicsCarriesItsPart) {
  auto joint = [](int id, int p0, int p1) {
    return json::array({"new", id, "Motor6D", p0,
                        {{"Part0", json::array({"ref", p0})}, {"Part1", json::array({"ref", p1})},
                         {"C0", tcf(0)}, {"C1", tcf(0)}}});
  };
  tree.apply(json::array({new_part(82, 0, 80, {{"Name", "Torso"}}), new_part(83, 0, 80, {{"Name", "Left Leg"}}),
                          json::array({"new", 84, "Humanoid", 80, json::object()}), joint(85, 81, 82)}));
  Avatar a;
  a.setup(7, "", false);
  a.dm = &tree;
  a.model = 80;
  a.known = -1;
  EntityState st;
  st.v[6] = 1;
  st.v[15] = Avatar::GROUND;
  a.update(st, 0);
  ASSERT_EQ(a.loose.count("Left Leg"), 1u);
  Node3D* leg = a.limbs["Left Leg"];
  ASSERT_NE(leg, nullptr);

  // Without an assembly for it, the leg follows the tree's place for its part.
  tree.apply(json::array({json::array({"set", 83, "CFrame", tcf(-20)})}));
  a.update(st, 1.0 / 60);
  EXPECT_NEAR(leg->global_transform().origin.x, -20, 1e-4);

  // Carried: the leg takes the part's pose in the physics, and its record stays on the limb.
  vm->stepped.push_back(json::array({83, cf(40), json::array({83, cf(2)})}));
  b->simulate(1.0 / 60);
  ASSERT_EQ(b->at.count(83), 1u);
  a.update(st, 1.0 / 60);
  EXPECT_NEAR(leg->global_transform().origin.x, 42, 1e-4);
  EXPECT_EQ(tree.get(83)->node->parent(), leg) << "the physics does not take a limb from the avatar";
  // A short move is eased toward, not jumped.
  vm->stepped.push_back(json::array({83, cf(44), json::array({83, cf(2)})}));
  b->simulate(1.0 / 60);
  a.update(st, 1.0 / 60);
  const float x = leg->global_transform().origin.x;
  EXPECT_GT(x, 42.5f);
  EXPECT_LT(x, 45.5f);

  // Let go by the physics, or with no physics at all, the leg goes back to the tree's place.
  b->forget(83);
  a.update(st, 1.0 / 60);
  EXPECT_NEAR(leg->global_transform().origin.x, -20, 1e-4);
  vm->stepped.push_back(json::array({83, cf(40), json::array({83, cf(2)})}));
  b->simulate(1.0 / 60);
  Bodies::it = nullptr;
  a.update(st, 1.0 / 60);
  EXPECT_NEAR(leg->global_transform().origin.x, -20, 1e-4);
  Bodies::it = b;
}

TEST_F(Riders, OtherPlayersAndTheWalkingCharacterReachThePhysicsAsBodies) {
  h->on = true;
  h->walker = [] { return GameVm::Walker{70, 1}; };
  main.you = 7;
  EntityState st;
  st.v[7] = 3;  // moving along x
  Transform3D at;
  at.origin = {4, 5, 6};
  h->person(7, 700, at, st);
  auto heard = vm->of("hear");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0][0], 0.0);
  ASSERT_EQ(heard[0][1].size(), 1u);
  EXPECT_EQ(heard[0][1][0][0], 81);
  json want = json::array({4, 5, 6, 1, 0, 0, 0, 1, 0, 0, 0, 1, 3, 0, 0, 0, 0, 0});
  EXPECT_EQ(heard[0][1][0][1], want);
  // The scripts walk the own character: its walk state goes the same way.
  ASSERT_TRUE(
      h->walk(json::array({json::array({9, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}), {0, 0, 2}, "Running"})));
  heard = vm->of("hear");
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1][1][0][1][0], 9);
  EXPECT_EQ(heard[1][1][0][1][14], 2);
  // A player without a known root part sends nothing.
  h->person(8, 800, at, st);
  EXPECT_EQ(vm->of("hear").size(), 2u);
}

}  // namespace
}  // namespace kiv
