// The GL backend's environment, lights, textures and viewports, checked by their pixels.
#include <gtest/gtest.h>

#include <cstring>

#include "gpu_fixture.h"
#include "platform/log.h"

namespace kiv {
namespace {

using test::box_mesh;
using test::Gpu;
using test::Rgb;
using test::srgb_byte;
using test::srgb_encode;

constexpr char kUnshaded[] = R"(shader_type spatial;
render_mode unshaded;
uniform vec3 colour = vec3(1.0);
void fragment() { ALBEDO = colour; }
)";

constexpr char kLitWhite[] = R"(shader_type spatial;
void fragment() { ALBEDO = vec3(1.0); SPECULAR = 0.0; }
)";

// A flat square of the given half size in the xz plane, facing up.
MeshArrays quad_up(float h) {
  MeshArrays m;
  m.positions = {{-h, 0, -h}, {h, 0, -h}, {h, 0, h}, {-h, 0, h}};
  m.normals.assign(4, {0, 1, 0});
  m.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  m.indices = {0, 1, 2, 0, 2, 3};  // clockwise seen from above
  return m;
}

// A square facing +z, the whole of UV space across it.
MeshArrays quad_front(float h) {
  MeshArrays m;
  m.positions = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
  m.normals.assign(4, {0, 0, 1});
  m.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  m.indices = {0, 2, 1, 0, 3, 2};
  return m;
}

class Effects : public Gpu {
 protected:
  InstanceId put(MeshArrays mesh, MaterialId material, Vec3 at = {}) {
    InstanceId i = rs_->instance_create(rs_->main_world());
    rs_->instance_set_mesh(i, rs_->mesh_create(std::move(mesh)));
    rs_->instance_set_material(i, material);
    Transform3D t;
    t.origin = at;
    rs_->instance_set_transform(i, t);
    return i;
  }
  MaterialId unshaded(Vec3 linear) {
    MaterialId m = rs_->material_create(rs_->shader_create(kUnshaded));
    rs_->material_set_param(m, "colour", linear);
    return m;
  }
};

// The sky material paints the background by direction, and its light reaches surfaces as
// ambient light; fog covers distant things.
TEST_F(Effects, SkyPaintsTheBackgroundAndLightsTheScene) {
  Environment env = plain_environment({0, 0, 0});
  env.background = Background::sky;
  env.sky = rs_->material_create(rs_->shader_create(R"(shader_type sky;
uniform vec3 zenith = vec3(0.0, 0.0, 1.0);
void sky() { COLOR = EYEDIR.y > 0.0 ? zenith : vec3(0.0, 0.5, 0.0); }
)"));
  env.ambient_source = AmbientSource::sky;
  env.ambient_energy = 1;
  env.reflection_source = ReflectionSource::disabled;
  rs_->world_set_environment(rs_->main_world(), env);
  // A floor lit only by the sky: from above it sees the blue half.
  MaterialId white = rs_->material_create(rs_->shader_create(kLitWhite));
  put(quad_up(1), white, {0, -1, -4});
  Camera cam = look({0, 0, 0}, {0, 0, -1});
  const Float2 floor_px = *cam.project({0, -1, -4}, {kW, kH});
  frame("sky");
  expect_near(at(kW / 2, 5), {0, 0, 255}, 1, "above the horizon");
  expect_near(at(kW / 2, kH - 2), {0, srgb_byte(0.5f), 0}, 1, "below the horizon");
  // Facing up, the floor sees only the blue half.
  expect_near(at(floor_px), {0, 0, 255}, 8, "floor lit by the sky");
  // The sky's parameters reach the next frame.
  rs_->material_set_param(env.sky, "zenith", Vec3{1, 0, 0});
  frame("sky_red");
  expect_near(at(kW / 2, 5), {255, 0, 0}, 1, "after the change");

  // Dense fog hides the floor in the fog colour and covers the sky as far as it is told to.
  env.fog = true;
  env.fog_colour = {1, 1, 1};
  env.fog_density = 5;
  env.fog_sky_affect = 0.5f;
  rs_->world_set_environment(rs_->main_world(), env);
  frame("fog");
  expect_near(at(floor_px), {255, 255, 255}, 2, "fogged floor");
  expect_near(at(kW / 2, kH - 2), {srgb_byte(0.5f), srgb_byte(0.75f), srgb_byte(0.5f)}, 2,
              "half-fogged ground");
  expect_near(at(kW / 2, 5), {255, srgb_byte(0.5f), srgb_byte(0.5f)}, 2, "half-fogged sky");
}

// Tone mapping, exposure and the colour-correction table shape the output.
TEST_F(Effects, ToneMappingAndColourCorrection) {
  Environment env = plain_environment({0, 0, 0});
  rs_->world_set_environment(rs_->main_world(), env);
  put(box_mesh(), unshaded({3, 3, 3}));
  look({0, 0, 3}, {0, 0, 0});
  frame("linear");
  expect_near(at(kW / 2, kH / 2), {255, 255, 255}, 0, "linear clips");
  env.tonemap = ToneMap::reinhard;
  env.white = 16;
  rs_->world_set_environment(rs_->main_world(), env);
  frame("reinhard");
  const float r = 3 * (1 + 3 / 256.0f) / 4;
  expect_near(at(kW / 2, kH / 2), {srgb_byte(r), srgb_byte(r), srgb_byte(r)}, 1, "Reinhard");
  env.exposure = 0.25f;
  rs_->world_set_environment(rs_->main_world(), env);
  frame("exposure");
  const float e = 0.75f * (1 + 0.75f / 256.0f) / 1.75f;
  expect_near(at(kW / 2, kH / 2), {srgb_byte(e), srgb_byte(e), srgb_byte(e)}, 1, "exposure");

  // A 16³ table that inverts each channel of the encoded colour.
  env.colour_correction = rs_->texture_create(test::inverting_table());
  ASSERT_NE(env.colour_correction, TextureId::none);
  env.tonemap = ToneMap::linear;
  env.exposure = 1;
  rs_->world_set_environment(rs_->main_world(), env);
  put(box_mesh(), unshaded({0.2f, 0.05f, 0.6f}), {0, 0, 1});
  frame("inverted");
  auto inverted = [](float linear) { return static_cast<int>(std::lround((1 - srgb_encode(linear)) * 255)); };
  expect_near(at(kW / 2, kH / 2), {inverted(0.2f), inverted(0.05f), inverted(0.6f)}, 3, "through the table");
  expect_near(at(2, 2), {255, 255, 255}, 3, "black background inverted");
}

// Glow spreads a very bright surface into its surroundings; without glow they stay dark.
TEST_F(Effects, GlowSpreadsBrightLight) {
  Environment env = plain_environment({0, 0, 0});
  rs_->world_set_environment(rs_->main_world(), env);
  put(box_mesh({0.3f, 0.3f, 0.3f}), unshaded({20, 20, 20}));
  look({0, 0, 3}, {0, 0, 0});
  frame("no_glow");
  const int x = kW / 2 + 30, y = kH / 2;
  EXPECT_EQ(at(x, y).r, 0) << "beside the box";
  env.glow = true;
  env.glow_levels = {1, 1, 1, 1, 0, 0, 0};
  env.glow_intensity = 1;
  env.glow_hdr_threshold = 1;
  env.glow_blend = GlowBlend::additive;
  rs_->world_set_environment(rs_->main_world(), env);
  frame("glow");
  EXPECT_GT(at(x, y).r, 40) << "glow reaches beside the box";
  EXPECT_LT(at(2, 2).r, 5) << "but not the far corner";
}

// An omni light lights what is in reach and a box between it and the floor shades the floor; a
// spot light lights only inside its cone.
TEST_F(Effects, OmniAndSpotLightsWithShadows) {
  rs_->world_set_environment(rs_->main_world(), plain_environment({0, 0, 0}));
  MaterialId white = rs_->material_create(rs_->shader_create(kLitWhite));
  put(quad_up(6), white);
  put(box_mesh({0.5f, 0.5f, 0.5f}), white, {1.5f, 1, 0});
  Light lamp;
  lamp.type = LightType::omni;
  lamp.transform.origin = {1.5f, 2.5f, 0};
  lamp.range = 6;
  lamp.energy = 4;
  lamp.shadows = true;
  LightId omni = rs_->light_create(rs_->main_world(), lamp);
  Camera cam = look({0, 9, 6}, {0, 0, 0});
  frame("omni");
  const Float2 size{kW, kH};
  auto px = [&](Vec3 p) { return at(*cam.project(p, size)); };
  Rgb open = px({0.0f, 0, 0});
  Rgb shaded = px({1.5f, 0, 0});  // straight under the box
  Rgb far = px({-5.5f, 0, 4});    // out of reach
  EXPECT_GT(open.r, 120) << "lit floor";
  EXPECT_LT(shaded.r, open.r / 3) << "the box's shadow";
  EXPECT_EQ(far.r, 0) << "beyond the range";

  rs_->light_free(omni);
  Light spot;
  spot.type = LightType::spot;
  spot.transform = Transform3D::looking_at({-2, 3, 0}, {-2, 0, 0}, {0, 0, -1});
  spot.range = 8;
  spot.energy = 3;
  spot.spot_angle = 20;
  rs_->light_create(rs_->main_world(), spot);
  frame("spot");
  EXPECT_GT(px({-2, 0, 0}).r, 120) << "inside the cone";
  EXPECT_EQ(px({-2, 0, 2.5f}).r, 0) << "outside the cone";
}

// 2D textures with their levels, texture arrays and 3D textures reach the shader; a viewport
// renders its own world into a texture the main view shows.
TEST_F(Effects, TexturesArraysAndViewportTextures) {
  rs_->world_set_environment(rs_->main_world(), plain_environment({0, 0, 0}));
  // A 2 × 2 texture, nearest filtered: red, green / blue, white.
  TextureData tex;
  tex.width = tex.height = 2;
  tex.filter = false;
  tex.srgb = false;
  tex.levels = {{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}};
  TextureId t2 = rs_->texture_create(tex);
  ShaderId sample = rs_->shader_create(R"(shader_type spatial;
render_mode unshaded;
uniform sampler2D pic;
void fragment() { ALBEDO = texture(pic, UV).rgb; }
)");
  MaterialId pic = rs_->material_create(sample);
  rs_->material_set_param(pic, "pic", t2);
  put(quad_front(1), pic, {-1.2f, 0, 0});
  // An array of two 1 × 1 layers; the shader reads layer 1.
  TextureData arr;
  arr.type = TextureType::array;
  arr.width = arr.height = 1;
  arr.depth = 2;
  arr.srgb = false;
  arr.levels = {{255, 0, 0, 255, 255, 255, 0, 255}};
  MaterialId layer = rs_->material_create(rs_->shader_create(R"(shader_type spatial;
render_mode unshaded;
uniform sampler2DArray layers;
void fragment() { ALBEDO = texture(layers, vec3(UV, 1.0)).rgb; }
)"));
  rs_->material_set_param(layer, "layers", rs_->texture_create(arr));
  put(quad_front(0.5f), layer, {1.2f, 0.6f, 0});
  // An offscreen viewport whose world is cleared to magenta, shown on a third square.
  WorldId other = rs_->world_create();
  Environment magenta = plain_environment({1, 0, 1});
  rs_->world_set_environment(other, magenta);
  ViewportId vp = rs_->viewport_create(16, 16, other);
  MaterialId shown = rs_->material_create(sample);
  rs_->material_set_param(shown, "pic", rs_->viewport_texture(vp));
  put(quad_front(0.5f), shown, {1.2f, -0.6f, 0});
  Camera cam = look({0, 0, 5}, {0, 0, 0});
  frame("textures");
  const Float2 size{kW, kH};
  auto px = [&](Vec3 p) { return at(*cam.project(p, size)); };
  expect_near(px({-1.7f, 0.5f, 0}), {255, 0, 0}, 1, "top left texel");
  expect_near(px({-0.7f, 0.5f, 0}), {0, 255, 0}, 1, "top right texel");
  expect_near(px({-1.7f, -0.5f, 0}), {0, 0, 255}, 1, "bottom left texel");
  expect_near(px({1.2f, 0.6f, 0}), {255, 255, 0}, 1, "array layer 1");
  expect_near(px({1.2f, -0.6f, 0}), {255, 0, 255}, 1, "viewport texture");

  // Updated in place: every user sees the new pixels on the next frame.
  tex.levels = {std::vector<std::uint8_t>(16, 128)};
  ASSERT_TRUE(rs_->texture_update(t2, tex));
  frame("textures_updated");
  const int grey = srgb_byte(128 / 255.0f);  // linear data, shown encoded
  expect_near(px({-1.7f, 0.5f, 0}), {grey, grey, grey}, 1, "after the update");

  // A viewport that stops drawing keeps showing its last output.
  rs_->viewport_set_active(vp, false);
  rs_->world_set_environment(other, plain_environment({0, 1, 0}));
  frame("viewport_paused");
  expect_near(px({1.2f, -0.6f, 0}), {255, 0, 255}, 1, "paused viewport");
  rs_->viewport_set_active(vp, true);
  frame("viewport_resumed");
  expect_near(px({1.2f, -0.6f, 0}), {0, 255, 0}, 1, "resumed viewport");
}

// At half render scale the image still fills the output, and the frame reports its costs.
TEST_F(Effects, RenderScaleAndFrameCounters) {
  rs_->world_set_environment(rs_->main_world(), plain_environment({0, 0, 0}));
  put(box_mesh(), unshaded({0, 1, 0}));
  Camera cam = look({0, 0, 3}, {0, 0, 0});
  rs_->viewport_set_render_scale(rs_->main_viewport(), 0.5f);
  frame("half_scale");
  auto centre = cam.project({0, 0, 0.5f}, {kW, kH});
  expect_near(at(*centre), {0, 255, 0}, 1, "centre");
  expect_near(at(2, 2), {0, 0, 0}, 1, "corner");
  for (int i = 0; i < 6; ++i) rs_->draw();
  const FrameStats& st = rs_->stats();
  EXPECT_EQ(st.counters.instances, 1u);
  EXPECT_EQ(st.counters.triangles, 12u);
  EXPECT_GT(st.gpu_ms, 0.0) << "GPU timing comes back within a few frames";
  EXPECT_GT(st.mesh_bytes, 0u);
}

// A material whose shader text does not build draws nothing and says why, and the rest of the
// frame still draws.
TEST_F(Effects, BrokenShaderDrawsNothingElseDraws) {
  rs_->world_set_environment(rs_->main_world(), plain_environment({0, 0, 0}));
  log::set_quiet(true);
  MaterialId broken = rs_->material_create(
      rs_->shader_create("shader_type spatial;\nvoid fragment() { ALBEDO = not_declared; }\n"));
  put(box_mesh(), broken, {-1, 0, 0});
  put(box_mesh(), unshaded({1, 1, 1}), {1, 0, 0});
  Camera cam = look({0, 0, 4}, {0, 0, 0});
  frame("broken");
  log::set_quiet(false);
  EXPECT_NE(gl_->last_shader_error().find("not_declared"), std::string::npos) << gl_->last_shader_error();
  expect_near(at(*cam.project({-1, 0, 0.5f}, {kW, kH})), {0, 0, 0}, 0, "broken box");
  expect_near(at(*cam.project({1, 0, 0.5f}, {kW, kH})), {255, 255, 255}, 0, "good box");
}

}  // namespace
}  // namespace kiv
