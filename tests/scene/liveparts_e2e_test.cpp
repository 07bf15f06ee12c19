// A place of many live parts from kiv-testserver (--live) over a real loopback session: the like
// parts end up in one batch and cost far fewer draw calls than drawn one node each, and a moved
// part slides to its new place over the slide time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "main_node.h"
#include "platform/render_server.h"
#include "scene/dynbatch.h"
#include "scene/parts.h"
#include "scene/tree_.h"
#include "support/joined_client.h"
#include "support/test_server.h"
#include "world/mirror.h"
#include "world/world.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using Id = Tree_::Id;

constexpr int LIKE = 300;
constexpr Id FIRST = 7'000'001;  // the server's first crowd part

class LivePartsE2e : public JoinedClient {
 protected:
  void TearDown() override {
    unsetenv("KIV_DYNBATCH");
    unsetenv("KIV_INSTANCED_RUNS");
    JoinedClient::TearDown();
  }
  bool crowd_here(const Tree_& t) const {
    for (Id id = FIRST; id < FIRST + LIKE; ++id)
      if (!t.get(id)) return false;
    return true;
  }
  // Colour-pass draw calls of a frame drawn from a camera that sees the whole crowd.
  std::uint64_t draws_of_crowd(Main* m, RenderServer& rs) {
    // The indoor reflections' captures draw in the same frames; they are kept out of the count.
    if (m->world && m->world->mirror) m->world->mirror->set_on(false);
    Camera cam;
    cam.transform = Transform3D::looking_at({0, 90, -40}, {0, 0, 60});
    rs.viewport_set_camera(rs.main_viewport(), cam);
    rs.draw();
    const auto& c = rs.stats().counters;
    return c.draw_calls - c.shadow_draw_calls;
  }
};

TEST_F(LivePartsE2e, LikePartsEndUpInBatchesAndMovedOnesSlide) {
  TestServer server({"--live", std::to_string(LIKE)});
  ASSERT_TRUE(server.started());

  // Drawn one node each first, for the figure to compare with; the GL backend's own instanced
  // runs would gather like parts too, so both clients draw item by item.
  setenv("KIV_INSTANCED_RUNS", "0", 1);
  setenv("KIV_DYNBATCH", "0", 1);
  Main* alone = start(server);
  ASSERT_TRUE(frames_until([&] { return alone->dm && alone->dm->render && crowd_here(*alone->dm); }, 20s));
  ASSERT_EQ(alone->dm->dyn(), nullptr);
  frames_for(300ms);
  RenderServer& rs = *alone->dm->render;
  const std::uint64_t solo_draws = draws_of_crowd(alone, rs);
  EXPECT_GE(solo_draws, std::uint64_t(LIKE)) << "one draw call per part";
  unsetenv("KIV_DYNBATCH");

  Main* m = start(server);
  ASSERT_TRUE(frames_until([&] { return m->dm && m->dm->render && crowd_here(*m->dm); }, 20s));
  Tree_& t = *m->dm;
  ASSERT_NE(t.dyn(), nullptr);
  ASSERT_TRUE(frames_until([&] { return t.dyn()->stats().parts >= LIKE; }, 10s));
  for (Id id = FIRST; id < FIRST + LIKE; ++id) {
    EXPECT_TRUE(t.dyn()->is_active(id)) << id;
    EXPECT_EQ(t.drawing()->mesh_of(id), nullptr) << "no own mesh for a batched part";
  }
  const std::uint64_t batched_draws = draws_of_crowd(m, *t.render);
  EXPECT_LT(batched_draws + LIKE / 2, solo_draws) << "batched " << batched_draws << ", alone " << solo_draws;

  // The first crowd part moves every step: caught mid-slide, its slot lies between where the
  // slide began and where it ends; at the end of the slide it is where the server put it.
  bool mid = false;
  ASSERT_TRUE(frames_until(
      [&] {
        const Tree_::N* n = t.get(FIRST);
        if (!n || n->at <= 0.05f || n->at >= 0.95f) return false;
        auto slot = t.dyn()->part_xf(FIRST);
        if (!slot) return false;
        float a = n->from.origin.x, b = n->to.origin.x;
        mid = std::abs(b - a) > 0.01f && slot->origin.x > std::min(a, b) && slot->origin.x < std::max(a, b);
        return mid;
      },
      10s));
  EXPECT_TRUE(mid);
  const Tree_::N* n = t.get(FIRST);
  ASSERT_TRUE(frames_until([&] { return n->at >= 1.0f || t.get(FIRST) != n; }, 2s));
  EXPECT_NEAR(t.dyn()->part_xf(FIRST)->origin.x, Tree_::cf(n->p["CFrame"]).origin.x, 1e-4)
      << "the slide takes " << Tree_::SLIDE << " s and ends at the target";
}

}  // namespace
}  // namespace kiv
