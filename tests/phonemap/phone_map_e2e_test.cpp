// The phone profile against the test server: a large map is drawn from its prebaked cells, a
// small one from its rows. This directory is its own test program because the phone switch is
// fixed for the whole process at its first reading.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <variant>

#include "../../tools/testserver/town.h"
#include "assets.h"
#include "phone.h"
#include "platform/loop.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/task.h"
#include "support/joined_client.h"
#include "world/near.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

const bool phone_on = [] {
  setenv("KIV_PHONE", "1", 1);
  return true;
}();

class PhoneMapE2e : public JoinedClient {
 protected:
  Near* near(Main* m) { return m ? dynamic_cast<Near*>(m->world) : nullptr; }
  // Frames until the cells around the eye are all in.
  Near* settled(Main* m) {
    Near* n = nullptr;
    const bool ok = frames_until(
        [&] {
          n = near(m);
          return n && n->ready_ && n->last && n->left(220) == 0 && n->state()["shown"].get<int>() > 0;
        },
        30s);
    return ok ? n : nullptr;
  }
};

TEST_F(PhoneMapE2e, ALargeMapIsDrawnFromCellsAndItsRowsAreNeverLaidOut) {
  ASSERT_TRUE(Phone::here());
  TestServer server({"--parts", "20000"});
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  Near* n = settled(m);
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->plain);
  EXPECT_EQ(n->batches, nullptr);  // no batch was ever made from the rows
  EXPECT_EQ(n->drawn["batches"], 0);
  EXPECT_EQ(n->side, 128);
  const auto state = n->state();
  EXPECT_GT(state["squares"][0].get<int>(), 0);  // the finest cells around the eye
  // Every shown cell that has a node draws it; no hidden one does.
  int drawn = 0;
  for (const auto& [sq, c] : n->cells)
    for (InstanceId i : c->node) {
      const InstanceRecord* rec = n->render->instance(i);
      ASSERT_TRUE(rec);
      EXPECT_EQ(rec->visible, c->shown) << PhoneCell::key(sq);
      EXPECT_EQ(rec->shadow, sq.level == 0 ? ShadowMode::on : ShadowMode::off);
      drawn += rec->visible;
    }
  EXPECT_GT(drawn, 0);
}

TEST_F(PhoneMapE2e, BC7PicturesAreDrawnAsPlainPixelsOnAGpuWithoutBC7) {
  // The server's second picture file (the cut-out and transparent surfaces') is in BC7, and
  // this client draws through a renderer that takes no BC7.
  struct PlainRenderer {
    SceneTree& tree;
    std::unique_ptr<RenderServer> rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
    explicit PlainRenderer(SceneTree& client) : tree(client) { Assets::render = rs.get(); }
    ~PlainRenderer() {
      // The client goes before its renderer.
      tree.set_scene(nullptr);
      Tasks::cancel_all();
      Loop::run_pending();
      Assets::render = nullptr;
    }
  } plain(tree);
  TestServer server({"--parts", "20000", "--cell-holes", "6"});
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  Near* n = settled(m);
  ASSERT_TRUE(n);
  ASSERT_EQ(n->render, plain.rs.get());
  ASSERT_FALSE(n->render->supports(TextureFormat::bc7));
  for (std::size_t kind : {1u, 2u}) {
    const auto pics = n->render->material_param(n->mats[kind], "pics");
    ASSERT_TRUE(std::holds_alternative<TextureId>(pics)) << kind;
    auto info = n->render->texture_info(std::get<TextureId>(pics));
    ASSERT_TRUE(info) << kind;
    EXPECT_EQ(info->format, TextureFormat::rgba8) << kind;
    EXPECT_EQ(info->depth, 6) << kind;
  }
}

TEST_F(PhoneMapE2e, HiddenRowsAreCutOutOfTheirCellsAndComeBackWhenShown) {
  TestServer server({"--parts", "20000"});
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  Near* n = settled(m);
  ASSERT_TRUE(n);
  const CellSquare home{0, 0, 0};
  ASSERT_TRUE(n->cells.count(home));
  ASSERT_FALSE(n->cells.at(home)->node.empty());
  // Every row of the map whose position lies in that square, from the server's own map.
  const auto map = testserver::Town::sprawl(20000);
  std::vector<int> rows;
  const std::string& bin = map.bin;
  for (int r = 0; r < 20000; ++r) {
    float x = 0, z = 0;
    std::memcpy(&x, bin.data() + std::size_t(r) * 52, 4);
    std::memcpy(&z, bin.data() + std::size_t(r) * 52 + 8, 4);
    if (x >= 0 && x < 128 && z >= 0 && z < 128) rows.push_back(r);
  }
  ASSERT_FALSE(rows.empty());
  for (int r : rows) n->hide_row(r);
  ASSERT_TRUE(n->cells.at(home)->stale);
  auto reloaded = [&] {
    auto it = n->cells.find(home);
    return it != n->cells.end() && it->second->loaded && !it->second->stale && !it->second->loading;
  };
  ASSERT_TRUE(frames_until(reloaded, 15s));
  EXPECT_TRUE(n->cells.at(home)->node.empty());  // every triangle cut away: no node
  for (int r : rows) n->show_row(r);
  ASSERT_TRUE(frames_until([&] { return reloaded() && !n->cells.at(home)->node.empty(); }, 15s));
}

TEST_F(PhoneMapE2e, AMapOfExactlyFewPartsIsBuiltFromItsRows) {
  TestServer server({"--parts", "8000"});
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  Near* n = nullptr;
  ASSERT_TRUE(frames_until(
      [&] {
        n = near(m);
        return n && n->drawn["batches"].get<int>() > 0;
      },
      30s));
  EXPECT_TRUE(n->plain);
  EXPECT_FALSE(n->ready_);
  EXPECT_TRUE(n->cells.empty());
}

}  // namespace
}  // namespace kiv
