// Search over the inspection model: a query finds tree instances by class and property, entities
// and players by title, map parts by id; with the VM adapter the VM's own search stands in for
// the tree; a halted search reports nothing more.
#include "dev/search.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "dev/look.h"
#include "dev/things.h"
#include "ent.h"
#include "main_node.h"
#include "place/game_vm.h"
#include "support/stand_in_look.h"
#include "support/stand_in_vm.h"

namespace kiv {
namespace {

using nlohmann::json;
using Id = Search::Id;

class SearchUnit : public ::testing::Test {
 protected:
  // Five instances and one player are what the searches can find. The class table is needed for
  // "is:" terms: a Part counts as a BasePart through its "s" entry.
  SearchUnit() {
    tree.apply(
        json::array({
            json::array({"new", 2, "Workspace", 1, {{"Name", "Workspace"}}}),
            json::array({"new", 10, "Model", 2, {{"Name", "House"}}}),
            json::array({"new", 11, "Part", 10, {{"Name", "Door"}, {"Size", json::array({"v3", 4, 12, 1})}}}),
            json::array({"new", 12, "Part", 10, {{"Name", "Step"}, {"Size", json::array({"v3", 4, 1, 1})}}}),
            json::array({"new", 13, "Folder", 2, {{"Name", "Doors"}}}),
        }),
        true);
    players.resize(1);
    players[0].id = 1, players[0].name = "doorkeeper";
    things.live = {&tree, &players, &ents, &cars, false};
    things.learn_classes(R"({"classes": {
        "Instance": {"p": {"Name": "String"}},
        "BasePart": {"s": "Instance", "d": {"Size": ["v3", 4, 1, 2]}, "p": {"Size": "Vector3"}},
        "Part": {"s": "BasePart"}, "Model": {"s": "Instance"}, "Folder": {"s": "Instance"}}})");
  }
  // Runs a search to its end and returns its ids. The result and the flag are shared with the
  // coroutine, so they stay valid even if it were still waiting when this returns. The lambda
  // takes its data as parameters, which are kept in the coroutine's frame; captures would die with
  // the temporary lambda.
  std::vector<Id> run(Search& s, const std::string& query, Search::Found found = {}) {
    auto out = std::make_shared<std::vector<Id>>();
    auto done = std::make_shared<bool>(false);
    spawn([](Search& s, std::string q, Search::Found f, std::shared_ptr<std::vector<Id>> out,
             std::shared_ptr<bool> done) -> Task<void> {
      *out = co_await s.find(q, f);
      *done = true;
    }(s, query, std::move(found), out, done));
    EXPECT_TRUE(*done) << "without frames to wait for, a search ends at once";
    return *out;
  }
  Tree_ tree;
  std::vector<PlayerRecord> players;
  std::map<int, EntPtr> ents;
  json cars = json::object();
  // Declared last, so it is destroyed first: it holds pointers to the members above.
  Things things;
};

// "Size.Y>10" keeps the Door with 12 and drops the Step with 1. The word "door" is found inside
// Door, Doors and doorkeeper.
TEST_F(SearchUnit, ClassPropertyNameAndIdTerms) {
  Search s(things);
  EXPECT_EQ(run(s, "t:Part Size.Y>10"), std::vector<Id>{11});
  EXPECT_EQ(run(s, "is:BasePart"), (std::vector<Id>{11, 12}));
  EXPECT_EQ(run(s, "door"), (std::vector<Id>{11, 13, Things::PLR + 1})) << "titles of every kind";
  EXPECT_EQ(run(s, "#12"), std::vector<Id>{12});
  EXPECT_EQ(run(s, "tag:Openable"), std::vector<Id>{}) << "no server to ask: the tag matches nothing";
  EXPECT_EQ(run(s, "").size(), 6u) << "an empty query matches everything";
}

TEST_F(SearchUnit, AHaltedSearchTellsNothingMore) {
  Search s(things);
  std::int64_t us = 0;
  // Each reading of the clock moves it on by a full slice, so the search pauses after its first
  // thing.
  s.clock_us = [&] { return us += Search::SLICE_US; };  // every thing takes a whole slice
  s.next_frame = [&s]() -> Task<void> {
    s.halt();  // a newer search came while this one waited
    co_return;
  };
  std::vector<std::pair<std::size_t, bool>> told;
  auto found = run(s, "", [&](const std::vector<Id>& ids, bool complete) {
    told.push_back({ids.size(), complete});
  });
  // A halted search still finishes and returns what it had, here one id, but never reports it as
  // complete.
  EXPECT_EQ(found.size(), 1u);
  ASSERT_EQ(told.size(), 1u) << "the partial result before the pause, and nothing after it";
  EXPECT_FALSE(told[0].second);
}

TEST_F(SearchUnit, WithTheAdapterTheVmSearchesItsOwnInstances) {
  Main main{{}};
  auto* host = main.add<GameVm>();
  main.vm = host;
  host->mode = "core";
  auto vm = std::make_unique<StandInVm>();
  auto model = std::make_shared<StandInLook>();
  vm->look = [model](std::string_view name, const json& args) { return model->run(name, args); };
  // Kept for the checks below, as vm is empty once it has been moved into the host.
  StandInVm* seen = vm.get();
  host->vm = std::move(vm);
  host->on = true;
  auto look = VmLook::of(&main);
  ASSERT_NE(look, nullptr);
  things.look = look.get();
  Search s(things);
  EXPECT_EQ(run(s, "door"), (std::vector<Id>{1004, Things::PLR + 1}))
      << "the VM's rows stand in for the tree";
  // The VM is asked in several steps, not in one call.
  EXPECT_GT(seen->of("look_hunt").size(), 1u);
  EXPECT_EQ(seen->of("look_find").back(), json::array({""})) << "the VM's search is ended";
  // The fixture's things outlives the local look, so the pointer is cleared before look is
  // destroyed.
  things.look = nullptr;
  main.vm = nullptr;
}

}  // namespace
}  // namespace kiv
