// Part drawing: the descriptor, transparency, batch and solo materials, shadows and bodies as
// tables, then parts drawn into the null renderer through a small host standing in for the tree:
// mesh loads with the loan of the static copy, late completions, shadow copies and textures.
#include "scene/parts.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "asset_mesh.h"
#include "platform/log.h"
#include "platform/node.h"
#include "platform/null_backend.h"
#include "platform/physics.h"
#include "platform/render_server.h"
#include "platform/task.h"
#include "scene/part_forms.h"
#include "scene/part_looks.h"
#include "scene/part_mesh.h"
#include "scene/part_rules.h"
#include "scene/tree_.h"
#include "support/pump.h"
#include "texture_asset.h"

namespace kiv {
namespace {

using nlohmann::json;

// Enum properties are stored as a tagged triple of "en", the enum's type and the item, so
// en("PartType", "Ball") stands for a Shape of Ball.
json en(const char* e, const char* item) { return json::array({"en", e, item}); }
json v3(float x, float y, float z) { return json::array({"v3", x, y, z}); }
// Same layout as v3 with another tag. The tag decides how the value is read:
// DefaultsHeadsAndUnions puts a v3 in Color and gets the default colour back.
json c3(float r, float g, float b) { return json::array({"c3", r, g, b}); }

// A record with its properties and children, kept alive for the PartRecord that points at it.
struct Rec {
  std::string cls = "Part";
  json p = json::object();
  // Children as pairs of class name and properties, in order. The order matters, since a later
  // mesh child overrides an earlier one.
  std::vector<std::pair<std::string, json>> kids;
  bool folk = false, limb = false, highlighted = false, decals = false;
  // Zero means the part is in the workspace and is drawn. The tests use 12, 40 and -1 for parts
  // that live elsewhere.
  int home = 0;
  std::string limb_name;

  // The record borrows: p and each child's pointer refer into this Rec, so the Rec must outlive
  // the view, and adding to kids afterwards can leave the child pointers dangling. A temporary
  // such as part({}).view() is good only until the end of its full expression. Property edits made
  // later show through, because nothing is copied from p.
  PartRecord view(std::int64_t id = 1) const {
    PartRecord r;
    r.id = id;
    r.cls = cls;
    r.p = &p;
    r.self = this;
    r.home = home;
    // Derived from home instead of being set by each test, so a record outside the workspace
    // cannot be marked as drawn by mistake.
    r.draws = home == 0;
    r.folk = folk;
    r.limb = limb;
    r.limb_name = limb_name;
    r.highlighted = highlighted;
    r.decals = decals;
    // The bindings are references, so &kp is the address of the entry inside kids and not of a
    // loop copy.
    for (const auto& [c, kp] : kids) r.kids.push_back({c, &kp});
    return r;
  }
};

Rec part(json p, std::string cls = "Part") {
  Rec r;
  r.cls = std::move(cls);
  r.p = std::move(p);
  return r;
}

// ---- Descriptor ----

TEST(PartDescriptor, FormsSizesAndMeshChildren) {
  struct Case {
    const char* what;
    Rec rec;
    Form form;
    Vec3 size;
    std::string id;
    bool fit;
  };
  // The Sphere mesh child has to act like a Ball shape: the sides 4, 2 and 6 shrink to the
  // smallest, giving a cube of 2.
  Rec special_sphere = part({{"Size", v3(4, 2, 6)}});
  special_sphere.kids.push_back({"SpecialMesh", {{"MeshType", en("MeshType", "Sphere")}}});
  // A file mesh takes its id from the child's MeshId. Its Scale stays apart from the part size, so
  // the table expects size (4, 2, 6), and the scale (2, 3, 4) is checked after the loop.
  Rec file_mesh = part({{"Size", v3(4, 2, 6)}});
  file_mesh.kids.push_back(
      {"SpecialMesh",
       {{"MeshType", en("MeshType", "FileMesh")}, {"MeshId", "rbxassetid://44444"}, {"Scale", v3(2, 3, 4)}}});
  // Both the Shape and the child ask for a cylinder, but the child decides: the result is Upright,
  // not the sideways Cylinder that Shape alone gives.
  Rec upright = part({{"Shape", en("PartType", "Cylinder")}});
  upright.kids.push_back({"CylinderMesh", json::object()});
  Rec later_wins = part({});
  later_wins.kids.push_back({"CylinderMesh", json::object()});
  later_wins.kids.push_back({"BlockMesh", json::object()});
  // A SpecialMesh without a MeshType means a head mesh, yet at transparency 1 the descriptor falls
  // back to a fitted block with an empty id, so no head mesh is asked for.
  Rec ghost_head = part({{"Transparency", 1.0}});
  ghost_head.kids.push_back({"SpecialMesh", json::object()});

  // Rows that set no Size expect the default (4, 1.2, 2). The last row's id has three digits, one
  // short of what counts as an asset number, so its id stays empty and the part is fitted as a
  // block.
  const Case cases[] = {
      {"ball becomes a cube of its smallest side",
       part({{"Shape", en("PartType", "Ball")}, {"Size", v3(4, 2, 6)}}),
       Form::Ball,
       {2, 2, 2},
       "",
       true},
      {"a sphere mesh does the same", special_sphere, Form::Ball, {2, 2, 2}, "", true},
      {"a file mesh keeps its size and is not fitted", file_mesh, Form::Block, {4, 2, 6}, "44444", false},
      {"cylinder shape",
       part({{"Shape", en("PartType", "Cylinder")}}),
       Form::Cylinder,
       {4, 1.2f, 2},
       "",
       true},
      {"a cylinder mesh stands upright", upright, Form::Upright, {4, 1.2f, 2}, "", true},
      {"a later mesh child wins", later_wins, Form::Block, {4, 1.2f, 2}, "", true},
      {"wedge class", part({}, "WedgePart"), Form::Wedge, {4, 1.2f, 2}, "", true},
      {"corner wedge class", part({}, "CornerWedgePart"), Form::Corner, {4, 1.2f, 2}, "", true},
      {"corner wedge shape",
       part({{"Shape", en("PartType", "CornerWedge")}}),
       Form::Corner,
       {4, 1.2f, 2},
       "",
       true},
      {"unknown shape draws a cube",
       part({{"Shape", en("PartType", "Trapezoid")}}),
       Form::Block,
       {4, 1.2f, 2},
       "",
       true},
      {"truss has no shape", part({{"Size", v3(2, 10, 2)}}, "TrussPart"), Form::Block, {2, 10, 2}, "", true},
      {"a head mesh on an invisible part is a block", ghost_head, Form::Block, {4, 1.2f, 2}, "", true},
      {"mesh part ids end in four or more digits",
       part({{"MeshId", "rbxassetid://123"}}, "MeshPart"),
       Form::Block,
       {4, 1.2f, 2},
       "",
       true},
  };
  // The view points into c.rec, which lives in the table for the whole loop. Each check prints the
  // row's text, because a failure would otherwise not say which case broke.
  for (const Case& c : cases) {
    PartDesc d = part_desc(c.rec.view());
    EXPECT_EQ(d.form, c.form) << c.what;
    EXPECT_EQ(d.size, c.size) << c.what;
    EXPECT_EQ(d.id, c.id) << c.what;
    EXPECT_EQ(d.fit, c.fit) << c.what;
  }
  EXPECT_EQ(part_desc(file_mesh.view()).scale, Vec3(2, 3, 4));
}

TEST(PartDescriptor, DefaultsHeadsAndUnions) {
  // The temporary record is gone once this statement ends, while d is read further down, so the
  // descriptor has to hold its own values.
  PartDesc d = part_desc(part({}).view());
  EXPECT_EQ(d.mat, "Plastic");
  EXPECT_EQ(d.c, Vec3(0.639f, 0.635f, 0.647f));
  EXPECT_EQ(d.size, Vec3(4, 1.2f, 2));
  // The colour is read from a "c3" value only, as the tree reads it.
  EXPECT_EQ(part_desc(part({{"Color", c3(1, 0, 0)}}).view()).c, Vec3(1, 0, 0));
  // Three good numbers under the wrong tag, and then an array with no tag at all, both give the
  // default colour held in d.c.
  EXPECT_EQ(part_desc(part({{"Color", v3(1, 0, 0)}}).view()).c, d.c);
  EXPECT_EQ(part_desc(part({{"Color", json::array({0.5, 1, 0, 0})}}).view()).c, d.c);

  // The head gets the fixed id HEAD_MESH and its own scale in place of fitting. For size (2, 1, 1)
  // the scale is 1 / 1.25 = 0.8 in x as well as y, although the part is twice as wide as it is
  // tall.
  Rec head = part({{"Size", v3(2, 1, 1)}});
  head.kids.push_back({"SpecialMesh", json::object()});  // MeshType defaults to Head
  d = part_desc(head.view());
  EXPECT_TRUE(d.head);
  EXPECT_EQ(d.id, HEAD_MESH);
  EXPECT_FALSE(d.fit);
  EXPECT_NEAR(d.scale.x, 1 / 1.25f, 1e-6);
  EXPECT_NEAR(d.scale.y, 1 / 1.25f, 1e-6);

  // Union ids carry a "u" prefix, which keeps them apart from mesh ids with the same digits. The
  // own flag is true while UsePartColor is false.
  Rec own = part({{"Content", "rbxassetid://98765"}, {"UsePartColor", false}}, "UnionOperation");
  EXPECT_EQ(part_desc(own.view()).id, "u98765");
  EXPECT_TRUE(part_desc(own.view()).own);
  // Editing the properties in place is enough, since the next view() points at the same object.
  own.p["UsePartColor"] = true;
  EXPECT_FALSE(part_desc(own.view()).own);
  // With no Content, the union falls back to AssetId, and the digits are taken from the end of the
  // address whatever comes before them.
  Rec by_asset = part({{"AssetId", "https://x/asset/?id=55555"}}, "UnionOperation");
  EXPECT_EQ(part_desc(by_asset.view()).id, "u55555");
  // A union with neither property has an empty id, not a bare "u".
  EXPECT_EQ(part_desc(part({}, "UnionOperation").view()).id, "");
}

TEST(PartDescriptor, ContentIds) {
  struct Case {
    json v;
    std::string want;
  };
  const Case cases[] = {
      {"rbxassetid://1234", "1234"},
      {"rbxassetid://123", ""},
      {"http://x/?id=987654  ", "987654"},
      {"kivassetid://5", "p5"},
      {"kivassetid://0123", ""},
      {"KIVASSETID://5", ""},
      {false, ""},
      {nullptr, ""},
      {"", ""},
      {json::array({1, 2}), ""},
      {"1234567890123456789012345", ""},  // too long for an asset number, not its last 20 digits
  };
  for (const Case& c : cases) EXPECT_EQ(prop_number(&c.v), c.want) << c.v.dump();
  // A null pointer is how an absent property reaches the function, and it must read as no id.
  EXPECT_EQ(prop_number(nullptr), "");
}

// ---- Transparency, gloss, shadows ----

TEST(PartClear, TransparencyRules) {
  // The two values multiply as opacities: 1 - (1 - 0.5) × (1 - 0.5) = 0.75. Adding them would make
  // the part vanish at 1.
  EXPECT_FLOAT_EQ(clear_of({{"Transparency", 0.5}, {"LocalTransparencyModifier", 0.5}}), 0.75f);
  // Out-of-range input is clamped, so 3.0 gives 1, and text in place of a number counts as 0.
  EXPECT_FLOAT_EQ(clear_of({{"LocalTransparencyModifier", 3.0}}), 1.0f);
  EXPECT_FLOAT_EQ(clear_of({{"Transparency", "half"}}), 0.0f);
  struct Case {
    float t;
    const char* mat;
    float want;
  };
  // Up to and including 0.05, transparency snaps to solid, which spares nearly opaque parts the
  // see-through path. Glass is exempt and keeps even 0.04.
  for (Case c : {Case{0.05f, "Plastic", 0}, Case{0.05f, "Glass", 0.05f}, Case{0.06f, "Plastic", 0.06f},
                 Case{0.04f, "Plastic", 0}, Case{0.04f, "Glass", 0.04f}})
    EXPECT_FLOAT_EQ(solid_if(c.t, c.mat), c.want) << c.t << " " << c.mat;

  // Gloss is clamped to 1. It is forced to 0 for Metal, and also when the last argument is true,
  // whatever Reflectance says.
  EXPECT_FLOAT_EQ(shine_of({{"Reflectance", 0.3}}, "Plastic", false), 0.3f);
  EXPECT_FLOAT_EQ(shine_of({{"Reflectance", 3.0}}, "Glass", false), 1.0f);
  EXPECT_FLOAT_EQ(shine_of({{"Reflectance", 0.3}}, "Metal", false), 0.0f);
  EXPECT_FLOAT_EQ(shine_of({{"Reflectance", 0.3}}, "Plastic", true), 0.0f);
}

TEST(PartShadow, CastersAndShadowCopies) {
  const json none = json::object();
  // With the last flag false, a largest side of 1.25 casts and 1.2 does not, so the limit lies
  // between them. With the flag true even a 0.2 cube casts.
  EXPECT_TRUE(casts_shadow(none, 0, "Plastic", {1.25f, 1, 1}, false));
  EXPECT_FALSE(casts_shadow(none, 0, "Plastic", {1.2f, 1, 1}, false));
  EXPECT_TRUE(casts_shadow(none, 0, "Plastic", {0.2f, 0.2f, 0.2f}, true));
  // Size does not help here: a 4-stud cube still casts nothing when it is too clear, is a
  // ForceField or has CastShadow switched off.
  EXPECT_FALSE(casts_shadow(none, 0.75f, "Plastic", {4, 4, 4}, false));
  EXPECT_FALSE(casts_shadow(none, 0, "ForceField", {4, 4, 4}, false));
  EXPECT_FALSE(casts_shadow({{"CastShadow", false}}, 0, "Plastic", {4, 4, 4}, false));

  struct Case {
    const char* what;
    json p;
    bool want;
  };
  // A shadow copy is for parts clear enough to lose their own shadow but solid enough to need one.
  // The size limit of 3 is inclusive. In the last row the two transparencies combine to 0.75,
  // which is past the point where a part casts at all.
  const Case cases[] = {
      {"see-through, largest side 3", {{"Transparency", 0.5}, {"Size", v3(3, 1, 1)}}, true},
      {"see-through, largest side 2.9", {{"Transparency", 0.5}, {"Size", v3(2.9f, 1, 1)}}, false},
      {"opaque", {{"Size", v3(4, 4, 4)}}, false},
      {"clear 0.75 casts nothing",
       {{"Transparency", 0.5}, {"LocalTransparencyModifier", 0.5}, {"Size", v3(4, 4, 4)}},
       false},
  };
  for (const Case& c : cases) {
    Rec r = part(c.p);
    EXPECT_EQ(wants_veil(r.view(), part_desc(r.view()), true), c.want) << c.what;
  }
  // Its largest side is 2, below the limit of 3, yet it still wants a copy because it carries a
  // mesh id.
  Rec small_mesh =
      part({{"Transparency", 0.5}, {"Size", v3(2, 1, 1)}, {"MeshId", "rbxassetid://1111"}}, "MeshPart");
  EXPECT_TRUE(wants_veil(small_mesh.view(), part_desc(small_mesh.view()), true))
      << "only primitives are spared";
  // Same size and transparency as a part that would get a copy, so the home value alone causes the
  // refusal.
  Rec away = part({{"Transparency", 0.5}, {"Size", v3(4, 4, 4)}});
  away.home = 12;
  EXPECT_FALSE(wants_veil(away.view(), part_desc(away.view()), true)) << "outside the workspace";
}

// ---- Batches ----

TEST(PartBatch, MaterialRowsAndRefusals) {
  struct Case {
    const char* what;
    Rec rec;
    bool ok;
    std::string key;  // material key, or the refusal
    // Expected alpha of the batch colour, which is 1 minus the gloss. A negative value skips the
    // check, as for neon, and refused rows put 0 here without it being compared.
    float alpha;
  };
  // The two unions differ only in UsePartColor. With false the mesh keeps its own colours, which a
  // batch tint cannot express, so it is refused; with true it batches like plain plastic.
  Rec union_own = part({{"Content", "rbxassetid://98765"}, {"UsePartColor", false}}, "UnionOperation");
  Rec union_tinted = part({{"Content", "rbxassetid://98765"}, {"UsePartColor", true}}, "UnionOperation");
  Rec limb = part({});
  limb.limb = true;
  Rec folk = part({});
  folk.folk = true;
  Rec lit = part({});
  lit.highlighted = true;
  Rec decal = part({});
  decal.decals = true;
  Rec viewport = part({});
  viewport.home = 40;
  // Plastic at transparency 0.04 snaps to solid and batches, while glass keeps its 0.04 and is
  // refused. Gloss travels in the alpha, so Reflectance 0.3 gives 0.7 under the same key. Glass
  // changes key at gloss 0.005: 0.004 stays on "P:0:0" and 0.005 moves to "P:0:1".
  const Case cases[] = {
      {"plastic", part({}), true, "P:0:0", 1},
      {"near-opaque plastic", part({{"Transparency", 0.04}}), true, "P:0:0", 1},
      {"near-opaque glass is see-through",
       part({{"Material", en("Material", "Glass")}, {"Transparency", 0.04}}), false, "see-through", 0},
      {"glossy plastic", part({{"Reflectance", 0.3}}), true, "P:0:0", 0.7f},
      {"glass barely glossy", part({{"Material", en("Material", "Glass")}, {"Reflectance", 0.004}}), true,
       "P:0:0", 0.996f},
      {"glass glossy", part({{"Material", en("Material", "Glass")}, {"Reflectance", 0.005}}), true, "P:0:1",
       0.995f},
      {"library material", part({{"Material", en("Material", "Concrete")}}), true, "R:Concrete:0", 1},
      {"library material, both sides",
       part({{"Material", en("Material", "Concrete")}, {"DoubleSided", true}}), true, "R:Concrete:1", 1},
      {"neon", part({{"Material", en("Material", "Neon")}}), true, "N:0", -1},
      {"force field has no batch material", part({{"Material", en("Material", "ForceField")}}), false,
       "no batch material", 0},
      {"union with its own colours", union_own, false, "own colours", 0},
      {"union taking the part colour", union_tinted, true, "P:0:0", 1},
      {"named Head", part({{"Name", "Head"}}), false, "head", 0},
      {"classic limb", limb, false, "limb", 0},
      {"character part", folk, false, "character part", 0},
      {"highlighted", lit, false, "highlighted", 0},
      {"decals", decal, false, "decals", 0},
      {"in a viewport", viewport, false, "not in the workspace", 0},
  };
  for (const Case& c : cases) {
    PartRecord r = c.rec.view();
    PartDesc d = part_desc(r);
    // Refusal has two stages: the first looks at the record and descriptor, the second at the
    // material. The second runs only when the first gave no reason, and its own reason then
    // replaces the empty one.
    std::string why = batch_refusal(r, d, true);
    BatchLook b;
    if (why.empty()) {
      float gloss = shine_of(*r.p, d.mat, false);
      // Most rows have no textures and so no plan, and an empty key is passed in that case.
      auto plan = dress_plan(r, d, gloss);
      b = batch_look(r, d, gloss, "", plan ? plan->key : "", false);
      why = b.why;
    }
    EXPECT_EQ(why.empty() && b.ok, c.ok) << c.what << ": " << why;
    // Rows that batch compare the material key and refused rows compare the reason, so a part
    // refused for the wrong cause still fails.
    EXPECT_EQ(c.ok ? b.mat_key : why, c.key) << c.what;
    if (c.ok && c.alpha >= 0) EXPECT_NEAR(b.colour.w, c.alpha, 1e-5) << c.what;
  }
  // The same plain part passes in the table above; only the last argument differs, and it turns
  // batching off altogether.
  EXPECT_EQ(batch_refusal(part({}).view(), part_desc(part({}).view()), false), "batches off");

  // The plain plastic row carries the look code; neon glows in the plain-lit layer.
  Rec neon_part = part({{"Material", en("Material", "Neon")}, {"Color", c3(1, 0, 0)}});
  BatchLook n = batch_look(neon_part.view(), part_desc(neon_part.view()), 0, "", "", false);
  EXPECT_EQ(n.extra, PLAIN);
  EXPECT_EQ(n.colour, neon({1, 0, 0}, 1));
  // The look code replaces the plain material although the part is still Plastic. The key is "R:",
  // then the code, then the both-sides flag 0.
  BatchLook cloth = batch_look(part({}).view(), part_desc(part({}).view()), 0, "~brick_red:8", "", false);
  EXPECT_EQ(cloth.mat_key, "R:~brick_red:8:0");
}

TEST(PartBatch, TexturedMeshesWaitForTheirMaterial) {
  Rec r = part({{"MeshId", "rbxassetid://2222"}, {"TextureID", "rbxassetid://3333"}}, "MeshPart");
  PartDesc d = part_desc(r.view());
  auto plan = dress_plan(r.view(), d, 0);
  ASSERT_TRUE(plan);
  // The key spells out what makes two dressed materials differ. The part colour is in it as hex:
  // the default (0.639, 0.635, 0.647) times 255 rounds to 163, 162 and 165, which is a3a2a5.
  EXPECT_EQ(plan->key, "Plastic|3333||||ffffff|a3a2a5|0|0|0|0");
  // The last argument says whether the dressed material is ready. Until it is, the part is
  // refused; afterwards the plan key with "T:" in front names the batch.
  EXPECT_FALSE(batch_look(r.view(), d, 0, "", plan->key, false).ok);
  BatchLook b = batch_look(r.view(), d, 0, "", plan->key, true);
  EXPECT_EQ(b.mat_key, "T:" + plan->key);
  // The part colour is already part of the dressed material, so the batch must not tint a second
  // time.
  EXPECT_FALSE(b.coloured);
  EXPECT_EQ(b.extra, PLAIN);

  // A surface appearance's colour map stands in for the texture; a cut-out leaves the colour out.
  Rec look = part({{"MeshId", "rbxassetid://2222"}}, "MeshPart");
  look.kids.push_back({"SurfaceAppearance",
                       {{"ColorMap", "rbxassetid://7777"}, {"AlphaMode", en("AlphaMode", "Transparency")}}});
  auto ls = dress_plan(look.view(), part_desc(look.view()), 0);
  ASSERT_TRUE(ls);
  EXPECT_EQ(ls->tex, "7777");
  EXPECT_TRUE(ls->cutout);
  // Compared with the key above, the part colour field is empty and the second of the four closing
  // flags is 1 for the cut-out.
  EXPECT_EQ(ls->key, "Plastic|7777||||ffffff||0|1|0|0");
  // Without textures there is nothing to dress, and callers have to handle the empty plan.
  EXPECT_FALSE(dress_plan(part({}).view(), part_desc(part({}).view()), 0));
}

// ---- Solo materials ----

TEST(PartSolo, MaterialRows) {
  struct Case {
    const char* what;
    Rec rec;
    bool phone;
    SoloLook want;
  };
  // The folk flag is what moves this mesh to the body look, so it is set on top of ordinary mesh
  // and texture properties.
  Rec textured_folk = part({{"MeshId", "rbxassetid://2222"}, {"TextureID", "rbxassetid://3333"}}, "MeshPart");
  textured_folk.folk = true;
  // Cases that look alike but split: glass is painted while opaque, glazed once see-through, and
  // stock when see-through on a phone. See-through neon has its own look, but asking for both
  // sides sends it to stock. An unknown material name also ends at stock.
  const Case cases[] = {
      {"plastic", part({}), false, SoloLook::plain},
      {"library material", part({{"Material", en("Material", "Concrete")}}), false, SoloLook::surface},
      {"library mesh",
       part({{"Material", en("Material", "Wood")}, {"MeshId", "rbxassetid://2222"}}, "MeshPart"), false,
       SoloLook::coated},
      {"glossy plastic", part({{"Reflectance", 0.3}}), false, SoloLook::painted},
      {"opaque glass", part({{"Material", en("Material", "Glass")}}), false, SoloLook::painted},
      {"textured character mesh", textured_folk, false, SoloLook::body},
      {"see-through neon", part({{"Material", en("Material", "Neon")}, {"Transparency", 0.5}}), false,
       SoloLook::neon},
      {"see-through neon, both sides",
       part({{"Material", en("Material", "Neon")}, {"Transparency", 0.5}, {"DoubleSided", true}}), false,
       SoloLook::stock},
      {"see-through glass", part({{"Material", en("Material", "Glass")}, {"Transparency", 0.5}}), false,
       SoloLook::glazed},
      {"see-through glass on a phone", part({{"Material", en("Material", "Glass")}, {"Transparency", 0.5}}),
       true, SoloLook::stock},
      {"see-through plastic", part({{"Transparency", 0.5}}), false, SoloLook::stock},
      {"force field", part({{"Material", en("Material", "ForceField")}}), false, SoloLook::stock},
      {"unknown material", part({{"Material", en("Material", "Cheese")}}), false, SoloLook::stock},
  };
  for (const Case& c : cases) {
    PartRecord r = c.rec.view();
    PartDesc d = part_desc(r);
    // Comparing names instead of enum values makes a failure print the look in words.
    EXPECT_EQ(solo_name(solo_look(r, d, shine_of(*r.p, d.mat, false), "", c.phone)), solo_name(c.want))
        << c.what;
  }
}

TEST(PartSolo, StockRecipes) {
  // The properties move into a local Rec first, because the descriptor, the gloss and the
  // both-sides flag must be read from the same object while it is alive.
  auto recipe = [](json p) {
    Rec r = part(std::move(p));
    PartDesc d = part_desc(r.view());
    return stock_recipe(d, shine_of(r.p, d.mat, false), prop_bool(r.p, "DoubleSided", false));
  };
  // See-through glass darkens its colour to 0.4 of the original, so white becomes 0.4 in each
  // channel with alpha 0.5. Its specular is 0.8, against 0.35 for opaque glass.
  StockRecipe glass =
      recipe({{"Material", en("Material", "Glass")}, {"Transparency", 0.5}, {"Color", c3(1, 1, 1)}});
  EXPECT_TRUE(glass.blend);
  EXPECT_FLOAT_EQ(glass.roughness, 0.05f);
  EXPECT_FLOAT_EQ(glass.specular, 0.8f);
  EXPECT_EQ(glass.albedo, (Float4{0.4f, 0.4f, 0.4f, 0.5f}));
  EXPECT_FLOAT_EQ(recipe({{"Material", en("Material", "Glass")}}).specular, 0.35f);
  // A force field blends at alpha 0.25 and shows both sides even though neither Transparency nor
  // DoubleSided is set here.
  StockRecipe field = recipe({{"Material", en("Material", "ForceField")}});
  EXPECT_TRUE(field.blend);
  EXPECT_TRUE(field.emission);
  EXPECT_TRUE(field.both_sides);
  EXPECT_FLOAT_EQ(field.albedo.w, 0.25f);
  StockRecipe glow =
      recipe({{"Material", en("Material", "Neon")}, {"Transparency", 0.5}, {"Color", c3(0, 1, 0)}});
  EXPECT_TRUE(glow.unshaded);
  EXPECT_EQ(glow.albedo, neon({0, 1, 0}, 0.5f));
  // Slightly clear plastic blends but must stay lit; only the neon recipe above is expected to be
  // unshaded.
  EXPECT_FALSE(recipe({{"Transparency", 0.2}}).unshaded);
  EXPECT_TRUE(recipe({{"Transparency", 0.2}}).blend);

  Rec plain = part({{"Transparency", 0.5}, {"Color", c3(1, 0, 0)}});
  // The key holds material, colour, the 0.5 written as 50, and the both-sides flag. It has no
  // field for gloss or texture, so parts with either must stay out of the cache or they would
  // share a material that does not fit them. The next three checks cover that.
  EXPECT_EQ(stock_key(part_desc(plain.view()), true), "Plastic|ff0000|50|1");
  EXPECT_TRUE(stock_cached(plain.view(), part_desc(plain.view()), 0));
  EXPECT_FALSE(stock_cached(plain.view(), part_desc(plain.view()), 0.2f));
  Rec textured = part({{"TextureID", "rbxassetid://3333"}});
  EXPECT_FALSE(stock_cached(textured.view(), part_desc(textured.view()), 0));
}

TEST(PartColour, NeonPaneAndMirror) {
  EXPECT_EQ(neon({0, 0, 0}), (Float4{0, 0, 0, 1}));
  // Half-opaque neon gets alpha 0.75, so it fades more slowly than an ordinary see-through part.
  EXPECT_FLOAT_EQ(neon({1, 0, 0}, 0.5f).w, 0.75f);
  Float4 red = neon({1, 0, 0});
  EXPECT_GT(red.x, 1.0f) << "neon is brighter than white so the glow picks it up";
  EXPECT_FLOAT_EQ(red.y, 0);
  EXPECT_EQ(pane({1, 0.5f, 0}, 0.3f), (Float4{0.4f, 0.2f, 0, 0.3f}));

  // Gloss lowers the roughness: 0.5 × (1 - 0.3) = 0.35. The alpha of 0.8 passes through unchanged,
  // and pure red picks up blue from the sky tone.
  Mirrored m = mirror({1, 0, 0, 0.8f}, 0.5f, 0.3f, SKYISH);
  EXPECT_FLOAT_EQ(m.albedo.w, 0.8f);
  EXPECT_FLOAT_EQ(m.roughness, 0.35f);
  EXPECT_GT(m.albedo.z, 0.3f) << "blue of the sky mixed in";
  EXPECT_LE(m.metallic, 1.0f);
  EXPECT_FLOAT_EQ(mirror({0, 0, 0, 1}, 0.5f, 0.5f, GLASSY).roughness, 0.15f);
  // Black with no gloss still gives a finite answer.
  EXPECT_TRUE(std::isfinite(mirror({0, 0, 0, 1}, 0.5f, 0, SKYISH).metallic));
}

// ---- Bodies ----

TEST(PartBody, ShapesAndLayers) {
  Rec ball = part({{"Shape", en("PartType", "Ball")}, {"Size", v3(3, 3, 3)}});
  // The radius is half the side, 3 / 2 = 1.5. The tag is the part's id, which is how a ray hit is
  // traced back to its part.
  PartBody b = body_for(ball.view(7), Form::Ball, {3, 3, 3}, false);
  EXPECT_EQ(b.shape, PartBody::Shape::sphere);
  EXPECT_FLOAT_EQ(b.radius, 1.5f);
  EXPECT_EQ(b.layer, 1);
  EXPECT_EQ(b.tag, 7);

  // Hull points are corners of the real size about the centre, so (2, 4, 6) puts the first at (-1,
  // -2, -3). A wedge has six corners and a corner wedge five.
  PartBody w = body_for(part({}).view(), Form::Wedge, {2, 4, 6}, false);
  ASSERT_EQ(w.shape, PartBody::Shape::hull);
  ASSERT_EQ(w.points.size(), 6u);
  EXPECT_EQ(w.points[0], Vec3(-1, -2, -3));
  EXPECT_EQ(body_for(part({}).view(), Form::Corner, {2, 4, 6}, false).points.size(), 5u);

  PartBody truss = body_for(part({}, "TrussPart").view(), Form::Block, {2, 10, 2}, false);
  EXPECT_EQ(truss.shape, PartBody::Shape::box);
  EXPECT_EQ(truss.size, Vec3(2, 10, 2));
  // A sideways cylinder collides as a box, so its body is wider than what is drawn.
  EXPECT_EQ(body_for(part({}).view(), Form::Cylinder, {2, 1, 1}, false).shape, PartBody::Shape::box);

  // Switching off CanCollide alone moves the body to layer 2, where queries can still find it.
  // With CanQuery off as well there is no body at all.
  EXPECT_EQ(body_for(part({{"CanCollide", false}}).view(), Form::Block, {1, 1, 1}, false).layer, 2);
  EXPECT_EQ(body_for(part({{"CanCollide", false}, {"CanQuery", false}}).view(), Form::Block, {1, 1, 1}, false)
                .shape,
            PartBody::Shape::none);
  // Three separate reasons for no body: a character part, a home outside the workspace, and the
  // last argument being true.
  Rec folk = part({});
  folk.folk = true;
  EXPECT_EQ(body_for(folk.view(), Form::Block, {1, 1, 1}, false).shape, PartBody::Shape::none);
  Rec away = part({});
  away.home = -1;
  EXPECT_EQ(body_for(away.view(), Form::Block, {1, 1, 1}, false).shape, PartBody::Shape::none);
  EXPECT_EQ(body_for(part({}).view(), Form::Block, {1, 1, 1}, true).shape, PartBody::Shape::none);
  // Sides below 0.001 are raised to it, negative ones included: (-2, 0, 3) becomes (0.001, 0.001,
  // 3).
  EXPECT_EQ(body_for(part({}).view(), Form::Block, {-2, 0, 3}, false).size, Vec3(0.001f, 0.001f, 3))
      << "a flat or inside-out size still makes a proper box";
}

// ---- Primitive meshes ----

// Every triangle's front faces outward (front faces wind clockwise seen from the front, so the
// outward normal is (p2 − p0) × (p1 − p0)), and vertex normals agree with it.
TEST(PartForms, TrianglesFaceOutward) {
  for (Form f : {Form::Block, Form::Ball, Form::Cylinder, Form::Wedge, Form::Corner}) {
    MeshArrays m = form_mesh(f);
    ASSERT_EQ(m.indices.size() % 3, 0u);
    ASSERT_EQ(m.normals.size(), m.positions.size());
    // The reference point must lie strictly inside the solid. The origin will not do for the
    // wedges, because their sloping faces pass through it and the outward test would come out as
    // zero.
    Vec3 centre = f == Form::Wedge    ? Vec3{0.1f, -0.2f, 0.1f}
                  : f == Form::Corner ? Vec3{0.2f, -0.3f, -0.05f}
                                      : Vec3{};
    for (std::size_t i = 0; i < m.indices.size(); i += 3) {
      Vec3 p0 = m.positions[m.indices[i]], p1 = m.positions[m.indices[i + 1]],
           p2 = m.positions[m.indices[i + 2]];
      // The cross product is not normalised, since only the signs of the dot products below are
      // used.
      Vec3 n = (p2 - p0).cross(p1 - p0);
      Vec3 mid = (p0 + p1 + p2) / 3.0f;
      EXPECT_GT(n.dot(mid - centre), 0) << form_name(f) << " triangle " << i / 3;
      // Checks the first vertex of each triangle. A positive dot product is enough, so smooth
      // normals on the ball and cylinder may lean away from the flat face.
      EXPECT_GT(m.normals[m.indices[i]].dot(n), 0) << form_name(f) << " triangle " << i / 3;
      for (int k = 0; k < 3; ++k) {
        Vec3 p = m.positions[m.indices[i + k]];
        // Base meshes must fit a unit cube about the origin, because the part's size is applied as
        // a plain scale. The small slack allows for rounding.
        EXPECT_LE(std::max({std::abs(p.x), std::abs(p.y), std::abs(p.z)}), 0.5f + 1e-5f) << form_name(f);
      }
    }
  }
  // The wedge's slope rises toward the back; the corner wedge's one top point is (+x, −z).
  MeshArrays w = corner_mesh(true);
  bool slope = false;
  // Looks for a normal of (0, 0.7071, -0.7071): up and toward -z at 45 degrees, which is how a
  // slope that rises toward +z faces.
  for (Vec3 n : w.normals)
    if (std::abs(n.y - 0.7071f) < 1e-3f && std::abs(n.z + 0.7071f) < 1e-3f) slope = true;
  EXPECT_TRUE(slope);
  // The top point may occur several times, once for each face that uses it, so the check is on
  // position and not on a count.
  for (Vec3 p : corner_mesh(false).positions)
    if (p.y > 0) EXPECT_EQ(p, Vec3(0.5f, 0.5f, -0.5f));
}

TEST(PartForms, CylinderTurnAndMeshFit) {
  Rec cyl = part({{"Shape", en("PartType", "Cylinder")}, {"Size", v3(6, 2, 2)}});
  Transform3D t = primitive_local(part_desc(cyl.view()));
  // The mesh's own up axis (its length) lies along the part's x axis and is 6 long.
  Vec3 axis = t.basis.xform({0, 1, 0});
  // The sign is left open, because a cylinder turned either way onto the x axis looks the same.
  EXPECT_NEAR(std::abs(axis.x), 6, 1e-5);
  EXPECT_NEAR(axis.y, 0, 1e-5);
  // The mesh child's Scale multiplies the part size, 6 × 0.5 = 3 along y, while its Offset moves
  // the origin and is not scaled by the size.
  Rec up = part({{"Size", v3(2, 6, 2)}});
  up.kids.push_back({"CylinderMesh", {{"Scale", v3(1, 0.5f, 1)}, {"Offset", v3(0, 1, 0)}}});
  Transform3D u = primitive_local(part_desc(up.view()));
  EXPECT_EQ(u.basis.xform({0, 1, 0}), Vec3(0, 3, 0));
  EXPECT_EQ(u.origin, Vec3(0, 1, 0));

  // A fitted mesh is stretched to the size and centred; a mesh part's InitialSize stands in for
  // its bounds; a file mesh keeps its scale.
  Aabb b;
  // The bounds run from (0, 0, 0) to (2, 4, 8) with their centre at (1, 2, 4). Fitting to 4 on
  // each side scales by 2, 1 and 0.5, so the far corner lands at (1 × 2, 2 × 1, 4 × 0.5) = (2, 2,
  // 2).
  b.expand({0, 0, 0});
  b.expand({2, 4, 8});
  Rec mp = part({{"Size", v3(4, 4, 4)}, {"MeshId", "rbxassetid://2222"}}, "MeshPart");
  Transform3D f = mesh_local(mp.view(), part_desc(mp.view()), b);
  EXPECT_EQ(f.xform({2, 4, 8}), Vec3(2, 2, 2));
  EXPECT_EQ(f.xform({0, 0, 0}), Vec3(-2, -2, -2));
  // Now the scale is 4 / 1 on each axis and the point (1, 1, 1) goes to (4, 4, 4), so the bounds
  // no longer shift the mesh to their centre.
  mp.p["InitialSize"] = v3(1, 1, 1);
  EXPECT_EQ(mesh_local(mp.view(), part_desc(mp.view()), b).xform({1, 1, 1}), Vec3(4, 4, 4));
  mp.p["InitialSize"] = v3(1, 0, 1);
  EXPECT_EQ(mesh_local(mp.view(), part_desc(mp.view()), b).xform({2, 4, 8}), Vec3(2, 2, 2))
      << "a flat size is ignored";
  // Zero height would mean dividing by zero in y. InitialSize is still the ignored (1, 0, 1), so
  // the fit really does depend on these bounds.
  Aabb flat;
  flat.expand({0, 0, 0});
  flat.expand({1, 0, 1});
  EXPECT_TRUE(mesh_local(mp.view(), part_desc(mp.view()), flat).origin.is_finite()) << "zero-thick bounds";
}

// ---- Drawing through a host ----

// Stands in for the tree: records by id, pivots under one holder, a batcher that takes parts
// when told to, and a log of the static rows.
class Host : public PartHost {
 public:
  // An unknown id gives nullopt, which is what a late completion meets after its part was erased.
  // Otherwise a fresh view is built over the stored record, so edits to recs show on the next
  // call.
  std::optional<PartRecord> part_record(std::int64_t id) override {
    auto it = recs.find(id);
    if (it == recs.end()) return std::nullopt;
    return it->second.view(id);
  }
  // Creates the pivot on first use and hands back the same one afterwards, so a test can place it
  // before the part is shaped.
  Node3D* ensure_pivot(std::int64_t id) override {
    auto& p = pivots[id];
    if (!p) p = holder.add<Node3D>("Pivot");
    return p;
  }
  // Logs each offer whether or not it is accepted; take alone decides the answer. That lets a test
  // inspect the entry of a part that ends up drawn alone.
  bool batch(const BatchEntry& e) override {
    entries.push_back(e);
    return take;
  }
  void unbatch(std::int64_t id) override { unbatched.push_back(id); }
  void tint(std::int64_t id) override { tinted.push_back(id); }

  std::map<std::int64_t, Rec> recs;
  std::map<std::int64_t, Node3D*> pivots;
  Node3D holder{"Holder"};
  bool take = false;
  std::vector<BatchEntry> entries;
  std::vector<std::int64_t> unbatched, tinted;
};

class PartsDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_quiet(true);
    rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
    // Looks are found by the server's address, and a new server can land on an address that an
    // earlier test used, so leftovers are dropped before the first use.
    PartLooks::forget(rs.get());
    parts = std::make_unique<Parts>(host, rs.get(), nullptr);
    // The three row callbacks write to one list, so tests can check their order as well as their
    // number.
    parts->hide_row = [this](int row) { rows.push_back("hide " + std::to_string(row)); };
    parts->lend = [this](int row) { rows.push_back("lend " + std::to_string(row)); };
    parts->paid = [this](int row) { rows.push_back("paid " + std::to_string(row)); };
    // The picture loader is shared by the whole class and outlives this fixture, so the old one is
    // kept for TearDown to put back.
    saved_pictures = PartLooks::pictures;
    PartLooks::pictures = [this](std::string name, double) -> Task<std::shared_ptr<TextureAsset>> {
      auto [pending, resolver] = make_pending<std::shared_ptr<TextureAsset>>();
      pictures.push_back({name, std::move(resolver)});
      co_return co_await std::move(pending);
    };
    parts->cached_mesh = [this](const std::string& id) {
      auto it = cached.find(id);
      return it == cached.end() ? MeshId::none : it->second;
    };
    // Each load parks on a resolver that the test holds, which lets tests finish loads late, out
    // of order or with null. The captured this is used only before co_await: a coroutine reads
    // captures through the lambda object, and that goes away with parts while loads may still be
    // waiting.
    parts->load_mesh = [this](std::string id, double) -> Task<std::shared_ptr<AssetMesh>> {
      auto [pending, resolver] = make_pending<std::shared_ptr<AssetMesh>>();
      loads.push_back({id, std::move(resolver)});
      co_return co_await std::move(pending);
    };
    parts->load_texture = [this](std::string id, bool holes, std::optional<Vec3> over,
                                 double) -> Task<std::shared_ptr<TextureAsset>> {
      auto [pending, resolver] = make_pending<std::shared_ptr<TextureAsset>>();
      textures.push_back({id, std::move(resolver)});
      // The override colour and the cut-out flag are kept in lists parallel to textures, so the
      // same index describes one request.
      overs.push_back(over);
      holed.push_back(holes);
      co_return co_await std::move(pending);
    };
  }
  // The order matters. Parts goes first so that waiting loads find no live owner, then dropping
  // the resolvers releases those loads, and settle lets them run out while the server and the
  // fixture still exist. Only then is the shared picture loader restored.
  void TearDown() override {
    parts.reset();
    PartLooks::forget(rs.get());
    pictures.clear();
    loads.clear();
    textures.clear();
    settle();  // the loads left waiting end once their resolvers are gone
    PartLooks::pictures = saved_pictures;
    log::set_quiet(false);
  }

  Rec& add(std::int64_t id, Rec r) { return host.recs[id] = std::move(r); }
  // Builds a new view for each call, so a test changes a record in place and shapes it again. An
  // id that was never added throws.
  void shape(std::int64_t id) { parts->shape(host.recs.at(id).view(id)); }
  std::shared_ptr<AssetMesh> mesh(float side = 1) {
    return std::make_shared<AssetMesh>(rs.get(), rs->mesh_create(form_mesh(Form::Block)));
  }
  void settle() {
    // The condition never holds, so this pumps for the full 20 ms and gives resumed coroutines
    // time to finish.
    pump_until([] { return false; }, std::chrono::milliseconds(20));
  }

  std::unique_ptr<RenderServer> rs;  // outlives the host's meshes
  Host host;
  std::unique_ptr<Parts> parts;
  std::vector<std::string> rows;
  std::map<std::string, MeshId> cached;
  // Grows with each mesh request. Tests use back() for the newest one and an index where order
  // matters.
  std::vector<std::pair<std::string, Resolver<std::shared_ptr<AssetMesh>>>> loads;
  std::vector<std::pair<std::string, Resolver<std::shared_ptr<TextureAsset>>>> textures;
  std::vector<std::optional<Vec3>> overs;
  std::vector<std::pair<std::string, Resolver<std::shared_ptr<TextureAsset>>>> pictures;
  std::function<Task<std::shared_ptr<TextureAsset>>(std::string, double)> saved_pictures;
  std::vector<bool> holed;
};

TEST_F(PartsDraw, PlainPartsAloneAndInBatches) {
  add(1, part({{"Color", c3(1, 0, 0)}, {"Size", v3(4, 1, 2)}}));
  shape(1);
  ASSERT_EQ(host.entries.size(), 1u) << "offered to the batches first";
  EXPECT_EQ(host.entries[0].mesh_key, "F:Block");
  EXPECT_EQ(host.entries[0].mat_key, "P:0:0");
  EXPECT_EQ(host.entries[0].layers, 1u);
  EXPECT_TRUE(host.entries[0].shadow);
  PartMesh* m = parts->mesh_of(1);
  ASSERT_NE(m, nullptr) << "refused by the batches, drawn alone";
  EXPECT_TRUE(m->drawn());
  // Parts of the same form share one base mesh. Size comes in through the transform and colour
  // through the instance's tint, as the checks below show.
  EXPECT_EQ(m->mesh(), PartLooks::of(rs.get()).base(Form::Block));
  EXPECT_EQ(m->material(), PartLooks::of(rs.get()).part());
  EXPECT_EQ(rs->instance_param(m->instance(), "tint"), ShaderValue(Float4{1, 0, 0, 1}));
  EXPECT_EQ(rs->instance_param(m->instance(), "kind"), ShaderValue(0.0f));
  EXPECT_EQ(m->layer_mask(), 1u);
  EXPECT_EQ(m->transform().basis.xform({1, 1, 1}), Vec3(4, 1, 2));

  // Anchored parts join the reflection room; a batch that takes the part frees its own mesh.
  add(2, part({{"Anchored", true}, {"Material", en("Material", "Concrete")}}));
  // From here on batches accept. Part 2 never gets a mesh of its own, and part 1, drawn alone a
  // moment ago, must lose its mesh or it would be drawn twice.
  host.take = true;
  shape(2);
  EXPECT_EQ(host.entries.back().layers, 1u | ROOM);
  EXPECT_EQ(host.entries.back().mat_key, "R:Concrete:0");
  EXPECT_EQ(parts->mesh_of(2), nullptr);
  shape(1);
  EXPECT_EQ(parts->mesh_of(1), nullptr) << "taken over by the batch";

  // A CFrame the scripts moved arrives as a decoded rigid transform: the batch entry stands there,
  // as the part's pivot does, not at the origin.
  Transform3D moved;
  // The record goes through Tree_::xf, so the value has the form the tree itself produces. The
  // same part also carries a Size with text in the middle, to show that one bad number drops the
  // whole size and leaves the transform alone.
  moved.origin = {7, 8, 9};
  add(3, part({{"CFrame", Tree_::xf(moved)}, {"Size", json::array({"v3", 2, "x", 2})}}));
  shape(3);
  EXPECT_EQ(host.entries.back().group.origin, Vec3(7, 8, 9));
  EXPECT_EQ(part_desc(host.recs[3].view()).size, Vec3(4, 1.2f, 2))
      << "a size with a non-number is the default";
}

TEST_F(PartsDraw, SharedMaterialsAndTheirCaches) {
  add(1, part({{"Transparency", 0.5}, {"Color", c3(0, 0, 1)}}));
  add(2, part({{"Transparency", 0.5}, {"Color", c3(0, 0, 1)}}));
  add(3, part({{"Transparency", 0.5}, {"Color", c3(0, 1, 0)}}));
  add(4, part({{"Material", en("Material", "Glass")}, {"Transparency", 0.5}}));
  add(5, part({{"Material", en("Material", "Neon")}, {"Transparency", 0.3}}));
  for (int id = 1; id <= 5; ++id) shape(id);
  PartLooks& looks = PartLooks::of(rs.get());
  EXPECT_EQ(parts->mesh_of(1)->material(), parts->mesh_of(2)->material()) << "equal parts share one material";
  EXPECT_NE(parts->mesh_of(1)->material(), parts->mesh_of(3)->material());
  // Two and not five: parts 1 and 2 share an entry and part 3 adds another, while the see-through
  // glass and neon parts are not counted here.
  EXPECT_EQ(looks.plain_count(), 2u);
  EXPECT_EQ(parts->mesh_of(1)->layer_mask(), 1u | PLAIN);
  EXPECT_TRUE(rs->shader_info(rs->material_shader(parts->mesh_of(1)->material()))->transparent());
  EXPECT_EQ(rs->material_param(parts->mesh_of(4)->material(), "tint"),
            ShaderValue(pane(part_desc(host.recs[4].view()).c, 0.5f)));
  EXPECT_EQ(looks.neon_count(), 1u);
  // A broken shader shows up as error text and not as a missing material, so each of the five is
  // asked for its error.
  for (int id = 1; id <= 5; ++id) {
    std::string err = rs->shader_error(rs->material_shader(parts->mesh_of(id)->material()));
    EXPECT_EQ(err, "") << "part " << id;
  }

  // Past its bound the plain cache still gives materials but keeps no more.
  for (int i = 0; looks.plain_count() < PartLooks::PLAIN_MAX; ++i)
    looks.stock(StockRecipe{}, "fill" + std::to_string(i));
  // The recipe is the same as in the fill loop, but the key is new, and at the bound a new key
  // gets a material of its own that the cache does not own. Without a bound, a scene with endless
  // colours would grow the cache without end.
  MaterialId extra = looks.stock(StockRecipe{}, "one too many");
  EXPECT_NE(extra, MaterialId::none);
  EXPECT_EQ(looks.plain_count(), PartLooks::PLAIN_MAX);
  EXPECT_FALSE(looks.shared(extra));
  // Leaving empties both caches, so materials from one scene are not carried into the next.
  Parts::leave();
  EXPECT_EQ(looks.plain_count(), 0u);
  EXPECT_EQ(looks.neon_count(), 0u);
}

TEST_F(PartsDraw, LibraryMaterialsAreTunedAndFetchTheirPictures) {
  PartLooks& looks = PartLooks::of(rs.get());
  MaterialId brick = looks.surface("Brick");
  EXPECT_EQ(looks.surface("Brick"), brick) << "one material per name";
  EXPECT_EQ(rs->material_param(brick, "tile"), ShaderValue(8.0f));
  EXPECT_EQ(rs->material_param(brick, "bump"), ShaderValue(1.4f));
  Vec3 gain = std::get<Vec3>(rs->material_param(brick, "gain"));
  EXPECT_NEAR(gain.x, 0.837f, 1e-5);
  MaterialId asphalt = looks.surface("Asphalt");
  EXPECT_EQ(rs->material_param(asphalt, "tile"), ShaderValue(10.0f));
  EXPECT_NEAR(std::get<Vec3>(rs->material_param(asphalt, "gain")).x, 0.198f, 1e-5);
  // The tile size is read from the code itself: the 6.5 between the colons becomes the tile
  // parameter.
  MaterialId cloth = looks.surface("~brick_red:6.5:o");
  EXPECT_EQ(rs->material_param(cloth, "tile"), ShaderValue(6.5f));

  // The colour picture first, the normal picture after it; one that never comes leaves the default.
  ASSERT_EQ(pictures.size(), 3u);
  EXPECT_EQ(pictures[0].first, "old_Brick_c");
  EXPECT_EQ(pictures[1].first, "Asphalt_c");
  EXPECT_EQ(pictures[2].first, "brick_red_c");
  TextureData td;
  td.width = td.height = 1;
  td.levels = {{200, 100, 50, 255}};
  auto c = std::make_shared<TextureAsset>(rs.get(), rs->texture_create(td));
  pictures[0].second.resolve(c);
  settle();
  // The normal picture is requested only after the colour picture has arrived, so the fourth
  // request appears now, behind the other materials' first ones.
  ASSERT_EQ(pictures.size(), 4u);
  EXPECT_EQ(pictures[3].first, "old_Brick_n");
  EXPECT_EQ(rs->material_param(brick, "ctex"), ShaderValue(c->id));
  pictures[3].second.resolve(nullptr);
  settle();
  // An unset parameter reads as monostate, which shows that the failed picture was not written as
  // an empty texture.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(rs->material_param(brick, "ntex")));
}

TEST_F(PartsDraw, TheStaticCopyIsHiddenAndLentWhileTheMeshLoads) {
  add(1, part({{"MeshId", "rbxassetid://5555"}, {"_row", 7}, {"Size", v3(2, 2, 2)}}, "MeshPart"));
  shape(1);
  // The row is hidden first and lent second. The opposite order would end with the static copy
  // hidden while nothing else is on screen.
  EXPECT_EQ(rows, (std::vector<std::string>{"hide 7", "lend 7"}));
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].first, "5555");
  PartMesh* m = parts->mesh_of(1);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->drawn()) << "the live copy hides while the static one is lent";
  EXPECT_TRUE(parts->loading(1));

  // The test keeps its own reference to the mesh, so got->id can still be compared after the load
  // has completed.
  auto got = mesh();
  loads[0].second.resolve(got);
  settle();
  EXPECT_EQ(rows, (std::vector<std::string>{"hide 7", "lend 7", "paid 7"}));
  EXPECT_TRUE(m->drawn());
  EXPECT_EQ(m->mesh(), got->id);
  EXPECT_TRUE(parts->arrived(1));
  EXPECT_FALSE(parts->loading(1));

  // Once settled, a later reshape neither hides nor lends the row again.
  cached["5555"] = got->id;
  shape(1);
  settle();
  EXPECT_EQ(rows.size(), 3u);
}

TEST_F(PartsDraw, AMeshThatNeverLoadsShowsNeitherCopy) {
  add(1, part({{"MeshId", "rbxassetid://5555"}, {"_row", 3}}, "MeshPart"));
  shape(1);
  // A null result is a completed load that failed. It still has to end the loading state and pay
  // the loan back, or the static copy would stay lent.
  loads[0].second.resolve(nullptr);
  settle();
  EXPECT_EQ(rows.back(), "paid 3") << "the loan is settled, so the static copy hides again";
  EXPECT_EQ(parts->mesh_of(1)->mesh(), MeshId::none);
  EXPECT_FALSE(parts->mesh_of(1)->drawn());
  EXPECT_FALSE(parts->loading(1));
}

TEST_F(PartsDraw, OnlyTheNewestShapeCallDressesTheMesh) {
  add(1, part({{"MeshId", "rbxassetid://5555"}}, "MeshPart"));
  shape(1);
  // Reshaping while a load is pending starts a second one. The two are then resolved in reverse
  // order, so the stale result arrives last and has the chance to overwrite the good one.
  shape(1);
  ASSERT_EQ(loads.size(), 2u);
  auto second = mesh(), first = mesh();
  loads[1].second.resolve(second);
  settle();
  loads[0].second.resolve(first);
  settle();
  EXPECT_EQ(parts->mesh_of(1)->mesh(), second->id) << "the older completion did nothing";

  // A part removed while its mesh loads: the completion finds nothing to touch.
  add(2, part({{"MeshId", "rbxassetid://6666"}, {"_row", 9}}, "MeshPart"));
  shape(2);
  parts->remove(2);
  // Both the part's drawing state and its record are gone before the load ends. The last row call
  // stays "lend 9", so a completion for a removed part does not call paid.
  host.recs.erase(2);
  loads.back().second.resolve(mesh());
  settle();
  EXPECT_EQ(parts->mesh_of(2), nullptr);
  EXPECT_EQ(rows.back(), "lend 9");
}

TEST_F(PartsDraw, ALoadedMeshIsOfferedToTheBatchesAgain) {
  add(1, part({{"MeshId", "rbxassetid://5555"}, {"Size", v3(2, 2, 2)}}, "MeshPart"));
  host.take = true;
  shape(1);
  EXPECT_EQ(host.entries.size(), 0u) << "a mesh not yet loaded is never batched";
  ASSERT_NE(parts->mesh_of(1), nullptr);
  auto got = mesh();
  // The cache is filled before the load resolves, so the mesh can be found under its id when the
  // part is offered again.
  cached["5555"] = got->id;
  loads[0].second.resolve(got);
  settle();
  ASSERT_EQ(host.entries.size(), 1u);
  EXPECT_EQ(host.entries[0].mesh_key, "M:5555");
  // The loaded mesh spans 1 unit and the part is 2 wide, so its corner at 0.5 is moved to 1.
  EXPECT_EQ(host.entries[0].local.xform({0.5f, 0.5f, 0.5f}), Vec3(1, 1, 1));
  // Once the batch has taken the part, the mesh that waited for the load is freed.
  EXPECT_EQ(parts->mesh_of(1), nullptr);
}

TEST_F(PartsDraw, SeeThroughPartsGetAShadowCopy) {
  add(1, part({{"Transparency", 0.5}, {"Size", v3(4, 4, 4)}}));
  add(2, part({{"Transparency", 0.5}, {"Size", v3(2.9f, 1, 1)}}));
  add(3, part({{"Transparency", 0.5}, {"LocalTransparencyModifier", 0.5}, {"Size", v3(4, 4, 4)}}));
  for (int id = 1; id <= 3; ++id) shape(id);
  PartMesh* v = parts->veil_of(1);
  ASSERT_NE(v, nullptr);
  // The copy is seen only by the shadow pass and uses a solid material on the same mesh, while the
  // visible part casts nothing. Together they give one full shadow and not two.
  EXPECT_EQ(v->shadow(), ShadowMode::only);
  EXPECT_EQ(v->material(), PartLooks::of(rs.get()).solid());
  EXPECT_EQ(v->mesh(), parts->mesh_of(1)->mesh());
  EXPECT_EQ(parts->mesh_of(1)->shadow(), ShadowMode::off);
  EXPECT_EQ(parts->veil_of(2), nullptr);
  EXPECT_EQ(parts->veil_of(3), nullptr);
  EXPECT_EQ(parts->mesh_of(3)->shadow(), ShadowMode::off) << "clear 0.75 casts no shadow";

  // Made opaque, the copy goes and the part casts its own shadow.
  host.recs[1].p["Transparency"] = 0;
  shape(1);
  EXPECT_EQ(parts->veil_of(1), nullptr);
}

TEST_F(PartsDraw, BodiesInTheCollisionWorld) {
  Physics world;
  parts->colliders = colliders_in(world);
  add(1, part({{"Size", v3(4, 1, 4)}}));
  add(2, part({{"Size", v3(4, 1, 4)}, {"CanCollide", false}}));
  add(3, part({{"CanCollide", false}, {"CanQuery", false}}));
  // The pivot is placed before the part is shaped, so the body must take its position from the
  // pivot: part 2 is later found at z = 10.
  host.ensure_pivot(2)->set_position({0, 0, 10});
  for (int id = 1; id <= 3; ++id) shape(id);
  // Two bodies for three parts, since part 3 neither collides nor answers queries.
  EXPECT_EQ(world.body_count(), 2);
  auto hit = world.ray({0, 5, 0}, {0, -5, 0});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->tag, 1);
  // The part is 1 high about the origin, so its top is at 0.5 and a ray starting at 5 travels 4.5.
  EXPECT_NEAR(hit->distance, 4.5f, 1e-3);
  EXPECT_FALSE(world.ray({0, 5, 10}, {0, -5, 10}, 1)) << "query-only bodies lie on layer 2";
  EXPECT_TRUE(world.ray({0, 5, 10}, {0, -5, 10}, 2));

  // The body follows its part when the pivot moves.
  host.pivots[1]->set_position({20, 0, 0});
  // Moving a pivot does not move the body by itself in this setup; moved() carries the new
  // position into the collision world.
  parts->moved(1);
  EXPECT_FALSE(world.ray({0, 5, 0}, {0, -5, 0}));
  auto moved = world.ray({20, 5, 0}, {20, -5, 0});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->tag, 1);

  shape(1);
  // Still two bodies: if the old one were left behind, the count would grow with each reshape and
  // rays could hit a stale body.
  EXPECT_EQ(world.body_count(), 2) << "a reshape replaces the body";
  parts->remove(1);
  EXPECT_EQ(world.body_count(), 1);
}

TEST_F(PartsDraw, TexturedMeshesAreDressedAndCached) {
  auto got = mesh();
  cached["2222"] = got->id;
  json p = {{"MeshId", "rbxassetid://2222"}, {"TextureID", "rbxassetid://3333"}};
  add(1, part(p, "MeshPart"));
  add(2, part(p, "MeshPart"));
  shape(1);
  // Even with the id in the cache, shape has asked for the mesh again, and the texture is
  // requested once that load completes.
  loads.back().second.resolve(got);
  settle();
  ASSERT_EQ(textures.size(), 1u);
  EXPECT_EQ(textures[0].first, "3333");
  TextureData td;
  td.width = td.height = 1;
  td.levels = {{255, 255, 255, 255}};
  auto picture = std::make_shared<TextureAsset>(rs.get(), rs->texture_create(td));
  TextureId tex = picture->id;
  EXPECT_EQ(overs[0], std::optional<Vec3>(part_desc(host.recs[1].view()).c)) << "laid over the part colour";
  textures[0].second.resolve(picture);
  // Drops the test's own reference. From here the texture survives only if something else holds
  // it, which is what the texture_info check below relies on.
  picture.reset();
  settle();
  PartLooks& looks = PartLooks::of(rs.get());
  MaterialId dressed = parts->mesh_of(1)->material();
  EXPECT_EQ(rs->material_param(dressed, "albedo_tex"), ShaderValue(tex));
  EXPECT_EQ(looks.textured_count(), 1u);
  EXPECT_TRUE(rs->texture_info(tex)) << "the cached material keeps its texture alive";

  // The second part finds the dressed material at once; the first stock material stayed as it was.
  shape(2);
  loads.back().second.resolve(got);
  settle();
  // Still one texture request: an equal plan finds the finished material, so the picture is not
  // fetched twice.
  EXPECT_EQ(textures.size(), 1u);
  EXPECT_EQ(parts->mesh_of(2)->material(), dressed);

  // A texture that fails leaves the map off and the material uncached.
  add(3, part({{"MeshId", "rbxassetid://2222"}, {"TextureID", "rbxassetid://4444"}}, "MeshPart"));
  shape(3);
  loads.back().second.resolve(got);
  settle();
  // A null texture must not put a half-dressed material into the cache, or later parts with the
  // same plan would keep the failed result.
  textures.back().second.resolve(nullptr);
  settle();
  EXPECT_EQ(looks.textured_count(), 1u);
  EXPECT_NE(parts->mesh_of(3)->material(), dressed);

  // A cut-out surface appearance keeps its alpha as holes and cuts them out of an opaque part.
  Rec cut = part({{"MeshId", "rbxassetid://2222"}}, "MeshPart");
  cut.kids.push_back({"SurfaceAppearance",
                      {{"ColorMap", "rbxassetid://8888"}, {"AlphaMode", en("AlphaMode", "Transparency")}}});
  add(4, cut);
  shape(4);
  loads.back().second.resolve(got);
  settle();
  ASSERT_EQ(textures.back().first, "8888");
  EXPECT_TRUE(holed.back());
  // No override colour is passed, because the holes would otherwise be filled with the part
  // colour.
  EXPECT_FALSE(overs.back());
  textures.back().second.resolve(std::make_shared<TextureAsset>(rs.get(), rs->texture_create(td)));
  settle();
  MaterialId cutout = parts->mesh_of(4)->material();
  const ShaderInfo* info = rs->shader_info(rs->material_shader(cutout));
  ASSERT_NE(info, nullptr);
  // The holes come from an alpha threshold, so the shader discards pixels and still counts as
  // opaque. Blending would move the part to the see-through path.
  EXPECT_NE(info->fragment_body.find("ALPHA_SCISSOR_THRESHOLD"), std::string::npos);
  EXPECT_FALSE(info->transparent());

  parts->clear();
  EXPECT_EQ(looks.textured_count(), 0u);
}

TEST_F(PartsDraw, CharacterPartsAndUndrawnHomes) {
  Rec folk = part({});
  folk.folk = true;
  add(1, folk);
  shape(1);
  // The ordinary call only tells the host that the part needs its tint. Passing true as the second
  // argument is what makes Parts draw it.
  EXPECT_EQ(host.tinted, (std::vector<std::int64_t>{1})) << "no mesh instance: only noted";
  EXPECT_EQ(parts->mesh_of(1), nullptr);
  parts->shape(host.recs[1].view(1), true);
  ASSERT_NE(parts->mesh_of(1), nullptr) << "the character code's path draws it alone";
  EXPECT_TRUE(host.entries.empty()) << "never batched";

  Rec away = part({});
  away.home = -1;
  add(2, away);
  shape(2);
  EXPECT_EQ(parts->mesh_of(2), nullptr);
  Rec stub = part({});
  add(3, stub);
  // The stub flag is set on the record because Rec has no field for it, so parts->shape is called
  // directly and not through the fixture's helper.
  PartRecord r = host.recs[3].view(3);
  r.stub = true;
  parts->shape(r);
  EXPECT_EQ(parts->mesh_of(3), nullptr);
}

TEST_F(PartsDraw, BadPropertiesDrawDefaults) {
  // Each property has a wrong type or too few numbers. All must fall back on their own: the size
  // to (4, 1.2, 2), the colour to the default grey, and the null transparency to opaque, so the
  // tint's alpha is 1.
  add(1, part({{"Size", "big"},
               {"Color", json::array({"c3"})},
               {"Material", 7},
               {"Transparency", nullptr},
               {"MeshId", json::object()},
               {"CFrame", json::array({"cf", 1, 2})}}));
  shape(1);
  PartMesh* m = parts->mesh_of(1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->transform().basis.xform({1, 1, 1}), Vec3(4, 1.2f, 2));
  EXPECT_EQ(rs->instance_param(m->instance(), "tint"), ShaderValue(Float4{0.639f, 0.635f, 0.647f, 1}));
}

}  // namespace
}  // namespace kiv
