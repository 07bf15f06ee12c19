// The data-model wire with a VM that takes and gives wire bodies: the hello's offer, the
// welcome's answer, and a down-wire frame on its way from the socket to the tree and the scripts.
#include "wire.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "main_node.h"
#include "place/game_vm.h"
#include "scene/tree_.h"
#include "support/stand_in_vm.h"

namespace kiv {
namespace {

using json = nlohmann::json;

class WireRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KIV_DM");
    Wire::names.clear();
    Wire::on = Wire::up = false;
    main.opt["sim"] = "none";  // not bridged
    main.dm = &tree;
  }
  void TearDown() override {
    ::unsetenv("KIV_DM");
    Wire::names.clear();
    Wire::on = Wire::up = Wire::offered = false;
    Wire::first = nullptr;
    main.vm = nullptr;
  }
  Tree_ tree;
  Main main{{}};
};

TEST_F(WireRun, OfferFollowsWhatTheVmCanDo) {
  {
    InstalledStandIn vm(KivVm::RUN_BIN | KivVm::PEEK_BIN | KivVm::FLUSH_BIN);
    main.vm = GameVm::open(&main, "core");
    json offer = Wire::caps(main);
    EXPECT_EQ(offer["dm"], 1);
    EXPECT_TRUE(offer["dmn"].get<std::string>().starts_with("names:"));
    EXPECT_EQ(offer["rmu"], 1);
    Wire::welcome({{"dm", 1}, {"rmu", 1}});
    EXPECT_TRUE(Wire::on);
    EXPECT_TRUE(Wire::up);
    Wire::welcome({{"dm", 1}});
    EXPECT_TRUE(Wire::on);
    EXPECT_FALSE(Wire::up);

    ::setenv("KIV_DM", "0", 1);
    EXPECT_TRUE(Wire::caps(main).empty());
    ::unsetenv("KIV_DM");
    main.opt["sim"] = "studio";  // through the development bridge
    EXPECT_TRUE(Wire::caps(main).empty());
    main.opt["sim"] = "none";
  }
  {
    // Without wire bodies in the VM nothing is offered; without flush_bin no up-wire.
    InstalledStandIn vm(KivVm::PEEK_BIN);
    EXPECT_TRUE(Wire::caps(main).empty());
  }
  {
    InstalledStandIn vm(KivVm::RUN_BIN | KivVm::PEEK_BIN);
    EXPECT_FALSE(Wire::caps(main).contains("rmu"));
    Wire::welcome({{"dm", 1}, {"rmu", 1}});
    EXPECT_FALSE(Wire::up);
  }
  // A remote host never offers the wire.
  InstalledStandIn vm(KivVm::RUN_BIN | KivVm::PEEK_BIN | KivVm::FLUSH_BIN);
  main.vm = GameVm::open(&main, "remote");
  EXPECT_TRUE(Wire::caps(main).empty());
}

TEST_F(WireRun, ADownWireFrameReachesTheTreeAndTheScripts) {
  InstalledStandIn vm(KivVm::RUN_BIN | KivVm::PEEK_BIN, [](StandInVm& v) {
    v.peeked = json::array({json::array({"new", 77, "Folder", nullptr, json::object()})});
  });
  main.vm = GameVm::open(&main, "core");
  GameVm& host = *main.vm;
  Wire::caps(main);
  Wire::welcome({{"dm", 1}});
  ASSERT_TRUE(Wire::on);

  std::vector<std::uint8_t> dm = {68, 0, 5, 6, 7};
  main.receive(false, dm);
  ASSERT_NE(tree.get(77), nullptr);  // the ops the VM decoded went to the tree
  ASSERT_TRUE(host.on);
  ASSERT_GE(host.news.size(), 3u);  // the boot's input, the frame for the scripts, then "start"
  EXPECT_EQ(host.news[1][0], "@bin");
  EXPECT_EQ(host.news[1][1], "apply");
  EXPECT_EQ(host.news[1][2].get_binary().size(), 5u);
  EXPECT_EQ(host.news[2], json::array({"start"}));
  EXPECT_EQ(Wire::first["bytes"], 5);
  EXPECT_EQ(Wire::first["binary"], true);

  // Another call's frame becomes its news item alone; a frame that breaks the envelope is
  // dropped before anything sees it.
  main.receive(false, std::vector<std::uint8_t>{68, 2, 1});
  EXPECT_EQ(host.news.back()[1], "invoke");
  std::size_t queued = host.news.size();
  main.receive(false, std::vector<std::uint8_t>{68, 5, 1});
  main.receive(false, std::vector<std::uint8_t>{68, 1});
  EXPECT_EQ(host.news.size(), queued);

  // The first frame is timed through the scripts once.
  host.frame(0.016);
  EXPECT_TRUE(Wire::first.contains("vm"));
  EXPECT_EQ(StandInVm::last()->of("run_bin").at(0), json::array({"apply", 5, 2}));
}

}  // namespace
}  // namespace kiv
