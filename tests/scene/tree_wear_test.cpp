// Models with a Humanoid drawn by the replicated tree, headless: their classic limbs are
// recognised and dressed in the model's clothing with their own skin colours, clothing made,
// changed, moved or removed dresses them again at the end of the frame, and their heads wear the
// head material with the face of their front decal.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../../tools/testserver/npc.h"
#include "asset_mesh.h"
#include "assets.h"
#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/body.h"
#include "scene/part_looks.h"
#include "scene/part_mesh.h"
#include "scene/parts.h"
#include "scene/tree_.h"
#include "texture_asset.h"
#include "world/batches.h"
#include "world/world.h"

namespace kiv {
namespace {

using nlohmann::json;
using Id = Tree_::Id;
using testserver::Npc;

json cf(float x, float y = 0, float z = 0) { return json::array({"cf", x, y, z, 1, 0, 0, 0, 1, 0, 0, 0, 1}); }
json v3(float x, float y, float z) { return json::array({"v3", x, y, z}); }
json c3(float r, float g, float b) { return json::array({"c3", r, g, b}); }

json part(Id id, Id parent, const char* name, json more = json::object(), const char* cls = "Part") {
  more["Name"] = name;
  if (!more.contains("CFrame")) more["CFrame"] = cf(float(id));
  return json::array({"new", id, cls, parent, more});
}

// Model 10 with a Humanoid (11), shirt 5101 (12) and trousers 5201 (13), then `more`.
json dressed_model(std::initializer_list<json> more) {
  json ops = json::array({
      json::array({"new", 10, "Model", 1, {{"Name", "Guide"}}}),
      json::array({"new", 11, "Humanoid", 10, json::object()}),
      json::array({"new", 12, "Shirt", 10, {{"ShirtTemplate", "rbxassetid://5101"}}}),
      json::array({"new", 13, "Pants", 10, {{"PantsTemplate", "rbxassetid://5201"}}}),
  });
  for (const json& op : more) ops.push_back(op);
  return ops;
}

// A tree over the null renderer in a scene, whose part drawing loads every mesh at once.
struct Wear {
  std::unique_ptr<RenderServer> rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
  SceneTree st;
  World world;
  Tree_* t = nullptr;

  Wear() {
    log::set_quiet(true);
    world.batches = std::make_unique<Batches>(nullptr);
    t = st.root()->add<Tree_>();
    t->world = &world;
    t->render = rs.get();
    Assets::eye = {};
    Assets::hurry = false;
    t->apply(
        json::array({json::array({"new", 1, "Workspace", nullptr, json::object()}), part(2, 1, "Ground")}));
    t->drawing()->load_mesh = [this](std::string, double) -> Task<std::shared_ptr<AssetMesh>> {
      co_return std::make_shared<AssetMesh>(rs.get(), rs->mesh_create(Body::box({1, 1, 1})));
    };
  }
  ~Wear() {
    t->clear();
    Body::leave();
    Body::forget(rs.get());
    PartLooks::forget(rs.get());
  }
  // Ops applied, then the end of the frame (where limbs are dressed again).
  void ops(json list) {
    t->apply(list);
    st.frame(0.016);
  }
  PartMesh* mesh(Id id) const { return t->drawing() ? t->drawing()->mesh_of(id) : nullptr; }
  MaterialId material(Id id) const {
    PartMesh* m = mesh(id);
    return m ? m->material() : MaterialId::none;
  }
  MaterialId outfit(const std::string& shirt, const std::string& pants, const std::string& graphic = "") {
    return Body::material(rs.get(), shirt, pants, graphic);
  }
  ShaderValue skin(Id id) const {
    PartMesh* m = mesh(id);
    return m ? rs->instance_param(m->instance(), "skin") : ShaderValue{};
  }
};

TEST(TreeWear, ClassicLimbsOfAModelWithAHumanoidAreDressed) {
  Wear w;
  w.ops(dressed_model({
      part(20, 10, "Torso", {{"Size", v3(4, 2, 1)}, {"Color", c3(0.9f, 0.8f, 0.2f)}}),
      part(21, 10, "Left Arm", {{"Color", c3(0.3f, 0.2f, 0.1f)}}),
      part(22, 10, "Right Leg"),
      part(23, 10, "Left Leg", json::object(), "MeshPart"),
      part(24, 10, "Tail"),
      part(25, 10, "Right Arm"),
      json::array(
          {"new",
           26,
           "SpecialMesh",
           25,
           {{"MeshType", json::array({"en", "MeshType", "FileMesh"})}, {"MeshId", "rbxassetid://77"}}}),
      json::array({"new", 30, "Model", 1, {{"Name", "Statue"}}}),
      part(31, 30, "Torso"),
  }));
  const MaterialId body = w.outfit("5101", "5201");
  struct Case {
    Id id;
    bool limb;
    const char* why;
  };
  const Case cases[] = {
      {20, true, "the torso"},
      {21, true, "an arm"},
      {22, true, "a leg"},
      {23, false, "only class Part is a classic limb"},
      {24, false, "not a limb name"},
      {25, false, "a limb with a mesh of its own"},
      {31, false, "a model without a Humanoid"},
  };
  for (const Case& c : cases) {
    if (c.limb) {
      ASSERT_NE(w.mesh(c.id), nullptr) << c.why << ": a limb is drawn alone, never batched";
      EXPECT_EQ(w.material(c.id), body) << c.why;
    } else {
      EXPECT_NE(w.material(c.id), body) << c.why;
    }
  }
  // The meshes keep the classic limb size; the instance scales them to the part.
  const Transform3D torso = w.mesh(20)->transform();
  EXPECT_FLOAT_EQ(torso.basis.rows[0].x, 2.0f);
  EXPECT_FLOAT_EQ(torso.basis.rows[1].y, 1.0f);
  EXPECT_EQ(w.mesh(20)->mesh(), Body::limb_mesh(w.rs.get(), "Torso"))
      << "the classic box until the limb mesh loads";
  // One shared material, each limb in its own skin.
  EXPECT_EQ(w.skin(20), ShaderValue(Float4{0.9f, 0.8f, 0.2f, 1}));
  EXPECT_EQ(w.skin(21), ShaderValue(Float4{0.3f, 0.2f, 0.1f, 1}));
}

TEST(TreeWear, ClothingMadeChangedMovedOrRemovedDressesTheLimbsAgain) {
  Wear w;
  w.ops(dressed_model({
      part(20, 10, "Torso"),
      part(21, 10, "Right Leg"),
      json::array({"new", 40, "Model", 1, {{"Name", "Other"}}}),
      json::array({"new", 41, "Humanoid", 40, json::object()}),
      part(42, 40, "Torso"),
  }));
  struct Step {
    const char* what;
    json ops;
    std::string shirt, pants, graphic;  // the outfit the torso and the leg wear after it
    bool bare = false;                  // no body material at all
  };
  const Step steps[] = {
      {"the shirt changes", json::array({json::array({"set", 12, "ShirtTemplate", "rbxassetid://5102"})}),
       "5102", "5201", ""},
      {"a graphic is put on",
       json::array({json::array({"new", 14, "ShirtGraphic", 10, {{"Graphic", "rbxassetid://6601"}}})}),
       "5102", "5201", "6601"},
      {"the shirt is taken off", json::array({json::array({"del", 12})}), "", "5201", "6601"},
      {"the graphic goes to another model", json::array({json::array({"par", 14, 40})}), "", "5201", ""},
      {"the Humanoid leaves: no limbs any more", json::array({json::array({"del", 11})}), "", "", "", true},
      {"a Humanoid comes back", json::array({json::array({"new", 15, "Humanoid", 10, json::object()})}), "",
       "5201", ""},
  };
  for (const Step& s : steps) {
    w.ops(s.ops);
    if (s.bare) {
      const MaterialId m = w.material(20);
      EXPECT_NE(m, w.outfit("", "5201", "")) << s.what;
      EXPECT_NE(m, w.outfit("", "5201", "6601")) << s.what;
    } else {
      EXPECT_EQ(w.material(20), w.outfit(s.shirt, s.pants, s.graphic)) << s.what;
      EXPECT_EQ(w.material(21), w.outfit(s.shirt, s.pants, s.graphic)) << s.what << " (the leg too)";
    }
  }
  // The model that got the graphic wears it.
  EXPECT_EQ(w.material(42), w.outfit("", "", "6601"));
}

TEST(TreeWear, AClothingChangeOfAPlayerCharacterIsACharacterChange) {
  Wear w;
  w.t->apply(json::array({
                 json::array({"new", 3, "Players", nullptr, json::object()}),
                 json::array({"new", 4, "Player", 3, {{"Character", json::array({"ref", 10})}}}),
                 json::array({"new", 10, "Model", 1, {{"Name", "Tess"}}}),
                 json::array({"new", 11, "Humanoid", 10, json::object()}),
                 json::array({"new", 12, "Shirt", 10, {{"ShirtTemplate", "rbxassetid://5101"}}}),
                 part(20, 10, "Torso"),
             }),
             true);
  ASSERT_EQ(w.t->folk.count(10), 1u);
  const int folks = w.t->folks;
  w.ops(json::array({json::array({"set", 12, "ShirtTemplate", "rbxassetid://5102"})}));
  EXPECT_GT(w.t->folks, folks) << "the avatar reads the outfit again";
  EXPECT_EQ(w.mesh(20), nullptr) << "the tree does not draw the character's limbs";
}

TEST(TreeWear, TheClassicHeadWearsTheHeadMaterialWithItsFace) {
  Wear w;
  w.ops(Npc::ops(1));
  const Color skin{float(Npc::SKIN[0]), float(Npc::SKIN[1]), float(Npc::SKIN[2]), 1};
  EXPECT_EQ(w.material(Npc::HEAD), Body::round_head(w.rs.get(), skin, Body::FACE));
  EXPECT_EQ(w.material(Npc::TORSO), w.outfit(Npc::shirt_at(0), Npc::pants()));
  // A faint face is not shown; no face leaves the bare head.
  w.ops(json::array({json::array({"set", Npc::FACE, "Transparency", 0.99})}));
  EXPECT_EQ(w.material(Npc::HEAD), Body::round_head(w.rs.get(), skin, ""));
  w.ops(json::array({json::array({"set", Npc::FACE, "Transparency", 0.5})}));
  EXPECT_EQ(w.material(Npc::HEAD), Body::round_head(w.rs.get(), skin, Body::FACE));
  w.ops(json::array({json::array({"del", Npc::FACE})}));
  EXPECT_EQ(w.material(Npc::HEAD), Body::round_head(w.rs.get(), skin, ""));
  // The server's shirt change reaches the limbs.
  w.ops(json::array({Npc::reshirt(1)}));
  EXPECT_EQ(w.material(Npc::LEFT_ARM), w.outfit(Npc::shirt_at(1), Npc::pants()));
}

// A head drawn from a mesh file of its own, without a picture of its own, wears its face as one;
// its own TextureId wins over the face.
TEST(TreeWear, AFileMeshHeadWearsItsFaceAsItsPicture) {
  Wear w;
  std::vector<std::string> asked;
  w.t->drawing()->load_texture = [&](std::string id, bool, std::optional<Vec3>,
                                     double) -> Task<std::shared_ptr<TextureAsset>> {
    asked.push_back(id);
    co_return nullptr;
  };
  auto file_mesh = [](Id id, Id head, const char* texture) {
    json p = {{"MeshType", json::array({"en", "MeshType", "FileMesh"})}, {"MeshId", "rbxassetid://7701"}};
    if (texture) p["TextureId"] = texture;
    return json::array({"new", id, "SpecialMesh", head, p});
  };
  w.ops(json::array({
      json::array({"new", 10, "Model", 1, {{"Name", "Guide"}}}),
      part(20, 10, "Head"),
      file_mesh(21, 20, nullptr),
      json::array({"new", 22, "Decal", 20, {{"Texture", "rbxassetid://8801"}}}),
      part(30, 10, "Head"),
      file_mesh(31, 30, "rbxassetid://9901"),
      json::array({"new", 32, "Decal", 30, {{"Texture", "rbxassetid://8802"}}}),
  }));
  EXPECT_NE(std::find(asked.begin(), asked.end(), "8801"), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), "9901"), asked.end());
  EXPECT_EQ(std::find(asked.begin(), asked.end(), "8802"), asked.end()) << "its own picture wins";
}

}  // namespace
}  // namespace kiv
