// The Explorer over the client VM's own tree (the stand-in VM's inspection side): the VM's rows
// stand first, the model's roots follow, the sheet comes from the VM, a search follows the VM's
// hunt, and a client script's source opens only after the server confirms the access.
#include <gtest/gtest.h>

#include <memory>

#include "dev/bar.h"
#include "dev/dev_host.h"
#include "dev/explorer.h"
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
using Id = Things::Id;

class ExplorerVm : public ::testing::Test {
 protected:
  ExplorerVm() {
    host = main.add<GameVm>();
    main.vm = host;
    host->mode = "core";
    auto made = std::make_unique<StandInVm>();
    made->look = [tree = look_tree](std::string_view name, const json& args) {
      return tree->run(name, args);
    };
    host->vm = std::move(made);
    host->on = true;
    things->live = {&tree, &players, &ents, &cars, false};
    things->adopt(VmLook::of(&main));
    dev.allowed = "yes";
    dev.things = things;
    x = dynamic_cast<Explorer*>(dev.make("explorer"));
    x->set_visible(true);
    x->set_size({400, 600});
    x->opened();
    x->tick(0.2);
  }
  ~ExplorerVm() override {
    dev.shut("all");
    things->look = nullptr;
    main.vm = nullptr;
  }
  int line(const std::string& kind, const std::string& name) const {
    for (std::size_t i = 0; i < x->lines.size(); ++i)
      if (x->lines[i].kind == kind && x->lines[i].name == name) return int(i);
    return -1;
  }
  bool has_button(Bar* bar, const std::string& id) const {
    for (const auto& item : bar->items())
      if (item.id == id) return true;
    return false;
  }

  std::shared_ptr<StandInLook> look_tree = std::make_shared<StandInLook>();
  Main main{{}};
  GameVm* host = nullptr;
  Tree_ tree;
  std::vector<PlayerRecord> players;
  std::map<int, EntPtr> ents;
  json cars = json::object();
  std::shared_ptr<Things> things = std::make_shared<Things>();
  DevHost dev;
  Explorer* x = nullptr;
};

TEST_F(ExplorerVm, TheVmsRowsComeFirstAndItsSheetDescribesItsInstances) {
  ASSERT_NE(things->look, nullptr);
  EXPECT_EQ(things->roots(), (std::vector<Id>{Things::PEOPLE, Things::CHARS, Things::CARS, Things::WORLD}));
  const int vm_rows = x->tree->count() - int(x->rows.size());
  ASSERT_GT(vm_rows, 0);
  EXPECT_EQ(x->row_at(0).title, "Workspace");
  EXPECT_EQ(x->row_at(vm_rows).id, Things::PEOPLE);
  EXPECT_EQ(x->note(), "this client");

  // The Door: path, attributes and tags from the VM.
  EXPECT_TRUE(things->exists(1004));
  EXPECT_EQ(things->title(1004), "Door");
  dev.select(1004);
  ASSERT_GE(line("path", "Path"), 0);
  EXPECT_NE(x->lines[std::size_t(line("path", "Path"))].right.text.find("Door"), std::string::npos);
  ASSERT_GE(line("att", "Health"), 0);
  EXPECT_EQ(x->lines[std::size_t(line("att", "Health"))].right.text, "80");
  EXPECT_EQ(x->lines[std::size_t(line("cat", "Tags"))].right.text, "Openable");
  EXPECT_FALSE(x->readable);
  EXPECT_FALSE(has_button(x->tabs, "source"));
}

TEST_F(ExplorerVm, ASearchFollowsTheVmsHunt) {
  x->searched("door");
  ASSERT_TRUE(x->hunting);
  for (int i = 0; i < 50 && x->hunting; ++i) x->tick(0.01);
  EXPECT_FALSE(x->hunting);
  ASSERT_GT(x->tree->count(), 0);
  EXPECT_EQ(x->row_at(0).id, 1004);
  x->tick(0.2);
  EXPECT_EQ(x->note().rfind("1 found", 0), 0u) << x->note();
}

TEST_F(ExplorerVm, AScriptOpensOnlyWhenTheServerConfirmsTheAccess) {
  dev.select(1009);
  ASSERT_TRUE(x->readable);
  EXPECT_TRUE(has_button(x->tabs, "source"));
  // The server is not there to confirm: its refusal shows and no source opens.
  // Selecting it revealed its row: the VM opened the rows above it.
  const int row = x->tree->sel;
  ASSERT_GE(row, 0);
  EXPECT_EQ(x->row_at(row).id, 1009);
  x->tree_click(row, 200, true);
  EXPECT_EQ(dev.toast, "Developer access required");
  EXPECT_FALSE(dev.is_open("source"));
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST_F(ExplorerVm, PathsAndBoxesOfVmInstancesComeFromTheVm) {
  EXPECT_EQ(things->resolve(things->path(1004)), 1004);
  EXPECT_EQ(things->parent(1004), 1003);
  EXPECT_TRUE(things->box(1002));
}

}  // namespace
}  // namespace kiv
