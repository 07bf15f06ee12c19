// The inspection adapter against the stand-in VM: when there is one, the row window and its
// bounds, the sheet and box caches on a fake clock, answers of the wrong shape, edits emptying the
// caches, and a host that goes away under it.
#include "dev/look.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "main_node.h"
#include "place/game_vm.h"
#include "support/stand_in_look.h"
#include "support/stand_in_vm.h"

namespace kiv {
namespace {

using nlohmann::json;

class LookUnit : public ::testing::Test {
 protected:
  LookUnit() {
    host = main.add<GameVm>();
    main.vm = host;
    host->mode = "core";
    auto made = std::make_unique<StandInVm>();
    vm = made.get();
    vm->look = [tree = tree](std::string_view name, const json& args) { return tree->run(name, args); };
    host->vm = std::move(made);
    host->on = true;
    // This has to come last: the adapter is refused until the host is in place, in core mode,
    // holds a VM and is on.
    look = VmLook::of(&main);
    if (look) look->clock_ms = [this] { return ms; };
  }
  // The host is a child of main, so the plain pointer to it is cleared before main and its
  // children are torn down.
  ~LookUnit() override { main.vm = nullptr; }

  // Counts the calls that reached the VM under this name. Comparing counts is how the tests tell a
  // cached answer from a fetched one.
  int asked(std::string_view name) const { return int(vm->of(name).size()); }

  std::shared_ptr<StandInLook> tree = std::make_shared<StandInLook>();
  Main main{{}};
  GameVm* host = nullptr;
  // Borrowed: the host owns the VM, so this dangles once host->vm is reset, and asked() must not
  // be used after that.
  StandInVm* vm = nullptr;
  std::unique_ptr<VmLook> look;
  double ms = 1000;
};

// The conditions are met one at a time, so each null result is due to the single condition still
// lacking.
TEST(LookOf, OnlyAStartedInProcessVmHasAnAdapter) {
  Main main{{}};
  EXPECT_EQ(VmLook::of(nullptr), nullptr);
  EXPECT_EQ(VmLook::of(&main), nullptr) << "no host";
  auto* host = main.add<GameVm>();
  main.vm = host;
  host->mode = "core";
  EXPECT_EQ(VmLook::of(&main), nullptr) << "no VM object yet";
  host->vm = std::make_unique<StandInVm>();
  EXPECT_EQ(VmLook::of(&main), nullptr) << "not started";
  host->on = true;
  EXPECT_NE(VmLook::of(&main), nullptr);
  host->mode = "remote";
  EXPECT_EQ(VmLook::of(&main), nullptr) << "a VM at the far end of the socket is not inspected here";
  main.vm = nullptr;
}

TEST_F(LookUnit, RowsComeInWindowsAroundTheAskedRowAndPastTheCountAreEmpty) {
  ASSERT_NE(look, nullptr);
  // The stand-in lists its three top instances while nothing is open.
  VmLook::Row top = look->row(0);
  EXPECT_EQ(top, (VmLook::Row{1001, 0, "Workspace", "Workspace", 2, 0}));
  EXPECT_EQ(look->count, 3);
  ASSERT_EQ(asked("look_rows"), 1);
  EXPECT_EQ(vm->of("look_rows")[0], json::array({0, 100, false})) << "from max(i - 20, 0)";
  EXPECT_EQ(look->row(2).name, "StarterPlayer");
  EXPECT_EQ(asked("look_rows"), 1) << "a stored row costs no call";
  EXPECT_EQ(look->row(3), VmLook::Row{}) << "at the count";
  EXPECT_EQ(look->row(-1), VmLook::Row{});

  // Opening a row in the VM and rebuilding shows its children.
  look->ask("look_open", json::array({1001, true}));
  // The window still holds the three rows from before the opening, so a forced rebuild is needed.
  // The count then goes from 3 to 5, for Workspace's two children.
  look->rows(0, 100, true);
  EXPECT_EQ(look->count, 5);
  EXPECT_EQ(look->row(1).name, "Baseplate");
  EXPECT_EQ(look->row(1).depth, 1);
  EXPECT_EQ(look->row(0).flags & VmLook::OPEN, VmLook::OPEN);
}

TEST_F(LookUnit, AFarRowFetchesFromTwentyBeforeAndABigWindowIsForgotten) {
  ASSERT_NE(look, nullptr);
  // A VM with many rows: each answer gives the count and the rows asked for.
  vm->look = nullptr;
  // Builds the answer while the call is being made, since it depends on the arguments. It is one
  // flat list: the count, then six values for each row.
  vm->during = [](StandInVm& v, const std::string& name, const json& args) {
    if (name != "look_rows") return;
    json out = json::array({100000});
    for (int i = args[0].get<int>(), n = 0; n < args[1].get<int>(); ++i, ++n)
      for (json x : {json(i + 1), json(0), json("r" + std::to_string(i)), json("Part"), json(0), json(0)})
        out.push_back(x);
    v.answers["look_rows"].push_back(out);
  };
  EXPECT_EQ(look->row(500).name, "r500");
  EXPECT_EQ(vm->of("look_rows").back(), json::array({480, 100, false}));
  EXPECT_EQ(look->win.size(), 100u);
  EXPECT_EQ(look->win.begin()->first, 480);
  // Each step asks for the row 100 further on, so the windows touch without overlapping (980 to
  // 1079, then 1080 to 1179) and each adds 100 rows. With the first window, the loop ends at 4100
  // rows.
  for (int at = 1000; look->win.size() <= VmLook::KEEP; at += 100) look->row(at);
  std::size_t before = look->win.size();
  EXPECT_GT(before, VmLook::KEEP);
  look->row(90000);
  EXPECT_EQ(look->win.size(), 100u) << "past 4000 stored rows the window starts again";
  EXPECT_EQ(look->row(90000).name, "r90000");
}

TEST_F(LookUnit, AnswersOfTheWrongShapeAreNoAnswer) {
  ASSERT_NE(look, nullptr);
  look->rows(0, 100, false);
  ASSERT_EQ(look->count, 3);
  // Each wrong answer is queued for the forced fetch that follows it. The earlier count and the
  // three stored rows must survive all of them.
  for (json wrong : {json("rows"), json::array(), json::object(), json::array({"three"}), json(nullptr)}) {
    vm->answers["look_rows"].push_back(wrong);
    look->rows(0, 100, true);
    EXPECT_EQ(look->count, 3) << wrong.dump();
    EXPECT_EQ(look->win.size(), 3u) << wrong.dump();
  }
  // A row of the wrong types ends the list instead of shifting the rows after it.
  vm->answers["look_rows"].push_back(json::array({2, 7, 0, "A", "Part", 0, 0, "x", 0, "B", "Part", 0, 0}));
  // The count of 2 is taken as told, but the second row has the text "x" where its id belongs, so
  // only row A is stored.
  look->rows(0, 2, true);
  EXPECT_EQ(look->count, 2);
  EXPECT_EQ(look->win.size(), 1u);

  // A box is a list of twelve numbers for the placement and three for the size. These are a text,
  // a placement of only three numbers, and a size with a text in it.
  for (json wrong :
       {json("box"), json::array({json::array({1, 2, 3}), json::array({1, 1, 1})}),
        json::array({json::array({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}), json::array({1, "y", 1})})}) {
    vm->answers["look_box"].push_back(wrong);
    EXPECT_FALSE(look->box(1004)) << wrong.dump();
    // A missing box is cached too. Without moving the clock, the next round would be served from
    // the cache and its wrong answer never read.
    ms += VmLook::BOX_MS;
  }
  vm->answers["look_sheet"].push_back(json::object({{"path", "x"}}));
  EXPECT_FALSE(look->sheet(1004));
}

TEST_F(LookUnit, SheetsAndBoxesAreReusedForAShortWhile) {
  ASSERT_NE(look, nullptr);
  auto sheet = look->sheet(1004);
  ASSERT_TRUE(sheet);
  EXPECT_EQ((*sheet)[0], "Workspace.House.Door");
  EXPECT_EQ((*sheet)[5]["Health"], 80);
  EXPECT_EQ((*sheet)[6], json::array({"Openable"}));
  look->sheet(1004);
  EXPECT_EQ(asked("look_sheet"), 1) << "one id twice within 80 ms";
  // Two ids in turn: one sheet is kept, so each costs a call every time.
  look->sheet(1002);
  look->sheet(1004);
  look->sheet(1002);
  EXPECT_EQ(asked("look_sheet"), 4);
  // The sheet of 1002 was fetched at the present ms, so its age is now exactly SHEET_MS, which
  // already counts as stale.
  ms += VmLook::SHEET_MS;
  look->sheet(1002);
  EXPECT_EQ(asked("look_sheet"), 5) << "stale after 80 ms";

  auto box = look->box(1004);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->at.origin, Vec3(10, 3.5f, -6));
  EXPECT_EQ(box->size, Vec3(4, 7, 1));
  ms += VmLook::BOX_MS - 1;
  look->box(1004);
  EXPECT_EQ(asked("look_box"), 1);
  EXPECT_FALSE(look->box(1001)) << "the Workspace has no box";
  EXPECT_FALSE(look->box(1001));
  EXPECT_EQ(asked("look_box"), 2) << "no box is cached as well";
  // The box of 1004 is now exactly BOX_MS old. One millisecond earlier it was still reused, so
  // this pins the limit from both sides.
  ms += 1;
  look->box(1004);
  EXPECT_EQ(asked("look_box"), 3);
  // Past 50 kept boxes the cache starts again: an id asked before is asked anew.
  for (int id = 1; id <= 51; ++id) look->box(id);
  int before = asked("look_box");
  look->box(1004);
  EXPECT_EQ(asked("look_box"), before + 1);
}

TEST_F(LookUnit, AnEditEmptiesTheCachesSoTheNextSheetShowsIt) {
  ASSERT_NE(look, nullptr);
  EXPECT_EQ((*look->sheet(1004))[5]["Health"], 80);
  json reply = look->edit({{"do", "att"}, {"id", 1004}, {"k", "Health"}, {"v", 20}});
  EXPECT_EQ(reply["ok"], true);
  // The clock has not moved since the first sheet, so only the edit can have caused the second
  // call.
  EXPECT_EQ((*look->sheet(1004))[5]["Health"], 20) << "fetched afresh within 80 ms";
  EXPECT_EQ(asked("look_sheet"), 2);

  vm->answers["look_edit"].push_back("fine");
  reply = look->edit({{"do", "del"}, {"id", 1004}});
  EXPECT_EQ(reply["ok"], false) << "a reply that is no map is no success";
}

TEST_F(LookUnit, TheVmSearchesTheTreeAndListsIt) {
  ASSERT_NE(look, nullptr);
  look->ask("look_find", json::array({"o"}));
  json hunt;
  int calls = 0;
  // Each call searches a limited stretch and answers a pair whose second value is false while
  // there is more to do. The cap of 100 keeps a search that never finishes from hanging the test.
  do {
    hunt = look->ask("look_hunt", json::array({VmLook::HUNT}));
    ++calls;
  } while (hunt.is_array() && hunt.size() == 2 && hunt[1] == false && calls < 100);
  EXPECT_GT(calls, 1) << "found a little at a time";
  look->rows(0, 5000, true);
  std::vector<std::string> names;
  for (int i = 0; i < look->count; ++i) names.push_back(look->row(i).name);
  // Baseplate and StarterPlayer have no "o" in their names and are left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Workspace", "House", "Door", "ReplicatedStorage", "Hello"}));
  look->ask("look_find", json::array({""}));
  EXPECT_EQ(look->ask("look_hunt", json::array({4})), nullptr) << "no search runs";

  EXPECT_EQ(look->ask("look_reveal", json::array({1009})), 4) << "StarterPlayer and its scripts open";
  EXPECT_EQ(look->ask("look_at", json::array({"Workspace.House.Door"})), 1004);
  EXPECT_EQ(look->ask("look_source", json::array({1009})), StandInLook::HELLO);
  EXPECT_EQ(look->ask("look_source", json::array({1004})), nullptr);
  json tree = look->ask("look_tree", json::array({1001, 1, VmLook::TREE_LIMIT}));
  // Workspace itself gets no row: its children stand at depth 0 and Door, inside House, at depth
  // 1.
  EXPECT_EQ(
      tree,
      json::parse(R"([[0,1002,"Baseplate","Part",0],[0,1003,"House","Model",1],[1,1004,"Door","Part",0]])"));
}

TEST_F(LookUnit, AGoneHostOrVmAnswersNothing) {
  ASSERT_NE(look, nullptr);
  look->rows(0, 100, false);
  ASSERT_EQ(look->count, 3);
  // Destroys the VM while the host node stays, so the adapter must notice on each call that its VM
  // is gone.
  host->vm.reset();
  EXPECT_FALSE(look->ok());
  EXPECT_EQ(look->ask("look_rows", json::array({0, 1, false})), nullptr);
  look->rows(0, 100, true);
  EXPECT_EQ(look->count, 3) << "count and window stay as they were";
  EXPECT_EQ(look->win.size(), 3u);
  EXPECT_EQ(look->row(7), VmLook::Row{});
  EXPECT_FALSE(look->sheet(1004));
  EXPECT_FALSE(look->box(1004));
  EXPECT_EQ(look->edit({{"do", "get"}, {"id", 1004}})["ok"], false);

  // The host node itself going away.
  main.vm = nullptr;
  // The adapter outlives the host here. It must report that it is not ok, and shut() must still be
  // callable, without touching the removed node.
  main.remove_child(host);
  EXPECT_FALSE(look->ok());
  look->shut();
}

}  // namespace
}  // namespace kiv
