// The far field's cut-out pictures: layers made in batches on the worker pool as the loaded cells
// ask for them, the file fetched once and let go when every layer is made, driven through a fake
// file fetch and the renderer that draws nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "cell_bake.h"
#include "generated_map.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "support/fresh_assets.h"
#include "world/hlod.h"
#include "world/world.h"

namespace kiv {
namespace {

constexpr int kEdge = 4;
constexpr std::size_t kLayerBytes = (4 * 4 + 2 * 2 + 1) * 4;  // RGBA8, 4 × 4 down to 1 × 1

// Layer k filled with the byte k, so a texture shows which layers it holds.
std::string layers_file(int layers) {
  std::string out;
  for (int k = 0; k < layers; ++k) out.append(kLayerBytes, char(k));
  return out;
}

// The game server's files, each path counted as it is asked for; a held path answers only when
// released.
struct FakeFiles {
  std::map<std::string, std::string> files;
  std::map<std::string, int> asked;
  std::string hold;
  std::optional<Resolver<std::string>> held;

  static Task<std::string> serve(FakeFiles* f, std::string path) {
    ++f->asked[path];
    auto it = f->files.find(path);
    std::string bytes = it == f->files.end() ? std::string() : it->second;
    if (path != f->hold) co_return bytes;
    auto [pending, resolver] = make_pending<std::string>();
    f->held = resolver;
    co_return co_await std::move(pending);
  }
  void release() {
    auto it = files.find(hold);
    held->resolve(it == files.end() ? std::string() : it->second);
    held.reset();
    hold.clear();
  }
};

class HlodPics : public ::testing::Test {
 protected:
  void SetUp() override {
    tree = std::make_unique<SceneTree>();
    fresh_assets(tree.get());
    rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
    world = std::make_unique<World>();
    world->render = rs.get();
    far = static_cast<Hlod*>(tree->root()->add_child(std::make_unique<Hlod>()));
    far->fetch = [this](std::string path) { return FakeFiles::serve(&fake, std::move(path)); };
    far->eye = [] { return std::optional<Vec3>(); };  // no steps unless a test asks
    warnings = log::add_hook([this](log::Level level, std::string_view line) {
      if (level == log::Level::warning && line.find("pictures") != std::string_view::npos)
        said.emplace_back(line);
    });
  }
  void TearDown() override {
    log::remove_hook(warnings);
    if (fake.held) fake.release();
    Tasks::cancel_all();
    Loop::run_pending();
    tree.reset();
    world.reset();
    Assets::tree = nullptr;
    Assets::leave();
    rs.reset();
    Loop::clear();
  }

  // An index with one level-2 cell and the given picture files ([file, layers]).
  void index(std::vector<std::pair<std::string, int>> pictures) {
    nlohmann::json pics = nlohmann::json::array();
    for (auto& [file, layers] : pictures) pics.push_back({file, layers, kEdge, 0});
    fake.files["/phone/index.json"] =
        nlohmann::json{{"side", 128}, {"cells", {{"2_0_0", {100}}}}, {"pictures", pics}}.dump();
  }
  void set_up_far() { spawn(far->setup(world.get()), far); }
  bool frames_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Loop::wait(std::chrono::milliseconds(1));
      tree->frame(0.016);
    }
    return true;
  }
  bool settled() {
    return frames_until([&] { return !far->pics_loading; });
  }
  // Depth and width of the cut-out material's picture array, and the layer bound it samples.
  std::tuple<int, int, float> bound() const {
    const auto pics = rs->material_param(far->mats[1], "pics");
    EXPECT_TRUE(std::holds_alternative<TextureId>(pics));
    EXPECT_EQ(std::get<TextureId>(pics), far->holes_tex);
    auto info = rs->texture_info(far->holes_tex);
    EXPECT_TRUE(info);
    const auto top = rs->material_param(far->mats[1], "max_layer");
    return {info ? info->depth : -1, info ? info->width : -1,
            std::holds_alternative<float>(top) ? std::get<float>(top) : -1.f};
  }

  std::unique_ptr<SceneTree> tree;
  std::unique_ptr<RenderServer> rs;
  std::unique_ptr<World> world;
  Hlod* far = nullptr;
  FakeFiles fake;
  std::vector<std::string> said;
  int warnings = 0;
};

TEST_F(HlodPics, LayersGrowInBatchesAsWantedAndTheFileIsLetGoOnceAllAreMade) {
  index({{"p0", 1}, {"p1", 40}});
  fake.files["/phone/p1"] = layers_file(40);
  fake.hold = "/phone/p1";
  set_up_far();
  ASSERT_TRUE(far->ready_);
  // Until the pictures arrive the cut-out surfaces sample a 4 × 4 white single-layer array.
  EXPECT_EQ(bound(), std::make_tuple(1, 4, 0.f));
  EXPECT_TRUE(far->pics_loading);
  // Asked for more while the file is on its way: no second fetch, the running warming takes it.
  spawn(far->warm_pics(20), far);
  EXPECT_EQ(far->pics_want, 20);
  EXPECT_EQ(fake.asked["/phone/p1"], 1);
  fake.release();
  ASSERT_TRUE(settled());
  EXPECT_EQ(far->pics_layers, 20);
  EXPECT_EQ(bound(), std::make_tuple(20, kEdge, 19.f));
  ASSERT_TRUE(far->pics_raw);  // 20 of 40 made: the bytes stay for the next batch

  // Raised again while the layers are being made on the pool: one batch, then the next.
  spawn(far->warm_pics(30), far);
  spawn(far->warm_pics(33), far);
  ASSERT_TRUE(settled());
  EXPECT_EQ(far->pics_layers, 33);
  EXPECT_EQ(std::get<0>(bound()), 33);
  EXPECT_TRUE(far->pics_raw);

  // Everything wanted: all 40, the bytes dropped, and the one fetch was enough throughout.
  spawn(far->warm_pics(500), far);
  ASSERT_TRUE(settled());
  EXPECT_EQ(far->pics_layers, 40);
  EXPECT_EQ(bound(), std::make_tuple(40, kEdge, 39.f));
  EXPECT_FALSE(far->pics_raw);
  spawn(far->warm_pics(41), far);
  EXPECT_FALSE(far->pics_loading);
  EXPECT_EQ(fake.asked["/phone/p1"], 1);
  // Each batch's array replaced the last one: only the latest stays with the renderer.
  rs->draw();
  EXPECT_EQ(rs->stats().textures, 1);
  EXPECT_TRUE(said.empty());
}

TEST_F(HlodPics, WithoutUsablePicturesTheCutOutSurfacesKeepTheWhiteArray) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> pictures;
    std::string bytes;  // of "/phone/p1"; empty: not on the server
    bool fetched;
    bool warned;
  };
  for (const Case& c :
       {Case{"one picture file", {{"p0", 1}}, "", false, false},
        Case{"a second file missing", {{"p0", 1}, {"p1", 4}}, "", true, false},
        Case{"a second file cut short", {{"p0", 1}, {"p1", 4}}, layers_file(3), true, true}}) {
    SCOPED_TRACE(c.what);
    TearDown();
    fake = FakeFiles{};
    said.clear();
    SetUp();
    index(c.pictures);
    if (!c.bytes.empty()) fake.files["/phone/p1"] = c.bytes;
    set_up_far();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(far->ready_);
    EXPECT_EQ(far->pics_layers, 0);
    EXPECT_EQ(bound(), std::make_tuple(1, 4, 0.f));
    EXPECT_EQ(fake.asked["/phone/p1"], c.fetched ? 1 : 0);
    EXPECT_EQ(!said.empty(), c.warned);
    // A file that did not come is asked for again by the next want; one that came damaged is not.
    spawn(far->warm_pics(3), far);
    ASSERT_TRUE(settled());
    EXPECT_EQ(fake.asked["/phone/p1"], !c.fetched ? 0 : c.warned ? 1 : 2);
  }
}

TEST_F(HlodPics, ALoadedCellNamingALayerNotMadeYetGrowsThePicturesToIt) {
  // The baker's cut-out rows name layers row modulo 40, so the drawn far cells reach past the
  // first batch of 16.
  const auto map = testing::generate_map(1200, 3);
  CellBake::Baked baked = CellBake::bake(map.head, map.bin, CellBake::SIDE, 40);
  ASSERT_TRUE(baked.files.count("pictures1"));
  for (auto& [name, bytes] : baked.files) fake.files["/phone/" + name] = bytes;
  far->eye = [] { return std::optional<Vec3>(Vec3{0, 0, 0}); };
  set_up_far();
  ASSERT_TRUE(far->ready_);
  int top = -1;
  ASSERT_TRUE(frames_until([&] {
    top = -1;
    int loaded = 0;
    for (auto& [sq, c] : far->cells)
      if (c->loaded) {
        ++loaded;
        top = std::max(top, c->max_layer);
      }
    return loaded > 0 && far->busy == 0 && far->queue.empty() && !far->pics_loading;
  }));
  ASSERT_GE(top, Hlod::PICS_BATCH);
  EXPECT_GE(far->pics_layers, top + 1);
  EXPECT_EQ(std::get<2>(bound()), float(far->pics_layers - 1));
  EXPECT_EQ(fake.asked["/phone/pictures1"], 1);
  EXPECT_EQ(far->pics_raw == nullptr, far->pics_layers == 40);
}

}  // namespace
}  // namespace kiv
