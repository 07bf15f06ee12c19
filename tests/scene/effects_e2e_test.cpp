// Lights, emitters, a beam and a trail from kiv-testserver's replication ops over a real
// loopback session: each becomes its node, the budget shows the lights, the emitters make
// particles, the beam is drawn between its attachments and the trail lays its band as its part
// moves.
#include <gtest/gtest.h>

#include <chrono>

#include "launch/launch.h"
#include "main_node.h"
#include "scene/effects.h"
#include "scene/lamps.h"
#include "scene/ribbon.h"
#include "scene/trail.h"
#include "scene/tree_.h"
#include "scene/tree_fx.h"
#include "support/joined_client.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using Id = Tree_::Id;

class EffectsE2e : public JoinedClient {};

TEST_F(EffectsE2e, TheEffectsCornerIsBuiltAndRuns) {
  TestServer server({"--dm", "7"});
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  constexpr Id S = 900;  // the server's effects corner
  ASSERT_TRUE(frames_until([&] { return m->dm && m->dm->get(S + 22) && m->dm->get(S + 22)->node; }, 20s))
      << "last error: " << Launch::note.dump();
  Tree_& t = *m->dm;

  // Lights of each kind, one of them a face plate outside the budget.
  for (Id id : {S + 2, S + 4, S + 6, S + 8}) ASSERT_NE(dynamic_cast<LampLight*>(t.get(id)->node), nullptr) << id;
  EXPECT_FALSE(static_cast<LampLight*>(t.get(S + 2)->node)->spot());
  EXPECT_TRUE(static_cast<LampLight*>(t.get(S + 4)->node)->spot());
  EXPECT_TRUE(static_cast<LampLight*>(t.get(S + 6)->node)->plate.has_value());
  EXPECT_TRUE(static_cast<LampLight*>(t.get(S + 8)->node)->ball);
  Lamps& lamps = fx_lamps(t);
  EXPECT_EQ(lamps.plates().size(), 1u);

  // Emitters of each kind make particles; the beam is drawn; the trail lays points as it moves.
  ASSERT_TRUE(frames_until(
      [&] {
        for (Id id : {S + 10, S + 12, S + 13}) {
          auto* g = dynamic_cast<Emitter*>(t.get(id)->node);
          if (!g || g->particles.empty()) return false;
        }
        auto* tr = dynamic_cast<Trail*>(t.get(S + 22)->node);
        return tr && (tr->points().size() > 2 || !tr->chunks().empty());
      },
      15s));
  auto* beam = dynamic_cast<Ribbon*>(t.get(S + 18)->node);
  ASSERT_NE(beam, nullptr);
  EXPECT_TRUE(beam->shown());
  EXPECT_EQ(beam->segments(), 10);  // curved: all its segments
  EXPECT_GE(lamps.active().size(), 3u);  // the point, the spot and the small surface light
}

}  // namespace
}  // namespace kiv
