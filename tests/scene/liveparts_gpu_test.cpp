// Live-part decorations drawn by the GL backend from the replicated tree: a highlighted block
// shows its fill over the part and its outline in a ring just outside the silhouette; a decal on
// a board shows its picture the right way up; a union shows the colours of its source parts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "asset_mesh.h"
#include "scene/marks.h"
#include "scene/part_looks.h"
#include "scene/parts.h"
#include "scene/stuck.h"
#include "scene/tree_.h"
#include "scene/union.h"
#include "support/scene_gpu.h"
#include "texture_asset.h"

namespace kiv {
namespace {

using nlohmann::json;

json cf_at(float x, float y, float z) { return json::array({"cf", x, y, z, 1, 0, 0, 0, 1, 0, 0, 0, 1}); }
json v3(float x, float y, float z) { return json::array({"v3", x, y, z}); }
json c3(float r, float g, float b) { return json::array({"c3", r, g, b}); }

// A unit cube whose −x half carries red in its texture coordinate and whose +x half blue.
MeshArrays two_colour_cube() {
  MeshArrays a;
  auto half = [&](float x0, float x1, float colour) {
    const float lo[3] = {x0, -0.5f, -0.5f}, hi[3] = {x1, 0.5f, 0.5f};
    for (int axis = 0; axis < 3; ++axis)
      for (int side = 0; side < 2; ++side) {
        auto base = std::uint32_t(a.positions.size());
        int u = (axis + 1) % 3, w = (axis + 2) % 3;
        for (int k = 0; k < 4; ++k) {
          float p[3];
          p[axis] = side ? hi[axis] : lo[axis];
          p[u] = (k == 1 || k == 2) ? hi[u] : lo[u];
          p[w] = k >= 2 ? hi[w] : lo[w];
          float n[3] = {0, 0, 0};
          n[axis] = side ? 1.0f : -1.0f;
          a.positions.push_back({p[0], p[1], p[2]});
          a.normals.push_back({n[0], n[1], n[2]});
          a.uvs.push_back({colour, 0});
        }
        // Our front faces wind clockwise seen from the front.
        if (side)
          a.indices.insert(a.indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
        else
          a.indices.insert(a.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
      }
  };
  half(-0.5f, 0.0f, float(0xE01010));
  half(0.0f, 0.5f, float(0x1030E0));
  Union::recolour(a);
  return a;
}

using LiveGpu = test::SceneGpu;

TEST_F(LiveGpu, HighlightDecalAndUnionAtTheirPixels) {
  PartLooks::forget(rs_.get());
  auto saved_pictures = PartLooks::pictures;
  PartLooks::pictures = nullptr;
  auto saved_load = Stuck::load;
  // The decal's picture: the top half red, the bottom half green.
  Stuck::load = [this](std::string, double) -> Task<std::shared_ptr<TextureAsset>> {
    TextureData d;
    d.width = d.height = 2;
    d.filter = false;
    d.repeat = false;
    d.levels = {{230, 20, 20, 255, 230, 20, 20, 255, 20, 200, 20, 255, 20, 200, 20, 255}};
    co_return std::make_shared<TextureAsset>(rs_.get(), rs_->texture_create(d));
  };
  light_scene({0.05f, 0.05f, 0.08f}, 0.7f);

  auto* t = tree->root()->add<Tree_>();
  t->render = rs_.get();
  t->apply(json::array({json::array({"new", 1, "Workspace", nullptr, json::object()})}));
  // A grey block under a model marked by a Highlight: a half-clear blue fill, a yellow outline.
  t->apply(json::array({json::array({"new", 2, "Model", 1, json::object()}),
                        json::array({"new", 3, "Part", 2, {{"CFrame", cf_at(-4, 1.5f, 0)}, {"Size", v3(2, 2, 2)},
                                                           {"Color", c3(0.5f, 0.5f, 0.5f)}}}),
                        json::array({"new", 4, "Highlight", 2,
                                     {{"FillColor", c3(0, 0, 1)},
                                      {"FillTransparency", 0.5},
                                      {"OutlineColor", c3(1, 1, 0)}}})}));
  ASSERT_NE(t->drawing(), nullptr);
  auto cube = std::make_shared<AssetMesh>(rs_.get(), rs_->mesh_create(two_colour_cube()));
  t->drawing()->load_union = [cube](std::string, double) -> Task<std::shared_ptr<AssetMesh>> { co_return cube; };
  // A white board with a decal on its back face, which looks at the camera.
  t->apply(json::array({json::array({"new", 10, "Part", 1, {{"CFrame", cf_at(0, 1.5f, 0)}, {"Size", v3(3, 3, 0.5f)},
                                                             {"Color", c3(1, 1, 1)}}}),
                        json::array({"new", 11, "Decal", 10,
                                     {{"Texture", "rbxassetid://5555"},
                                      {"Face", json::array({"en", "NormalId", "Back"})}}}),
                        json::array({"new", 20, "UnionOperation", 1,
                                     {{"CFrame", cf_at(4, 1.5f, 0)},
                                      {"Size", v3(2, 2, 2)},
                                      {"AssetId", "rbxassetid://4400003"},
                                      {"UsePartColor", false}}})}));
  Camera cam = look({0, 2, 12}, {0, 1.5f, 0});
  for (int i = 0; i < 3; ++i) tree->frame(1.0 / 60);
  ASSERT_EQ(t->marks()->state().drawn.size(), 1u);
  ASSERT_NE(t->get(10)->stuck, nullptr);
  for (const char* name : {"highlight.glsl", "stuck.glsl"}) EXPECT_TRUE(ShaderLibrary::read(name)) << name;
  frame("liveparts_highlight_decal_union");
  const Float2 size{kW, kH};
  auto px = [&](Vec3 p, int dx = 0) {
    auto q = cam.project(p, size);
    EXPECT_TRUE(q);
    return q ? at(int(q->x) + dx, int(q->y)) : test::Rgb{0, 0, 0};
  };

  // The fill tints the block blue; the ring just outside its left edge (the near one: the
  // camera stands to its right) is the yellow outline, and farther out only the background.
  test::Rgb fill = px({-4, 1.5f, 1});
  EXPECT_GT(fill.b, fill.r + 30) << "blue fill over the grey block";
  test::Rgb ring = px({-5, 1.5f, 1}, -1);
  EXPECT_GT(ring.r, 150) << "yellow outline";
  EXPECT_GT(ring.g, 150);
  EXPECT_LT(ring.b, 100);
  test::Rgb beyond = px({-5, 1.5f, 1}, -6);
  EXPECT_LT(beyond.r + beyond.g, 100) << "the outline is only a ring";

  // The decal: red at the top of the board's face, green at the bottom.
  test::Rgb top = px({0, 2.6f, 0.25f});
  test::Rgb bottom = px({0, 0.4f, 0.25f});
  EXPECT_GT(top.r, top.g + 60) << "the picture's top half is at the top";
  EXPECT_GT(bottom.g, bottom.r + 60);

  // The union: red on its −x half, blue on its +x half.
  test::Rgb left = px({3.5f, 1.5f, 1});
  test::Rgb right = px({4.5f, 1.5f, 1});
  EXPECT_GT(left.r, left.b + 60) << "red half";
  EXPECT_GT(right.b, right.r + 60) << "blue half";

  t->clear();
  Stuck::load = saved_load;
  PartLooks::pictures = saved_pictures;
}

}  // namespace
}  // namespace kiv
