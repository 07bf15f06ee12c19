// Far parts in a streamed place over a real loopback session: once kiv-testserver's "place"
// message has made the place a streamed one, the parts the scripts make far from the eye are
// parked and built over the following frames, nearest first, within the per-frame budget; the
// near ones are built at once, and a parked part the scripts move near is built at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "assets.h"
#include "main_node.h"
#include "place/game_vm.h"
#include "place/place.h"
#include "platform/temp_dir.h"
#include "scene/tree_.h"
#include "support/joined_client.h"
#include "support/stand_in_vm.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;
using Id = Tree_::Id;

json cf(Vec3 at) { return json::array({"cf", at.x, at.y, at.z, 1, 0, 0, 0, 1, 0, 0, 0, 1}); }

class PlaceParkE2e : public JoinedClient {
 protected:
  void TearDown() override {
    Tree_::park_ms = saved_ms;
    JoinedClient::TearDown();
  }
  float saved_ms = Tree_::park_ms;
};

TEST_F(PlaceParkE2e, FarPartsOfAStreamedPlaceAreBuiltOverFramesNearestFirst) {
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
  ASSERT_TRUE(frames_until(
      [&] {
        return m->dm && m->dm->mapped && m->vm && m->vm->baked && m->vm->baked->list.empty() && !Assets::hurry;
      },
      20s));
  Tree_* t = m->dm;
  StandInVm* vm = StandInVm::last();
  ASSERT_NE(vm, nullptr);
  Id home = 0;
  for (auto& [id, r] : t->all)
    if (r->cls == "Workspace") home = id;
  json ops = json::array();
  if (home == 0) {
    home = 7100000;
    ops.push_back({"new", home, "Workspace", nullptr, json::object()});
  }

  // A small budget, so that the far parts take many frames; two near parts and 120 far ones,
  // 400 to 1590 units away along x.
  Tree_::park_ms = 0.02f;
  const Vec3 eye = Assets::eye;
  constexpr int FAR = 120;
  const Id near0 = 7100001, far0 = 7100010;
  for (Id id : {near0, near0 + 1})
    ops.push_back({"new", id, "Part", home, {{"CFrame", cf(eye + Vec3{float(id - near0) * 4, 0, 5})}}});
  for (int i = 0; i < FAR; ++i)
    ops.push_back({"new", far0 + i, "Part", home, {{"CFrame", cf(eye + Vec3{400.0f + 10.0f * float(i), 0, 0})}}});
  vm->flushes.push_back({{"ops", ops}});
  // A long list of ops may be applied over a few frames: wait for the last of them.
  ASSERT_TRUE(frames_until([&] { return t->get(far0 + FAR - 1) != nullptr; }, 5s));
  EXPECT_NE(t->get(near0)->node, nullptr) << "a near part is built at once";
  EXPECT_NE(t->get(near0 + 1)->node, nullptr);
  EXPECT_GT(t->parked.size(), std::size_t(FAR / 2)) << "the far parts wait for later frames";

  // The scripts move the farthest part next to the eye: it is built at once.
  const Id last = far0 + FAR - 1;
  ASSERT_TRUE(t->parked.count(last));
  vm->flushes.push_back({{"moves", {last, cf(eye + Vec3{0, 0, 8})}}});
  ASSERT_TRUE(frames_until([&] { return t->get(last)->node != nullptr; }, 5s));
  EXPECT_FALSE(t->parked.count(last));
  EXPECT_GT(t->parked.size(), std::size_t(FAR / 4)) << "it was built ahead of the nearer ones";

  // The rest are built over the frames, each once, the nearer first.
  std::map<Id, int> built_at;
  int frame = 0;
  ASSERT_TRUE(frames_until(
      [&] { return t->parked.empty(); }, 15s,
      [&] {
        ++frame;
        for (int i = 0; i < FAR; ++i)
          if (Tree_::N* n = t->get(far0 + i); n && n->node) built_at.try_emplace(far0 + i, frame);
      }))
      << t->parked.size() << " parts still parked";
  for (int i = 0; i < FAR; ++i) EXPECT_NE(t->get(far0 + i)->node, nullptr) << i;
  ASSERT_TRUE(built_at.count(far0) && built_at.count(far0 + FAR - 2));
  EXPECT_GT(built_at.at(far0 + FAR - 2), 1) << "the far parts were not all built in one frame";
  EXPECT_LE(built_at.at(far0), built_at.at(far0 + FAR / 2));
  EXPECT_LE(built_at.at(far0 + FAR / 2), built_at.at(far0 + FAR - 2));
}

}  // namespace
}  // namespace kiv
