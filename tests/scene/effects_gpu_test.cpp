// Lights and effects through the GL backend: a spot light from the budget lights the floor under
// it and not beside it, an emitter's particles show their colour where they are, and a beam and
// a trail cover the pixels between their ends with their colours.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/gpu_fixture.h"
#include "platform/log.h"
#include "platform/node.h"
#include "platform/scene_tree.h"
#include "scene/effects.h"
#include "scene/lamps.h"
#include "scene/ribbon.h"
#include "scene/trail.h"

namespace kiv {
namespace {

using json = nlohmann::json;

// The scene holds just a grey floor under very weak ambient light, so a bright or coloured pixel
// comes from the effect a test adds. Each test places its effect, draws with frame() and then
// samples world points through px().
class EffectsGpu : public test::Gpu {
 protected:
  void SetUp() override {
    test::Gpu::SetUp();
    log::set_quiet(true);
    Environment env = plain_environment({0.02f, 0.02f, 0.03f});
    // Ambient light this weak leaves unlit floor dark enough for the upper limits the tests put on
    // background pixels.
    env.ambient_energy = 0.05f;
    rs_->world_set_environment(rs_->main_world(), env);
    // A grey floor.
    ShaderId s = rs_->shader_create("shader_type spatial;\nvoid fragment() { ALBEDO = vec3(0.7); }\n");
    MaterialId m = rs_->material_create(s);
    MeshId floor = rs_->mesh_create(test::box_mesh({30, 0.2f, 30}));
    InstanceId i = rs_->instance_create(rs_->main_world());
    rs_->instance_set_mesh(i, floor);
    rs_->instance_set_material(i, m);
    Transform3D t;
    // The floor box is 0.2 thick, so lowering it by half of that puts its top face at y = 0, the
    // height the floor samples use.
    t.origin = {0, -0.1f, 0};
    rs_->instance_set_transform(i, t);
    // The camera is kept because px() projects through it and the lamps and emitters need its
    // position.
    cam_ = look({0, 6, 12}, {0, 0.5f, 0});
  }
  // The caches that Effects and Ribbon keep for this render server are dropped while rs_ still
  // exists.
  void TearDown() override {
    Effects::forget(rs_.get());
    Ribbon::forget(rs_.get());
  }
  // Projects a world point to the screen and reads the drawn pixel there. A point that cannot be
  // projected fails the test but still returns black, so the optional is not dereferenced while
  // empty.
  test::Rgb px(Vec3 p) {
    auto q = cam_.project(p, {float(kW), float(kH)});
    EXPECT_TRUE(q);
    return q ? at(*q) : test::Rgb{0, 0, 0};
  }
  Camera cam_;
};

TEST_F(EffectsGpu, ABudgetedSpotLightsTheFloorUnderIt) {
  SceneTree st;
  auto* lamps = st.root()->add<Lamps>(rs_.get());
  auto* holder = st.root()->add<Node3D>("Holder");
  Transform3D down;
  down.origin = {-3, 6, 0};
  down.basis = Basis::from_quat(Quat::from_axis_angle({1, 0, 0}, -1.5707963f));  // −z points down
  holder->set_transform(down);
  auto* spot = holder->add<LampLight>(true);
  lamps->add(*spot);
  // From 6 above the floor, even 40 degrees to each side of the axis would reach only 6 × tan 40°
  // ≈ 5 sideways. The second sample, 7 away at x = 4, is therefore outside the cone.
  LightSetup s = Lamps::light_setup("SpotLight", json{{"Range", 20}, {"Brightness", 6}, {"Angle", 40}}, {});
  ASSERT_TRUE(s.spot);
  lamps->shine(*spot, s);
  // The light has to be added and given its setup before the pass, which decides from the viewer's
  // position whether it is shown.
  lamps->pass(cam_.transform.origin, 1.0 / 60);
  ASSERT_TRUE(spot->shown);
  frame("lights_spot");
  test::Rgb under = px({-3, 0, 0});
  test::Rgb beside = px({4, 0, 0});
  EXPECT_GT(under.r, 110) << "the floor under the spot is lit";
  EXPECT_GT(under.r, beside.r + 50) << "outside the cone the floor stays dark";
  // Disabled, the light goes at the next scan.
  spot->on = false;
  // Clearing the flag is not enough by itself; another pass has to run before the next frame. The
  // result is compared with the unlit floor sampled in the first frame.
  lamps->pass(cam_.transform.origin, 1.0 / 60);
  frame("lights_spot_off");
  EXPECT_LT(px({-3, 0, 0}).r, beside.r + 10);
}

TEST_F(EffectsGpu, EmitterParticlesShowTheirColour) {
  // A fixed seed gives the same particles on each run, so the sampled pixel does not vary.
  Effects::random().seed(3);
  SceneTree st;
  auto* holder = st.root()->add<Node3D>("Holder");
  holder->set_position({2, 2, 0});
  // With no launch speed, the particles gather around the holder and cover the sampled point. The
  // constant size of 0.6 keeps them from shrinking with age.
  json p = {{"Rate", 400},
            {"Lifetime", json::array({"nr", 3, 3})},
            {"Speed", json::array({"nr", 0, 0})},
            {"Size", json::array({"ns", {0, 0.6, 0}, {1, 0.6, 0}})},
            {"Color", json::array({"c3", 1, 0.1, 0.1})},
            {"Shape", json::array({"en", "ParticleEmitterShape", "Sphere"})}};
  auto* g = static_cast<Emitter*>(holder->add_child(Effects::roblox(p, {1, 1, 1})));
  // Ten steps of 0.05 s at 400 a second bear about 200 particles, and half a second is far below
  // their 3 s life, so none has retired yet.
  for (int i = 0; i < 10; ++i) g->step(0.05);
  ASSERT_GT(g->particles.size(), 100u);
  g->upload(rs_.get(), cam_.transform.origin);
  frame("effects_particles");
  test::Rgb c = px({2, 2, 0});
  EXPECT_GT(c.r, 150) << "the particles are red";
  EXPECT_LT(c.g, 90);
  test::Rgb off = px({-4, 0, 0});
  // Only red and green are compared, because the environment colour is slightly bluer than grey.
  EXPECT_NEAR(off.r, off.g, 6) << "away from the emitter the grey floor shows";
}

TEST_F(EffectsGpu, ABeamSpansItsEnds) {
  json p = {{"Width0", 0.8}, {"Width1", 0.8}, {"Color", json::array({"c3", 0.1, 0.9, 0.2})}, {"Transparency", 0}};
  Transform3D a, b;
  a.origin = {-4, 1.5f, 0};
  b.origin = {4, 1.5f, 0};
  // Width along the ends' −y turned to face up: roll the ends so the strip lies across the view.
  a.basis = b.basis = Basis::from_quat(Quat::from_axis_angle({1, 0, 0}, 1.5707963f * 0.6f));
  Ribbon::Strip s = Ribbon::strip(a, b, p);
  MaterialId m = Ribbon::dress(rs_.get(), p, {});
  // A shader that failed to compile is reported here instead of showing up as puzzling colours
  // below.
  ASSERT_EQ(rs_->shader_error(rs_->material_shader(m)), "");
  InstanceId i = rs_->instance_create(rs_->main_world());
  rs_->instance_set_mesh(i, rs_->mesh_create(s.mesh));
  rs_->instance_set_material(i, m);
  Transform3D t;
  // The strip's mesh is laid relative to its own origin, so the instance must be moved there for
  // the beam to meet both ends.
  t.origin = s.origin;
  rs_->instance_set_transform(i, t);
  frame("beams_beam");
  // One sample near each end and one in the middle catch a beam that is cut short as well as one
  // in the wrong place.
  for (float x : {-3.0f, 0.0f, 3.0f}) {
    test::Rgb c = px({x, 1.5f, 0});
    EXPECT_GT(c.g, 150) << x;
    EXPECT_LT(c.r, 80) << x;
  }
  EXPECT_LT(px({0, 3.5f, 0}).g, 60) << "nothing above the beam";
}

TEST_F(EffectsGpu, ATrailCoversItsBandAndFadesWithAge) {
  json p = {{"Color", json::array({"c3", 0.95, 0.8, 0.1})}, {"Transparency", 0}, {"Lifetime", 2}};
  std::vector<Trail::Point> pts;
  for (int i = 0; i <= 8; ++i) {
    float x = -4 + float(i);
    // Nine points run from x = -4 to 4, born 0.1 s apart from 50.0 to 50.8. The edges at 2.2 and
    // 0.8 put the middle of the band at y = 1.5, and the last value ends at 8, the same as "head"
    // below.
    pts.push_back({{x, 2.2f, 0}, {x, 0.8f, 0}, 50.0 + 0.1 * i, float(i)});
  }
  std::vector<float> ramp = Trail::ramp(p);
  TextureData d;
  d.format = TextureFormat::rgba32f;
  d.width = 64;
  d.height = 2;
  d.srgb = false;
  d.repeat = false;
  // The ramp is copied as raw floats. One level of 64 × 2 texels with four floats each needs 512
  // floats, or 2048 bytes.
  std::vector<std::uint8_t> bytes(ramp.size() * sizeof(float));
  std::memcpy(bytes.data(), ramp.data(), bytes.size());
  d.levels.push_back(std::move(bytes));
  TextureId tex = rs_->texture_create(std::move(d));
  // Now is 1.5 s after the oldest point: the newest are 0.7 s old, all within the lifetime.
  MaterialId m = Ribbon::dress(rs_.get(), p,
                               {{"life", 2.0f}, {"ramp", tex}, {"now", 51.5f}, {"head", 8.0f}, {"mode", 0}});
  ASSERT_EQ(rs_->shader_error(rs_->material_shader(m)), "");
  InstanceId i = rs_->instance_create(rs_->main_world());
  rs_->instance_set_mesh(i, rs_->mesh_create(Trail::lay(pts)));
  rs_->instance_set_material(i, m);
  Transform3D t;
  // As with the beam, the mesh is relative to an origin, here the first point's upper edge.
  t.origin = pts.front().a;
  rs_->instance_set_transform(i, t);
  frame("trails_band");
  // x = 0 is the point born at 50.4, which is 1.1 s into its 2 s life.
  test::Rgb c = px({0, 1.5f, 0});
  EXPECT_GT(c.r, 150) << "the band shows its colour";
  EXPECT_GT(c.g, 110);
  EXPECT_LT(c.b, 70);
  EXPECT_LT(px({0, 3.5f, 0}).r, 60) << "nothing above the band";
  // Later than the lifetime, every point has faded out.
  rs_->material_set_param(m, "now", 60.0f);
  frame("trails_band_expired");
  // At 60 even the newest point, born at 50.8, is 9.2 s old. The mesh is unchanged, so the fading
  // comes from the "now" parameter alone.
  EXPECT_LT(px({0, 1.5f, 0}).r, 60);
}

}  // namespace
}  // namespace kiv
