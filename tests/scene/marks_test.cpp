// Highlights over the null renderer: what gets copies, the stencil values handed out and back,
// depth-mode swaps that keep the copies, batched parts taken out of their batch, and the cap on
// a Highlight that covers a whole place.
#include "scene/marks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/dynbatch.h"
#include "scene/part_mesh.h"
#include "scene/parts.h"
#include "scene/tree_.h"

namespace kiv {
namespace {

using nlohmann::json;
using Id = Tree_::Id;

json at(float x) { return json::array({"cf", x, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}); }
json part(Id id, Id parent, float x, json more = json::object()) {
  more["CFrame"] = at(x);
  return json::array({"new", id, "Part", parent, more});
}
json op(const char* name, Id id, const char* key, json v) { return json::array({name, id, key, v}); }

struct Marked {
  std::unique_ptr<RenderServer> rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
  SceneTree st;
  Tree_* t = nullptr;
  Marked() {
    log::set_quiet(true);
    t = st.root()->add<Tree_>();
    t->render = rs.get();
    t->apply(json::parse(R"([["new", 1, "Workspace", null, {}], ["new", 2, "ReplicatedStorage", null, {}],
                             ["new", 10, "Model", 1, {}]])"));
    t->apply(json::array({part(11, 10, 0), part(12, 10, 5)}));
  }
  ~Marked() { t->clear(); }
  void ops(json list) { t->apply(list); }
  Marks::State state() {
    t->marks()->refresh();
    return t->marks()->state();
  }
};

TEST(Marks, AHighlightCopiesTheVisibleMeshesOfItsAdornee) {
  Marked m;
  m.ops(json::array({part(13, 10, 9, {{"Transparency", 0.995}}),
                     json::array({"new", 20, "Highlight", 10, {{"FillTransparency", 0.25}}})}));
  auto s = m.state();
  ASSERT_EQ(s.drawn.count(20), 1u);
  EXPECT_EQ(s.drawn[20].ref, 1);
  EXPECT_EQ(s.drawn[20].top, true);
  EXPECT_EQ(s.drawn[20].meshes, 2) << "the fully transparent part gets no copies";
  EXPECT_TRUE(m.t->is_marked(11));
  EXPECT_FALSE(m.t->is_marked(13));
  // Two copies under each part mesh: the fill, and the outline as a batch of eight.
  PartMesh* mesh = m.t->drawing()->mesh_of(11);
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->child_count(), 2u);
  auto* fill = static_cast<PartMesh*>(mesh->child(0));
  auto* line = static_cast<PartMesh*>(mesh->child(1));
  EXPECT_EQ(fill->mesh(), mesh->mesh());
  EXPECT_EQ(m.rs->material_param(fill->material(), "tint"), (ShaderValue{Float4{1, 0, 0, 0.75f}}));
  EXPECT_EQ(m.rs->material_param(line->material(), "wide"), (ShaderValue{2.0f}));
  BatchId lines = m.rs->instance(line->instance())->batch;
  ASSERT_NE(lines, BatchId::none);
  EXPECT_EQ(m.rs->batch_count(lines), 8);

  // Switching the depth mode swaps the shader, not the copies.
  ShaderId was = m.rs->material_shader(fill->material());
  m.ops(json::array({op("set", 20, "DepthMode", json::array({"en", "HighlightDepthMode", "Occluded"}))}));
  s = m.state();
  EXPECT_EQ(s.drawn[20].top, false);
  EXPECT_NE(m.rs->material_shader(fill->material()), was);
  EXPECT_EQ(mesh->child(0), fill);
  m.ops(json::array({op("set", 20, "DepthMode", json::array({"en", "HighlightDepthMode", "AlwaysOnTop"}))}));
  EXPECT_EQ(m.state().drawn[20].top, true);
  EXPECT_EQ(mesh->child(0), fill);

  // Disabled: the copies go and the stencil value comes back.
  m.ops(json::array({op("set", 20, "Enabled", false)}));
  s = m.state();
  EXPECT_EQ(s.drawn.count(20), 0u);
  EXPECT_FALSE(m.t->is_marked(11));
  m.ops(json::array({json::array({"new", 21, "Highlight", 10, {}})}));
  EXPECT_EQ(m.state().drawn[21].ref, 2) << "a freed value goes to the back of the free list";
}

TEST(Marks, AdorneesThatDrawNothing) {
  Marked m;
  m.ops(json::parse(R"([["new", 30, "Model", 2, {}], ["new", 31, "Part", 30, {}],
                        ["new", 20, "Highlight", 1, {"Adornee": ["ref", 30]}],
                        ["new", 22, "Highlight", 1, {"Adornee": ["ref", 999]}]])"));
  auto s = m.state();
  EXPECT_TRUE(s.drawn.empty()) << "an adornee in storage, or a missing one, draws nothing";
  EXPECT_EQ(s.all, 2u);
  // Deleting a Highlight forgets it and frees its copies at once.
  m.ops(json::array({json::array({"new", 23, "Highlight", 10, {}})}));
  ASSERT_EQ(m.state().drawn.count(23), 1u);
  m.ops(json::array({json::array({"del", 23})}));
  EXPECT_EQ(m.t->marks()->state().drawn.count(23), 0u);
  EXPECT_FALSE(m.t->is_marked(11));
}

TEST(Marks, StencilValuesRunOutAtTwoHundredFiftyFive) {
  Marked m;
  json list = json::array();
  for (Id k = 0; k < 256; ++k) list.push_back(json::array({"new", 100 + k, "Highlight", 10, {}}));
  m.ops(list);
  auto s = m.state();
  EXPECT_EQ(s.drawn.size(), 255u);
  EXPECT_EQ(s.drawn.count(355), 0u) << "the 256th waits";
  m.ops(json::array({json::array({"del", 100})}));
  s = m.state();
  EXPECT_EQ(s.drawn.count(355), 1u);
  EXPECT_EQ(s.drawn[355].ref, 1);
}

TEST(Marks, BatchedPartsLeaveTheirBatchAndAWholePlaceIsCapped) {
  if (!DynBatch::enabled()) GTEST_SKIP() << "KIV_DYNBATCH is 0";
  Marked m;
  json list = json::array();
  for (Id k = 0; k < 700; ++k) list.push_back(part(1000 + k, 1, float(k)));
  m.ops(list);
  ASSERT_TRUE(m.t->dyn()->is_active(1000));
  // A Highlight on one batched part takes it out of its batch.
  m.ops(json::array({json::array({"new", 20, "Highlight", 1000, {}})}));
  EXPECT_EQ(m.state().drawn[20].meshes, 1);
  EXPECT_FALSE(m.t->dyn()->has(1000));
  EXPECT_NE(m.t->drawing()->mesh_of(1000), nullptr);
  // Re-drawn, a marked part is not offered to the batches again.
  m.ops(json::array({op("set", 1000, "Color", json::array({"c3", 0, 1, 0}))}));
  EXPECT_FALSE(m.t->dyn()->has(1000));

  // One on the whole Workspace marks at most MOST parts; the rest stay batched, refresh after
  // refresh.
  m.ops(json::array({json::array({"new", 21, "Highlight", 1, {{"Adornee", json::array({"ref", 1})}}})}));
  EXPECT_EQ(m.state().drawn[21].meshes, int(Marks::MOST));
  const int batched = m.t->dyn()->stats().total;
  EXPECT_GE(batched, 700 - int(Marks::MOST) - 2);
  m.state();
  EXPECT_EQ(m.t->dyn()->stats().total, batched);
}

}  // namespace
}  // namespace kiv
