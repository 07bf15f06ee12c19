// Decal and texture layers and union meshes, headless: the layer list (merging, order, the cap of
// eight, transparency, heads, tiles, bad numbers), overlays laid and freed over the null renderer
// with pictures that load or fail, and the colours a union's texture coordinates carry.
#include "scene/stuck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/dynbatch.h"
#include "scene/part_mesh.h"
#include "scene/parts.h"
#include "scene/tree_.h"
#include "scene/union.h"
#include "support/pump.h"
#include "texture_asset.h"

namespace kiv {
namespace {

using nlohmann::json;
using Id = Tree_::Id;

json face(const char* f) { return json::array({"en", "NormalId", f}); }
json decal(Id id, Id parent, const char* f, json more = json::object(), const char* cls = "Decal") {
  if (!more.contains("Texture")) more["Texture"] = "rbxassetid://5555";
  more["Face"] = face(f);
  return json::array({"new", id, cls, parent, more});
}

struct Stuck_ {
  std::unique_ptr<RenderServer> rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
  SceneTree st;
  Tree_* t = nullptr;
  std::vector<std::string> asked;
  std::function<Task<std::shared_ptr<TextureAsset>>(std::string, double)> saved = Stuck::load;
  Stuck_() {
    log::set_quiet(true);
    t = st.root()->add<Tree_>();
    t->render = rs.get();
    Stuck::load = [this](std::string name, double) -> Task<std::shared_ptr<TextureAsset>> {
      asked.push_back(name);
      if (name == "4040") co_return nullptr;  // a picture that fails to load
      TextureData d;
      d.width = d.height = 1;
      d.levels = {{255, 255, 255, 255}};
      co_return std::make_shared<TextureAsset>(rs.get(), rs->texture_create(d));
    };
    t->apply(json::parse(R"([["new", 1, "Workspace", null, {}], ["new", 10, "Part", 1, {"Name": "Board"}]])"));
  }
  ~Stuck_() {
    t->clear();
    Stuck::load = saved;
  }
  void ops(json list) { t->apply(list); }
  std::vector<DecalLayer> layers(Id id = 10) { return Stuck::layers(*t, *t->get(id)); }
};

TEST(Stuck, LayerLists) {
  {
    // Equal pictures on the front and back share a layer; two on the front make two.
    Stuck_ s;
    s.ops(json::array({decal(20, 10, "Front"), decal(21, 10, "Back"), decal(22, 10, "Front")}));
    auto ls = s.layers();
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_EQ(ls[0].sides, (1u << Stuck::Front) | (1u << Stuck::Back));
    EXPECT_EQ(ls[0].texture, "5555");
    EXPECT_EQ(ls[1].sides, 1u << Stuck::Front);
  }
  {
    // Ten decals keep the eight lowest by (ZIndex, child order); a NaN ZIndex counts as 1.
    Stuck_ s;
    json list = json::array();
    for (int k = 0; k < 10; ++k)
      list.push_back(decal(20 + k, 10, "Top",
                           {{"ZIndex", k == 3 ? json(NAN) : json(10 - k)},
                            {"Texture", "rbxassetid://" + std::to_string(1000 + k)}}));
    s.ops(list);
    auto ls = s.layers();
    ASSERT_EQ(ls.size(), 8u);
    EXPECT_EQ(ls[0].texture, "1003") << "NaN read as 1, the lowest";
    EXPECT_EQ(ls[1].texture, "1009");
    EXPECT_EQ(ls[7].texture, "1002");
  }
  {
    // Transparency 0.99 makes no layer, 0.98 one with alpha 0.02; no picture, no layer.
    Stuck_ s;
    s.ops(json::array({decal(20, 10, "Front", {{"Transparency", 0.99}}),
                       decal(21, 10, "Back", {{"Transparency", 0.98}, {"Color3", json::array({"c3", 1, 0, 0})}}),
                       decal(22, 10, "Left", {{"Texture", ""}}), decal(23, 10, "Nowhere")}));
    auto ls = s.layers();
    ASSERT_EQ(ls.size(), 1u);
    EXPECT_NEAR(ls[0].colour.w, 0.02f, 1e-5);
    EXPECT_EQ(ls[0].colour.x, 1.0f);
    EXPECT_EQ(ls[0].colour.y, 0.0f);
  }
  {
    // A head's front Decal is its face, not a layer; a Texture there is one. Textures tile by
    // their studs unless a mesh child shapes the part; a tile of no size is refused.
    Stuck_ s;
    s.ops(json::parse(R"([["new", 11, "Part", 1, {"Name": "Head"}], ["new", 12, "Part", 1, {}],
                          ["new", 13, "SpecialMesh", 12, {}]])"));
    s.ops(json::array({decal(20, 11, "Front"), decal(21, 11, "Front", {{"StudsPerTileU", 4}}, "Texture"),
                       decal(22, 12, "Front", {}, "Texture"), decal(23, 10, "Top", {}, "Texture"),
                       decal(24, 10, "Left", {{"StudsPerTileU", 0}}, "Texture"),
                       decal(25, 10, "Right", {{"StudsPerTileV", NAN}}, "Texture")}));
    auto head = s.layers(11);
    ASSERT_EQ(head.size(), 1u);
    EXPECT_EQ(head[0].tile, (Float4{4, 2, 0, 0}));
    auto meshed = s.layers(12);
    ASSERT_EQ(meshed.size(), 1u);
    EXPECT_EQ(meshed[0].tile, (Float4{0, 0, 0, 0})) << "stretched like a decal";
    auto board = s.layers(10);
    // The zero tile is refused; the NaN one falls back to the default and so shares the top's layer.
    ASSERT_EQ(board.size(), 1u);
    EXPECT_EQ(board[0].tile, (Float4{2, 2, 0, 0}));
    EXPECT_EQ(board[0].sides, (1u << Stuck::Top) | (1u << Stuck::Right));
  }
}

TEST(Stuck, BuiltInLinksStayInsideTheirFolder) {
  // A built-in picture names a file under "rbx/"; one that could climb out of it makes no layer.
  struct Case {
    const char* link;
    const char* texture;  // "" for no layer
  } cases[] = {
      {"rbxasset://textures/face.png", "rbx/textures/face.png"},
      {"RbxAsset://textures/face.png", "rbx/textures/face.png"},
      {"rbxasset://../../secret", ""},
      {"rbxasset://textures/../../x", ""},
      {"rbxasset:///etc/passwd", ""},
      {"rbxasset://a\\b", ""},
      {"rbxasset://a\tb", ""},
      {"rbxasset://", ""},
  };
  for (const Case& c : cases) {
    Stuck_ s;
    s.ops(json::array({decal(20, 10, "Top", {{"Texture", c.link}})}));
    auto ls = s.layers();
    if (*c.texture) {
      ASSERT_EQ(ls.size(), 1u) << c.link;
      EXPECT_EQ(ls[0].texture, c.texture);
    } else {
      EXPECT_TRUE(ls.empty()) << c.link;
    }
  }
}

TEST(Stuck, OverlaysFollowTheLayersAndTheirPictures) {
  Stuck_ s;
  s.ops(json::array({decal(20, 10, "Front"), decal(21, 10, "Top", {{"Texture", "rbxassetid://4040"}})}));
  s.t->stick_all();
  Tree_::N* board = s.t->get(10);
  ASSERT_NE(board->stuck, nullptr);
  auto* overlay = static_cast<PartMesh*>(board->stuck);
  pump_until([&] { return s.rs->material_param(overlay->material(), "count") == ShaderValue{1}; }, std::chrono::milliseconds(2000));
  EXPECT_EQ(s.rs->material_param(overlay->material(), "count"), ShaderValue{1}) << "the failed picture is left out";
  EXPECT_EQ(s.rs->material_param(overlay->material(), "sides0"), ShaderValue{int(1u << Stuck::Front)});
  EXPECT_EQ(overlay->mesh(), s.t->drawing()->mesh_of(10)->mesh());
  EXPECT_EQ(s.rs->instance(overlay->instance())->range_end, Stuck::FAR);

  // The same list again loads nothing; removing every decal frees the overlay.
  const std::size_t asked = s.asked.size();
  s.t->stick(*board);
  s.t->stick_all();
  EXPECT_EQ(s.asked.size(), asked);
  s.ops(json::parse(R"([["del", 20], ["del", 21]])"));
  s.t->stick_all();
  EXPECT_EQ(board->stuck, nullptr);
}

TEST(Stuck, ADecalTakesABatchedPartOutOfItsBatch) {
  if (!DynBatch::enabled()) GTEST_SKIP() << "KIV_DYNBATCH is 0";
  Stuck_ s;
  s.ops(json::parse(R"([["new", 30, "Part", 1, {}], ["new", 31, "Part", 1, {}], ["new", 32, "Part", 1, {}]])"));
  ASSERT_TRUE(s.t->dyn()->is_active(30));
  s.ops(json::array({decal(40, 30, "Front")}));
  EXPECT_FALSE(s.t->dyn()->has(30));
  s.t->stick_all();
  EXPECT_NE(s.t->get(30)->stuck, nullptr);
}

TEST(Union, ColoursAndFiles) {
  struct Case {
    float u;
    Float4 c;
  };
  const Case cases[] = {{float(255 << 16), {1, 0, 0, 1}},
                        {255.7f, {0, 0, 1, 1}},
                        {float(0x00FF00), {0, 1, 0, 1}},
                        {-5.0f, {0, 0, 0, 1}},
                        {NAN, {0, 0, 0, 1}},
                        {1e12f, {1, 1, 1, 1}}};
  for (const Case& c : cases) EXPECT_EQ(Union::colour_of(c.u), c.c) << c.u;

  EXPECT_EQ(Union::file(json{{"AssetId", "rbxassetid://123456"}}), "u123456");
  EXPECT_EQ(Union::file(json{{"Content", "rbxassetid://777777"}, {"AssetId", "rbxassetid://123456"}}), "u777777");
  EXPECT_EQ(Union::file(json{{"Content", ""}, {"AssetId", "rbxassetid://123456"}}), "")
      << "a Content without an id does not fall back";
  EXPECT_EQ(Union::file(json::object()), "");

  MeshArrays a;
  a.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  a.uvs = {{float(0xFF0000), 0}, {255.7f, 0}, {0, 0}};
  a.lods = {MeshLod{}};
  Union::recolour(a);
  ASSERT_EQ(a.colours.size(), 3u);
  EXPECT_EQ(a.colours[0], (Float4{1, 0, 0, 1}));
  EXPECT_EQ(a.colours[1], (Float4{0, 0, 1, 1}));
  EXPECT_TRUE(a.lods.empty());
}

}  // namespace
}  // namespace kiv
