// Character bodies: the name hash, the classic limb layout into the clothing template, and
// sewing (bleed within the image, size limits).
#include "scene/body.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/image.h"
#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "scene/tree_.h"
#include "texture_image.h"

namespace kiv {
namespace {

TEST(Body, HashIsUnsignedDjb2OverCodePoints) {
  EXPECT_EQ(Body::hash(""), 5381u);
  EXPECT_EQ(Body::hash("a"), 5381u * 33u + 97u);
  // "é" is one code point (233), not two bytes.
  EXPECT_EQ(Body::hash("\xC3\xA9"), 5381u * 33u + 233u);
  // A long name wraps modulo 2^32 without signed overflow; a stray byte counts as itself.
  std::string long_name(5000, 'z');
  EXPECT_NE(Body::hash(long_name), 0u);
  EXPECT_EQ(Body::hash("\xFF"), 5381u * 33u + 255u);
}

TEST(Body, BlockLaysEveryFaceIntoItsTemplateRectangle) {
  const MeshArrays m = Body::block(Body::box({1, 2, 1}), "Left Arm");
  ASSERT_FALSE(m.indices.empty());
  ASSERT_EQ(m.uvs.size(), m.positions.size());
  ASSERT_EQ(m.uv2s.size(), m.positions.size());
  EXPECT_EQ(m.indices.size(), 36u) << "each face cut into itself only";
  for (std::size_t i = 0; i < m.positions.size(); ++i) {
    EXPECT_EQ(m.uv2s[i].x, 1) << "arms are clothing layer 1";
    const Vec3 n = m.normals[i];
    int face = n.z > 0.5f ? 0 : n.z < -0.5f ? 1 : n.x > 0.5f ? 2 : n.x < -0.5f ? 3 : n.y > 0.5f ? 4 : 5;
    const float px = m.uvs[i].x * Body::TEMPLATE_W, py = m.uvs[i].y * Body::TEMPLATE_H;
    const auto c = Body::PLACE[2][std::size_t(face)];
    const float hx = 32, hy = face >= 4 ? 32 : 64;
    EXPECT_LE(std::fabs(px - c[0]), hx - 0.5f + 1e-3) << face;
    EXPECT_LE(std::fabs(py - c[1]), hy - 0.5f + 1e-3) << face;
  }
  // The front face's upper-left corner (−x, +y seen from the front) maps to the left and top.
  bool found = false;
  for (std::size_t i = 0; i < m.positions.size(); ++i)
    if (m.normals[i].z < -0.5f && m.positions[i].x > 0.4f && m.positions[i].y > 0.9f) {
      found = true;
      EXPECT_LT(m.uvs[i].x * Body::TEMPLATE_W, 340);
      EXPECT_LT(m.uvs[i].y * Body::TEMPLATE_H, 419);
    }
  EXPECT_TRUE(found);
  // Flat or empty sources divide by nothing.
  const MeshArrays flat = Body::block(Body::box({1, 0, 1}), "Torso");
  for (const Float2& uv : flat.uvs) EXPECT_TRUE(std::isfinite(uv.x) && std::isfinite(uv.y));
  EXPECT_TRUE(Body::block({}, "Torso").positions.empty());
  MeshArrays broken = Body::box({1, 1, 1});
  broken.indices[0] = 999;  // past the vertex count: that triangle is left out
  EXPECT_EQ(Body::block(broken, "Torso").indices.size() % 3, 0u);
}

TEST(Body, SewBleedsFacesOutwardWithinTheImage) {
  // Twice the standard size: the first pass reaches 16 pixels, the second 2.
  const int w = 1170, h = 1118;
  std::vector<std::uint8_t> img(std::size_t(w) * h * 4, 0);
  const auto rects = Body::faces(w, h);
  ASSERT_EQ(rects.size(), 18u);
  const Body::Rect front = rects[9];  // the right limbs' −x face: nothing lies left of it
  for (int y = front.y0; y < front.y1; ++y)
    for (int x = front.x0; x < front.x1; ++x) img[(std::size_t(y) * w + x) * 4] = 200;
  ASSERT_TRUE(Body::sew(img, w, h));
  auto red = [&](int x, int y) { return img[(std::size_t(y) * w + x) * 4]; };
  const int mid = (front.y0 + front.y1) / 2;
  EXPECT_EQ(red(front.x0 - 16, mid), 200) << "bled 16 pixels";
  EXPECT_EQ(red(front.x0 - 17, mid), 0) << "not 17";
  EXPECT_EQ(red(front.x0 + 5, mid), 200) << "faces are restored";

  // Rectangles are clipped to small images; sizes out of bounds are refused untouched.
  std::vector<std::uint8_t> tiny(3 * 3 * 4, 9);
  EXPECT_TRUE(Body::sew(tiny, 3, 3));
  for (const auto& r : Body::faces(3, 3)) {
    EXPECT_GE(r.x0, 0);
    EXPECT_LE(r.x1, 3);
    EXPECT_LE(r.y1, 3);
  }
  std::vector<std::uint8_t> short_buf(10, 0);
  EXPECT_FALSE(Body::sew(short_buf, 585, 559));
  std::vector<std::uint8_t> none;
  EXPECT_FALSE(Body::sew(none, Body::TEMPLATE_MOST + 1, 1));
  EXPECT_FALSE(Body::sew(none, 0, 5));
}

TEST(Body, WornReadsTheOutfitOfAModel) {
  Tree_ t;
  auto rec = [&](Tree_::Id id, const char* cls, nlohmann::json p, Tree_::Id parent) {
    auto n = std::make_shared<Tree_::N>();
    n->id = id;
    n->cls = cls;
    n->p = std::move(p);
    n->parent = parent;
    t.all[id] = n;
    if (parent) t.all[parent]->kids.add(id);
  };
  rec(1, "Model", nlohmann::json::object(), 0);
  rec(2, "Shirt", {{"ShirtTemplate", "rbxassetid://1111"}}, 1);
  rec(3, "Pants", {{"PantsTemplate", "rbxassetid://2222"}}, 1);
  rec(4, "CharacterMesh",
      {{"BodyPart", nlohmann::json::array({"en", "BodyPart", "LeftArm"})}, {"MeshId", "rbxassetid://3333"}},
      1);
  rec(5, "CharacterMesh", {{"MeshId", "rbxassetid://4444"}}, 1);  // the head by default: ignored
  rec(6, "Shirt", {{"ShirtTemplate", "rbxassetid://5555"}}, 1);   // the last shirt wins
  const nlohmann::json o = Body::worn(&t, 1);
  EXPECT_EQ(o["Shirt"], "5555");
  EXPECT_EQ(o["Pants"], "2222");
  EXPECT_EQ(o["ShirtGraphic"], "");
  EXPECT_EQ(o["mesh"], (nlohmann::json{{"Left Arm", "3333"}}));
  EXPECT_EQ(Body::worn(&t, 99)["Shirt"], "");
  EXPECT_EQ(Body::worn(nullptr, 1)["mesh"], nlohmann::json::object());
}

// Custom limb meshes are laid into the template by their normals, the flat of a face filling its
// rectangle, the clothing layer in the second coordinates; a flat mesh divides by nothing.
TEST(Body, FitMapsCustomLimbsByTheirNormals) {
  MeshArrays src = Body::box({2, 4, 2});
  src.lods.push_back({});
  const MeshArrays m = Body::fit(src, "Left Arm");
  ASSERT_EQ(m.uvs.size(), src.positions.size());
  EXPECT_TRUE(m.lods.empty());
  for (std::size_t i = 0; i < m.positions.size(); ++i) {
    EXPECT_EQ(m.uv2s[i].x, 1.0f) << "arm layer";
    const Vec3 n = src.normals[i], p = src.positions[i];
    const float px = m.uvs[i].x * Body::TEMPLATE_W, py = m.uvs[i].y * Body::TEMPLATE_H;
    if (n.z < -0.5f) {  // the front of the left limbs is centred at (340, 419)
      EXPECT_NEAR(px, 340 - p.x * 34.5f, 1e-3);
      EXPECT_NEAR(py, 419 - p.y / 2 * 66.3f, 1e-3);
    }
    if (n.y > 0.5f) EXPECT_NEAR(py, 320 - p.z * 34.5f, 1e-3) << "top";
  }
  // Degenerate bounds: every coordinate finite.
  MeshArrays flat = src;
  for (Vec3& p : flat.positions) p.z = 0;
  for (const Float2& uv : Body::fit(flat, "Torso").uvs) EXPECT_TRUE(std::isfinite(uv.x) && std::isfinite(uv.y));
}

// A clothing picture decodes and is sewn; a broken or oversized one gives no template.
TEST(Body, SewnImagesDecodeOrAreRefused) {
  Image img{585, 559, 4, std::vector<std::uint8_t>(585 * 559 * 4, 0)};
  const auto png = ImageCodec::encode_png(img);
  auto t = Body::sewn_image(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->data.width, 585);
  EXPECT_EQ(t->data.format, TextureFormat::rgba8);
  EXPECT_FALSE(t->data.repeat);
  EXPECT_FALSE(Body::sewn_image("not a picture at all, really"));
  Image big{Body::TEMPLATE_MOST + 1, 4, 4, std::vector<std::uint8_t>(std::size_t(Body::TEMPLATE_MOST + 1) * 16, 9)};
  const auto huge = ImageCodec::encode_png(big);
  EXPECT_FALSE(Body::sewn_image(std::string_view(reinterpret_cast<const char*>(huge.data()), huge.size())));
}

nlohmann::json cf_at(float y) { return nlohmann::json::array({"cf", 0, y, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}); }

// Heads and limbs as the tree describes them.
TEST(Body, HeadLooksFacesAndLimbsFromTheTree) {
  log::set_quiet(true);
  using nlohmann::json;
  Tree_ t;
  t.apply(json::parse(R"([
    ["new", 1, "Workspace", null, {}],
    ["new", 10, "Model", 1, {}],
    ["new", 11, "Humanoid", 10, {}],
    ["new", 12, "Part", 10, {"Name": "Left Arm"}],
    ["new", 13, "Part", 10, {"Name": "Head", "Size": ["v3", 2, 1, 1]}],
    ["new", 14, "Decal", 13, {"Texture": "rbxasset://textures/face.png"}],
    ["new", 15, "Decal", 13, {"Texture": "rbxassetid://55555", "Transparency": 0.99}],
    ["new", 16, "Decal", 13, {"Texture": "rbxassetid://66666", "Face": ["en", 1, "Top"]}],
    ["new", 17, "SpecialMesh", 13, {"MeshType": ["en", 0, "Head"], "Scale": ["v3", 1.25, 1.25, 1.25]}],
    ["new", 20, "Model", 1, {}],
    ["new", 21, "Part", 20, {"Name": "Left Arm"}],
    ["new", 22, "MeshPart", 10, {"Name": "Right Leg"}],
    ["new", 30, "Part", 10, {"Name": "Head"}],
    ["new", 31, "SpecialMesh", 30, {"MeshType": ["en", 5, "FileMesh"], "MeshId": "rbxassetid://77777",
                                     "TextureId": "rbxassetid://88888", "VertexColor": ["v3", 1, 0.5, 0]}]
  ])"), true);
  EXPECT_EQ(Body::front(&t, 13), Body::FACE) << "the built-in face; the faint and top decals are not faces";
  const Body::HeadLook h = Body::head_of(&t, 13);
  EXPECT_EQ(h.mesh, Body::HEAD);
  EXPECT_NEAR(h.scale.y, 1, 1e-6) << "Scale 1.25 on a head of Size.y 1 draws at scale 1";
  const Body::HeadLook own = Body::head_of(&t, 30);
  EXPECT_EQ(own.mesh, "77777");
  EXPECT_EQ(own.face, "88888");
  EXPECT_NEAR(own.tint.g, 0.5f, 1e-6);
  EXPECT_NE(h.key(), own.key());
  EXPECT_TRUE(Body::limb(&t, 12));
  EXPECT_FALSE(Body::limb(&t, 13)) << "the head is not a limb";
  EXPECT_FALSE(Body::limb(&t, 21)) << "no Humanoid in that model";
  EXPECT_FALSE(Body::limb(&t, 22)) << "only class Part";
  EXPECT_FALSE(Body::limb(&t, 999));
  EXPECT_EQ(Body::front(nullptr, 13), "");
}

// One material per outfit, shared by every wearer; the caches empty when the game is left.
TEST(Body, OutfitsShareMaterialsUntilTheGameIsLeft) {
  log::set_quiet(true);
  RenderServer rs(std::make_unique<NullBackend>());
  const MaterialId a = Body::material(&rs, "", "9", "");
  EXPECT_EQ(Body::material(&rs, "", "9", ""), a);
  EXPECT_NE(Body::material(&rs, "9", "", ""), a) << "the ids' order names the garment";
  EXPECT_EQ(Body::looks_size(&rs), 2u);
  EXPECT_EQ(Body::round_head(&rs, {1, 0, 0, 1}, ""), Body::round_head(&rs, {1, 0, 0, 1}, ""));
  EXPECT_NE(Body::round_head(&rs, {1, 0, 0, 1}, ""), Body::round_head(&rs, {0, 1, 0, 1}, ""));
  EXPECT_EQ(Body::skins_size(&rs), 2u);
  Body::leave();
  EXPECT_EQ(Body::looks_size(&rs), 0u);
  EXPECT_EQ(Body::skins_size(&rs), 0u);
  Body::forget(&rs);
}

}  // namespace
}  // namespace kiv
