// The desktop far field against the test server: a large map draws merged cells far off and the
// world hides its own batches under every square a far cell covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "cell_bake.h"
#include "platform/render_server.h"
#include "support/joined_client.h"
#include "world/batches.h"
#include "world/hlod.h"
#include "world/world.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

class FarFieldE2e : public JoinedClient {
 protected:
  void SetUp() override {
    JoinedClient::SetUp();
    World::display = [] { return true; };  // the far field belongs on a display only
  }
  void TearDown() override {
    World::display = nullptr;
    JoinedClient::TearDown();
  }
};

TEST_F(FarFieldE2e, FarCellsAreDrawnAndTheBatchesUnderThemHidden) {
  TestServer server({"--parts", "20000"});
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  Hlod* far = nullptr;
  ASSERT_TRUE(frames_until(
      [&] {
        far = m->world ? m->world->hlod : nullptr;
        if (!far || !far->ready_ || far->active_hlod.empty() || far->busy > 0 || !far->queue.empty())
          return false;
        return m->world->batches && m->world->drawn["waiting"] == 0;
      },
      30s));
  const auto state = far->state();
  EXPECT_GT(state["c2"][0].get<int>() + state["c3"][0].get<int>(), 0) << state.dump();
  EXPECT_EQ(state["masked"].get<int>(), int(far->active_hlod.size()));
  RenderServer* rs = m->world->render;
  // Under a masked square no batch of the world draws; elsewhere some do.
  int hidden = 0, drawn = 0;
  for (const auto& [sq, nodes] : m->world->batches->cell_nodes())
    for (InstanceId i : nodes) {
      const InstanceRecord* rec = rs->instance(i);
      if (!rec) continue;
      if (far->active_hlod.count(sq)) {
        EXPECT_FALSE(rec->visible) << sq.x << ", " << sq.z;
        ++hidden;
      } else {
        drawn += rec->visible;
      }
    }
  EXPECT_GT(hidden, 0);
  EXPECT_GT(drawn, 0);
  // The square the eye stands in is never masked, and every masked one is the world's too.
  EXPECT_FALSE(far->active_hlod.count(cell_of(*far->last_eye)));
  for (const CellKey& sq : far->active_hlod) EXPECT_TRUE(m->world->batches->hlod_masked(sq));
  // Shown far cells draw, hidden ones do not, and none casts a shadow.
  int far_drawn = 0;
  for (const auto& [sq, c] : far->cells)
    for (InstanceId i : c->node) {
      const InstanceRecord* rec = rs->instance(i);
      ASSERT_TRUE(rec);
      EXPECT_EQ(rec->visible, c->shown);
      EXPECT_EQ(rec->shadow, ShadowMode::off);
      far_drawn += rec->visible;
    }
  EXPECT_GT(far_drawn, 0);
}

TEST_F(FarFieldE2e, CutOutCellsSampleEveryPictureLayerTheyName) {
  // The baker puts every fifth row on the cut-out surface, naming layers 0 to 23.
  constexpr int kLayers = 24;
  TestServer server({"--parts", "20000", "--cell-holes", std::to_string(kLayers)});
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  Hlod* far = nullptr;
  int top = -1;
  ASSERT_TRUE(frames_until(
      [&] {
        far = m->world ? m->world->hlod : nullptr;
        if (!far || !far->ready_ || far->active_hlod.empty() || far->busy > 0 || !far->queue.empty() ||
            far->pics_loading)
          return false;
        top = -1;
        for (const auto& [sq, c] : far->cells)
          if (c->loaded) top = std::max(top, c->max_layer);
        return top >= 0 && far->pics_layers > top;
      },
      30s));
  // The drawn cells reach past the first batch, and the layers grew to them.
  EXPECT_GE(top, Hlod::PICS_BATCH);
  EXPECT_GT(far->pics_layers, top);
  EXPECT_EQ(far->state()["pics1_layers"].get<int>(), far->pics_layers);
  RenderServer* rs = m->world->render;
  const auto bound = rs->material_param(far->mats[1], "pics");
  ASSERT_TRUE(std::holds_alternative<TextureId>(bound));
  EXPECT_EQ(std::get<TextureId>(bound), far->holes_tex);
  const auto max_layer = rs->material_param(far->mats[1], "max_layer");
  ASSERT_TRUE(std::holds_alternative<float>(max_layer));
  EXPECT_EQ(std::get<float>(max_layer), float(far->pics_layers - 1));
  // The array holds the server's layers, as many as were made, decoded from BC7 for a renderer
  // without it.
  auto pics = rs->texture_info(far->holes_tex);
  ASSERT_TRUE(pics);
  EXPECT_EQ(pics->format, rs->supports(TextureFormat::bc7) ? TextureFormat::bc7 : TextureFormat::rgba8);
  EXPECT_EQ(pics->depth, far->pics_layers);
  EXPECT_EQ(pics->width, CellBake::HOLES_EDGE);
  // Every layer is made once the cells have named them all; then the file's bytes are let go.
  EXPECT_EQ(far->pics_raw == nullptr, far->pics_layers == kLayers);
  // The cut-out surfaces are drawn with the material that samples the array.
  int cut = 0;
  for (const auto& [sq, c] : far->cells)
    for (InstanceId i : c->node)
      if (const InstanceRecord* rec = rs->instance(i)) cut += rec->material == far->mats[1];
  EXPECT_GT(cut, 0);
}

TEST_F(FarFieldE2e, ASmallMapHasNoFarFieldEvenWhenItsServerHasCells) {
  TestServer server({"--parts", "8000", "--cells"});
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  ASSERT_TRUE(frames_until([&] { return m->world && m->world->drawn["batches"].get<int>() > 0; }, 30s));
  EXPECT_EQ(m->world->hlod, nullptr);
}

}  // namespace
}  // namespace kiv
