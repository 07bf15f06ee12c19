// Character bodies: the name hash, the classic limb layout into the clothing template, and
// sewing (bleed within the image, size limits).
#include "scene/body.h"

#include <gtest/gtest.h>

#include <cmath>

#include "scene/tree_.h"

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

}  // namespace
}  // namespace kiv
