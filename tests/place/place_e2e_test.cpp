// A streamed place over a real loopback session: kiv-testserver names map pieces and a state
// snapshot, the client downloads them through its content store, hands them to the scripts (the
// stand-in VM here) and acknowledges them with "got", which the server checks; the malformed
// entry among them is skipped while the rest load.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main_node.h"
#include "place/game_vm.h"
#include "place/place.h"
#include "platform/temp_dir.h"
#include "scene/bodies.h"
#include "scene/tree_.h"
#include "support/joined_client.h"
#include "support/stand_in_vm.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class PlaceE2e : public JoinedClient {};

bool has_line(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](auto& l) { return l.rfind(prefix, 0) == 0; });
}

TEST_F(PlaceE2e, PiecesDownloadLoadAndAreAcknowledged) {
  InstalledStandIn installed(KivVm::TIDY, [](StandInVm& vm) {
    for (int i = 0; i < 8; ++i) vm.answers["piece"].push_back(3);
  });
  test::TempDir place;
  fs::copy(KIV_FIXTURES "/sample", place.path(), fs::copy_options::recursive);
  std::ofstream(place / "status.json", std::ios::trunc)
      << R"({"version": "dev", "phys": false, "files": "sample-1", "job": "local-sample", "vm": "core"})";
  TestServer server({"--place", place.path().string(), "--stream", "4"});
  ASSERT_TRUE(server.started());
  Main* m = start(server, {"--vm", "core"});

  // The pieces the server has heard acknowledged, in the order it heard them.
  auto acked = [&] {
    std::string loaded;
    for (auto& l : server.lines())
      if (l.rfind("got p ", 0) == 0) loaded += l.substr(5);
    return loaded;
  };
  ASSERT_TRUE(frames_until([&] { return has_line(server.lines(), "got p"); }, 20s));
  // The client may be done with every piece while its last acknowledgements are still on their
  // way to the server: wait for the server to have heard all four.
  ASSERT_TRUE(frames_until(
      [&] {
        return m->vm && m->vm->baked && m->vm->baked->list.empty() && has_line(server.lines(), "got now") &&
               acked().size() >= std::string(" Piece1 Piece2 Piece3 Piece4").size();
      },
      20s))
      << acked();
  auto lines = server.lines();
  EXPECT_TRUE(has_line(lines, "recv got"));
  EXPECT_FALSE(has_line(lines, "got unknown"));
  EXPECT_TRUE(has_line(lines, "got now 1"));
  // Every named piece came, in the server's order, across however many frames it took.
  EXPECT_EQ(acked(), " Piece1 Piece2 Piece3 Piece4");
  Place* p = m->vm->baked;
  EXPECT_EQ(p->asked, 4);  // the stray entry was skipped
  EXPECT_EQ(p->parts, 12);
  EXPECT_EQ(p->version, "stream-1");
  EXPECT_EQ(p->held.size(), 2u);  // the pieces with bounds may be dropped again
  EXPECT_TRUE(m->vm->why.empty());
  EXPECT_TRUE(m->dm->mapped);
}

TEST_F(PlaceE2e, ClientPhysicsTakesHullsOwnershipAndStatesAndSendsItsOwn) {
  InstalledStandIn installed(KivVm::TIDY | KivVm::PHYSICS | KivVm::RAY, [](StandInVm& vm) {
    for (int i = 0; i < 8; ++i) vm.answers["piece"].push_back(1);
    vm.owned = "[[80000001,[1,2,3,1,0,0,0,1,0,0,0,1,0,0,0,0,0,0]]]";
  });
  test::TempDir place;
  fs::copy(KIV_FIXTURES "/sample", place.path(), fs::copy_options::recursive);
  std::ofstream(place / "status.json", std::ios::trunc)
      << R"({"version": "dev", "phys": true, "files": "sample-1", "job": "local-sample", "vm": "core"})";
  {
    std::ifstream in(place / "welcome.json");
    nlohmann::json w = nlohmann::json::parse(in, nullptr, false);
    if (!w.is_object()) w = nlohmann::json::object();
    w["phys"] = true;
    std::ofstream(place / "welcome.json", std::ios::trunc) << w.dump();
  }
  TestServer server({"--place", place.path().string(), "--stream", "2"});
  ASSERT_TRUE(server.started());
  Main* m = start(server, {"--vm", "core"});

  // The client owns the server's assembly and sends its state back.
  ASSERT_TRUE(frames_until([&] { return has_line(server.lines(), "as rows 1"); }, 20s));
  EXPECT_TRUE(has_line(server.lines(), "recv as"));
  ASSERT_NE(Bodies::it, nullptr);
  EXPECT_EQ(Bodies::it->mine, (std::vector<Bodies::Id>{80000001}));
  StandInVm* vm = StandInVm::last();
  ASSERT_NE(vm, nullptr);
  // The hull table and the remote state reached the native physics; the pieces loaded after
  // the map's physics had landed. The server hears the first piece's receipt while the second
  // may still be on its way to the VM, so the wait is for both.
  ASSERT_TRUE(frames_until(
      [&] {
        return !vm->of("hulls").empty() && has_line(server.lines(), "got p") && vm->of("place").size() >= 2;
      },
      20s));
  EXPECT_FALSE(vm->of("hull").empty());
  bool remote = false;
  for (auto& h : vm->of("hear"))
    if (h[1].is_array() && !h[1].empty() && h[1][0][0] == 80000002) remote = true;
  EXPECT_TRUE(remote);
  EXPECT_EQ(vm->of("place").size(), 2u);
  EXPECT_TRUE(m->vm->why.empty());
}

}  // namespace
}  // namespace kiv
