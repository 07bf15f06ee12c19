// Beams and trails headless: the strip's segments, widths and texture coordinate, linking to
// attachments that arrive late, one rebuild a frame, and the trail's points, chunks, expiry and
// clearing on a hand-driven clock.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/effects.h"
#include "scene/ribbon.h"
#include "scene/trail.h"
#include "scene/tree_.h"
#include "texture_asset.h"
#include "world/world.h"

namespace kiv {
namespace {

using json = nlohmann::json;

Transform3D at(float x, float y, float z) {
  Transform3D t;
  t.origin = {x, y, z};
  return t;
}

TEST(Beams, StripSegmentsAndTextureCoordinate) {
  struct Case {
    json p;
    int segments;
  } cases[] = {
      {json::object(), 8},                                   // straight, default sequences
      {{{"Segments", 50}}, 8},                               // straight stays at 8
      {{{"Segments", 50}, {"CurveSize0", 2}}, 50},           // curved takes them all
      {{{"Segments", 0}, {"CurveSize0", 2}}, 1},
      {{{"Segments", 500}, {"CurveSize0", 2}}, 200},
      {{{"Segments", 1e300}, {"CurveSize0", 2}}, 10},        // overflowing: the default
      {{{"Segments", 4}}, 4},
      // Single keypoints still give a valid strip.
      {{{"Color", json::array({"cs", {0, 1, 0, 0}})}, {"Transparency", json::array({"ns", {0, 0.2, 0}})}}, 1},
      {{{"Color", json::array({"cs"})}, {"Transparency", json::array({"ns"})}}, 8},
  };
  for (const Case& c : cases) {
    Ribbon::Strip s = Ribbon::strip(at(0, 0, 0), at(10, 0, 0), c.p);
    EXPECT_EQ(s.segments, c.segments) << c.p.dump();
    EXPECT_EQ(s.mesh.positions.size(), std::size_t(2 * (c.segments + 1))) << c.p.dump();
    EXPECT_EQ(s.mesh.indices.size(), std::size_t(6 * c.segments));
    for (const auto& v : s.mesh.positions) EXPECT_TRUE(v.is_finite());
  }
  // Stretch: u runs 0 … TextureLength; Wrap: length ÷ TextureLength.
  auto last_u = [](const json& p) {
    return Ribbon::strip(at(0, 0, 0), at(10, 0, 0), p).mesh.uvs.back().x;
  };
  EXPECT_NEAR(last_u({{"TextureLength", 2}}), 2.0f, 1e-5);
  EXPECT_NEAR(last_u({{"TextureLength", 2}, {"TextureMode", json::array({"en", "TextureMode", "Wrap"})}}), 5.0f, 1e-5);
  // Widths go from Width0 to Width1, half on each side; alpha is 1 − Transparency.
  Ribbon::Strip w = Ribbon::strip(at(0, 0, 0), at(10, 0, 0), {{"Width0", 2}, {"Width1", 4}});
  EXPECT_FLOAT_EQ(w.mesh.uv2s.front().x, 1.0f);
  EXPECT_FLOAT_EQ(w.mesh.uv2s[1].x, -1.0f);
  EXPECT_FLOAT_EQ(w.mesh.uv2s.back().x, -2.0f);
  EXPECT_FLOAT_EQ(w.mesh.colours.front().w, 0.5f);
  EXPECT_EQ(w.origin, (Vec3{0, 0, 0}));
  // A strip whose ends coincide is still finite.
  Ribbon::Strip z = Ribbon::strip(at(1, 1, 1), at(1, 1, 1), {{"FaceCamera", true}});
  for (const auto& n : z.mesh.normals) EXPECT_TRUE(n.is_finite());
}

struct Place {
  SceneTree st;
  Tree_* t = st.root()->add<Tree_>();
  void apply(const char* ops) { t->apply(json::parse(ops)); }
  void frame() { st.frame(1.0 / 60); }
  Ribbon* beam(Tree_::Id id) { return dynamic_cast<Ribbon*>(t->get(id)->node); }
  // Puts the part there at once: a replicated move would slide for a moment, and these tests
  // are about the ends following wherever their part is.
  void move(Tree_::Id part, float x, float y, float z) {
    Tree_::N& n = *t->get(part);
    n.p["CFrame"] = json::array({"cf", x, y, z, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    Transform3D at;
    at.origin = {x, y, z};
    t->apply_xform(n, at);
  }
};

constexpr const char* WORLD = R"([
  ["new", 1, "Workspace", null, {}],
  ["new", 2, "Part", 1, {}],
  ["new", 3, "Attachment", 2, {}],
  ["new", 4, "Part", 1, {"CFrame": ["cf", 10, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]}]
])";

TEST(Beams, ALateAttachmentLinksTheBeam) {
  Place p;
  p.apply(WORLD);
  p.apply(R"([["new", 10, "Beam", 1, {"Attachment0": ["ref", 3], "Attachment1": ["ref", 5]}]])");
  p.frame();
  ASSERT_NE(p.beam(10), nullptr);
  EXPECT_FALSE(p.beam(10)->shown());
  p.apply(R"([["new", 5, "Attachment", 4, {}]])");
  p.frame();
  EXPECT_TRUE(p.beam(10)->shown());
  EXPECT_EQ(p.beam(10)->segments(), 8);
  // Removed and made again, the attachment links the beam again.
  p.apply(R"([["del", 5]])");
  p.frame();
  EXPECT_FALSE(p.beam(10)->shown());
  p.apply(R"([["new", 5, "Attachment", 4, {}]])");
  p.frame();
  EXPECT_TRUE(p.beam(10)->shown());
  // Disabled, it is not drawn.
  p.apply(R"([["set", 10, "Enabled", false]])");
  p.frame();
  EXPECT_FALSE(p.beam(10)->shown());
}

TEST(Beams, OneRebuildAFrameHoweverOftenTheEndsMove) {
  Place p;
  p.apply(WORLD);
  p.apply(R"([["new", 5, "Attachment", 4, {}], ["new", 10, "Beam", 1, {"Attachment0": ["ref", 3], "Attachment1": ["ref", 5]}]])");
  p.frame();
  p.frame();
  int before = p.beam(10)->builds;
  for (int i = 0; i < 10; ++i) p.move(4, 10 + float(i), 0, 0);
  p.frame();
  EXPECT_EQ(p.beam(10)->builds, before + 1);
  EXPECT_NEAR(p.beam(10)->mesh().positions.back().x, 19.0f, 1e-4);
  p.frame();
  EXPECT_EQ(p.beam(10)->builds, before + 1);  // still ends: no work
}

TEST(Beams, BeamsOutsideTheWorkspaceAreNotDrawn) {
  Place p;
  p.apply(WORLD);
  p.apply(R"([
    ["new", 5, "Attachment", 4, {}],
    ["new", 20, "ScreenGui", null, {}],
    ["new", 21, "ViewportFrame", 20, {}],
    ["new", 22, "Beam", 21, {"Attachment0": ["ref", 3], "Attachment1": ["ref", 5]}],
    ["new", 23, "ReplicatedStorage", null, {}],
    ["new", 24, "Beam", 23, {"Attachment0": ["ref", 3], "Attachment1": ["ref", 5]}]
  ])");
  p.frame();
  for (Tree_::Id id : {22, 24})
    if (Ribbon* b = p.beam(id)) EXPECT_FALSE(b->shown()) << id;
}

TEST(Beams, ATexturedBeamShowsOnceItsPictureArrives) {
  auto rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
  auto saved = Effects::pictures;
  Effects::Done done;
  std::string link;
  Effects::pictures = [&](const std::string& l, const Node*, Effects::Done d) {
    link = l;
    done = std::move(d);
  };
  {
    Place p;
    p.apply(WORLD);
    p.t->render = rs.get();
    p.apply(R"([["new", 5, "Attachment", 4, {}],
                ["new", 10, "Beam", 1, {"Attachment0": ["ref", 3], "Attachment1": ["ref", 5], "Texture": "rbxassetid://77"}]])");
    p.t->render = nullptr;
    p.frame();
    ASSERT_TRUE(done);
    EXPECT_EQ(link, "77");
    const InstanceRecord* inst = nullptr;
    for (std::uint32_t i = 1; i < 200 && !inst; ++i)
      if (const InstanceRecord* r = rs->instance(InstanceId(i)); r && r->mesh != MeshId::none) inst = r;
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(std::get<float>(rs->material_param(inst->material, "shown")), 0.0f);
    TextureData d;
    d.width = d.height = 1;
    d.levels.push_back({255, 255, 255, 255});
    auto pic = std::make_shared<TextureAsset>(rs.get(), rs->texture_create(std::move(d)));
    done(pic);
    EXPECT_EQ(std::get<float>(rs->material_param(inst->material, "shown")), 1.0f);
    EXPECT_EQ(std::get<TextureId>(rs->material_param(inst->material, "pic")), pic->id);
  }
  Effects::pictures = saved;
  Ribbon::forget(rs.get());
}

// ---- trails -----------------------------------------------------------------------------------

struct TrailPlace : Place {
  double now = 100;
  std::function<double()> saved = Trail::clock;
  TrailPlace(const char* props = "{}") {
    Trail::clock = [this] { return now; };
    apply(WORLD);
    apply(R"([["new", 5, "Attachment", 2, {"CFrame": ["cf", 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]}]])");
    json p = json::parse(props);
    p["Attachment0"] = json::array({"ref", 3});
    p["Attachment1"] = json::array({"ref", 5});
    t->apply(json::array({json::array({"new", 10, "Trail", 1, p})}));
  }
  ~TrailPlace() { Trail::clock = saved; }
  Trail* trail() { return dynamic_cast<Trail*>(t->get(10)->node); }
  // Moves the trail's part and runs a frame of dt.
  void step(float x, double dt = 0.05) {
    move(2, x, 0, 0);
    now += dt;
    st.frame(dt);
  }
};

TEST(Trails, PointsAreLaidApartInTimeAndSpace) {
  TrailPlace p(R"({"MinLength": 0.5})");
  ASSERT_NE(p.trail(), nullptr);
  p.step(0);
  ASSERT_TRUE(p.trail()->open());
  EXPECT_EQ(p.trail()->points().size(), 1u);
  // Fast frames: points wait until 0.03 s have passed.
  p.step(1, 0.01);
  p.step(2, 0.01);
  EXPECT_EQ(p.trail()->points().size(), 1u);
  p.step(3, 0.02);
  EXPECT_EQ(p.trail()->points().size(), 2u);
  // Slow moves: nothing is laid until MinLength is reached.
  float x = 3;
  for (int i = 0; i < 3; ++i) p.step(x += 0.125f, 0.1);
  EXPECT_EQ(p.trail()->points().size(), 2u);
  p.step(x += 0.125f, 0.1);
  EXPECT_EQ(p.trail()->points().size(), 3u);
  // A long band is cut into closed chunks of 24 points.
  for (int i = 0; i < 60; ++i) p.step(x += 1, 0.05);
  EXPECT_GE(p.trail()->chunks().size(), 2u);
  for (const auto& pc : p.trail()->chunks()) EXPECT_EQ(pc.points, Trail::CHUNK);
  EXPECT_LT(p.trail()->points().size(), std::size_t(Trail::CHUNK));
}

TEST(Trails, AJumpStartsANewBand) {
  TrailPlace p;
  for (int i = 0; i < 5; ++i) p.step(float(i));
  std::size_t chunks = p.trail()->chunks().size();
  float run = p.trail()->run();
  p.step(1000);
  EXPECT_EQ(p.trail()->chunks().size(), chunks + 1);  // the band so far was closed
  EXPECT_EQ(p.trail()->points().size(), 1u);
  EXPECT_EQ(p.trail()->run(), run);  // no segment across the jump
}

TEST(Trails, StillTrailsExpireAndGoIdle) {
  TrailPlace p(R"({"Lifetime": 1})");
  for (int i = 0; i < 40; ++i) p.step(float(i));
  EXPECT_FALSE(p.trail()->chunks().empty());
  for (int i = 0; i < 30; ++i) p.step(39);  // 1.5 s without moving
  EXPECT_TRUE(p.trail()->chunks().empty());
  EXPECT_FALSE(p.trail()->open());
  EXPECT_FALSE(p.trail()->updating());
}

TEST(Trails, ClearDropsTheBandAndStartsAfresh) {
  TrailPlace p;
  for (int i = 0; i < 40; ++i) p.step(float(i));
  p.t->wipe(10);
  EXPECT_TRUE(p.trail()->chunks().empty());
  EXPECT_TRUE(p.trail()->points().empty());
  p.step(41);
  ASSERT_TRUE(p.trail()->open());
  EXPECT_EQ(p.trail()->points().size(), 1u);
  EXPECT_NEAR(p.trail()->points()[0].a.x, 41.0f, 1e-4);
}

TEST(Trails, HugeLifetimesStayBounded) {
  TrailPlace p(R"({"Lifetime": 1e30, "MinLength": 0})");
  EXPECT_LE(p.trail()->life(), Trail::LONGEST);
  float x = 0;
  for (int i = 0; i < int(Trail::MOST_CHUNKS + 20) * (Trail::CHUNK - 1); ++i) p.step(x += 0.1f, 0.04);
  EXPECT_EQ(p.trail()->chunks().size(), Trail::MOST_CHUNKS);
  // Laid times are wrapped for the shader, however late they come.
  std::vector<Trail::Point> pts{{{0, 0, 0}, {0, 1, 0}, 1e7, 0}, {{1, 0, 0}, {1, 1, 0}, 1e7 + 0.5, 1}};
  MeshArrays m = Trail::lay(pts);
  ASSERT_EQ(m.uv2s.size(), 4u);
  EXPECT_LT(m.uv2s[0].y, Trail::WRAP);
  EXPECT_NEAR(m.uv2s[2].y - m.uv2s[0].y, 0.5f, 1e-3);
  EXPECT_TRUE(Trail::lay({pts[0]}).positions.empty());  // one point closes into nothing
}

TEST(Trails, APropertyChangeGivesEveryChunkTheNewMaterial) {
  std::unique_ptr<RenderServer> rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
  {
    TrailPlace p;
    // Only the trail draws: made again while the renderer is set (the parts stay undrawn).
    p.apply(R"([["del", 10]])");
    p.t->render = rs.get();
    p.apply(R"([["new", 10, "Trail", 1, {"Attachment0": ["ref", 3], "Attachment1": ["ref", 5]}]])");
    p.t->render = nullptr;
    for (int i = 0; i < 60; ++i) p.step(float(i));
    ASSERT_GE(p.trail()->chunks().size(), 2u);
    p.apply(R"([["set", 10, "Lifetime", 5]])");
    MaterialId m = p.trail()->material();
    ASSERT_NE(m, MaterialId::none);
    for (const auto& pc : p.trail()->chunks()) EXPECT_EQ(rs->instance(pc.instance)->material, m);
    EXPECT_EQ(std::get<float>(rs->material_param(m, "life")), 5.0f);
  }
  Ribbon::forget(rs.get());
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST(Beams, TheWorldsHourTintsBeams) {
  auto rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
  World world;
  world.render = rs.get();
  SceneTree st;
  Tree_* t = st.root()->add<Tree_>();
  t->world = &world;
  t->render = rs.get();
  t->lit = [&](const json& p, const json& parts) { world.lighting(p, parts); };
  const MaterialId m = Ribbon::dress(rs.get(), json{{"LightInfluence", 1}}, {});
  auto day = [&] { return std::get<Vec3>(rs->material_param(m, "day")); };
  t->apply(json::parse(R"([["new", 1, "Lighting", null, {"ClockTime": 0}]])"));
  for (int i = 0; i < 3; ++i) st.frame(1.0 / 60);
  // Midnight's sky gain is below 0.01, about 0.1 once encoded.
  EXPECT_LT(day().x, 0.15f);
  EXPECT_GT(day().x, 0.0f);
  // A beam made later takes the same tint.
  const MaterialId later = Ribbon::dress(rs.get(), json{{"LightInfluence", 0.5}}, {});
  EXPECT_EQ(std::get<Vec3>(rs->material_param(later, "day")), day());
  t->apply(json::parse(R"([["set", 1, "ClockTime", 12]])"));
  for (int i = 0; i < 3; ++i) st.frame(1.0 / 60);
  EXPECT_NEAR(day().x, 1.0f, 1e-3);
  EXPECT_NEAR(day().z, 1.0f, 1e-3);
  t->clear();
  Ribbon::forget(rs.get());
  Ribbon::light({1, 1, 1});
}

}  // namespace
}  // namespace kiv
