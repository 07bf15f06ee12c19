// The replicated tree fed by kiv-testserver's replication ops over a real loopback session:
// the generated place arrives and is built, and its changes keep arriving.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "launch/account.h"
#include "launch/launch.h"
#include "main_node.h"
#include "platform/loop.h"
#include "platform/scene_tree.h"
#include "scene/parts.h"
#include "scene/tree_.h"
#include "support/joined_client.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Id = Tree_::Id;

class TreeE2e : public JoinedClient {};

std::size_t count_parts(const Tree_& t) {
  std::size_t n = 0;
  for (auto& [id, r] : t.all)
    if (Tree_::is_part(r->cls)) ++n;
  return n;
}

TEST_F(TreeE2e, GeneratedPlaceArrivesAndKeepsChanging) {
  TestServer server({"--dm", "7"});
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  ASSERT_TRUE(frames_until([&] { return m->dm && count_parts(*m->dm) >= 300; }, 20s))
      << "last error: " << Launch::note.dump();
  Tree_& t = *m->dm;

  // The place's skeleton, with model ids above 2^53 kept exact.
  ASSERT_NE(t.get(1), nullptr);
  EXPECT_EQ(t.get(1)->cls, "Workspace");
  const Id first_model = (Id{1} << 53) + 1;
  ASSERT_NE(t.get(first_model), nullptr);
  EXPECT_EQ(t.get(first_model)->cls, "Model");
  EXPECT_EQ(t.get(first_model - 1), nullptr);
  EXPECT_EQ(t.get(first_model)->parent, 1);
  EXPECT_TRUE(t.get(1)->kids.contains(first_model));

  // Parts in the world hang their pivots under the tree node, at their "CFrame".
  Id part = 1000;
  ASSERT_NE(t.get(part), nullptr);
  ASSERT_NE(t.get(part)->node, nullptr);
  EXPECT_EQ(t.get(part)->node->parent(), &t);
  EXPECT_EQ(t.get(part)->node->position(), Tree_::cf(t.get(part)->p["CFrame"]).origin);
  ASSERT_NE(t.drawing(), nullptr);
  EXPECT_NE(t.drawing()->mesh_of(part), nullptr);  // drawn by part drawing, on its pivot
  EXPECT_FALSE(t.prompts.empty());
  Vec3 was = t.get(part)->node->position();  // part 1000 moves every step

  // Changes follow: the moving part's pivot goes along, parts are deleted and made, some
  // wait in storage out of the scene.
  ASSERT_TRUE(frames_until(
      [&] {
        bool stored = false;
        if (const Tree_::N* s = t.get(2))
          for (Id k : s->kids.list())
            if (const Tree_::N* c = t.get(k); c && c->node && c->node->parent() == t.limbo) stored = true;
        return !t.lost.empty() && stored;
      },
      15s));
  ASSERT_NE(t.get(part), nullptr);
  EXPECT_NE(t.get(part)->node->position(), was);
  // Short moves slide: once the slide has ended the pivot stands at the part's "CFrame".
  ASSERT_TRUE(frames_until([&] { return t.get(part)->at >= 1.0f; }, 2s));
  EXPECT_EQ(t.get(part)->node->position(), Tree_::cf(t.get(part)->p["CFrame"]).origin);
  for (Id gone : t.lost) EXPECT_EQ(t.get(gone), nullptr);
  // Every record's parent chain ends, and children lists agree with the parents.
  for (auto& [id, r] : t.all)
    for (Id k : r->kids.list()) {
      ASSERT_NE(t.get(k), nullptr);
      EXPECT_EQ(t.get(k)->parent, id);
    }
}

}  // namespace
}  // namespace kiv
