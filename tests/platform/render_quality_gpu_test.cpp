// What the main view's quality settings change at the pixels: multisampling and FXAA soften
// edges that are hard without them, anisotropic filtering keeps far stripes sharp, a
// light's specular amount scales its highlight, soft shadows widen the shadow's edge, and
// ambient occlusion darkens creases.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/gpu_fixture.h"

namespace kiv {
namespace {

constexpr char kFlat[] = R"(shader_type spatial;
render_mode unshaded;
void fragment() { ALBEDO = vec3(1.0); }
)";

constexpr char kPicture[] = R"(shader_type spatial;
render_mode unshaded;
uniform sampler2D pic : source_color, hint_default_white;
void fragment() { ALBEDO = texture(pic, UV * vec2(10.0, 100.0)).rgb; }
)";

constexpr char kShiny[] = R"(shader_type spatial;
void fragment() { ALBEDO = vec3(0.2); ROUGHNESS = 0.2; SPECULAR = 1.0; }
)";

constexpr char kMatte[] = R"(shader_type spatial;
void fragment() { ALBEDO = vec3(0.8); }
)";

class QualityGpu : public test::Gpu {
 protected:
  void SetUp() override {
    test::Gpu::SetUp();
    rs_->world_set_environment(rs_->main_world(), plain_environment({0, 0, 0}));
  }
  InstanceId put(MeshId mesh, MaterialId m, const Transform3D& t) {
    InstanceId i = rs_->instance_create(rs_->main_world());
    rs_->instance_set_mesh(i, mesh);
    rs_->instance_set_material(i, m);
    rs_->instance_set_transform(i, t);
    return i;
  }
  // A white box turned about the view axis over black: its edges are slanted.
  void slanted_box() {
    MeshId box = rs_->mesh_create(test::box_mesh({2, 2, 0.2f}));
    MaterialId m = rs_->material_create(rs_->shader_create(kFlat));
    Transform3D t;
    const float a = 0.3f, c = std::cos(a), s = std::sin(a);
    t.basis.rows[0] = {c, -s, 0};
    t.basis.rows[1] = {s, c, 0};
    put(box, m, t);
    look({0, 0, 5}, {0, 0, 0});
  }
  // Pixels whose red lies strictly between lo and hi.
  int between(int lo, int hi) const {
    int n = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const test::Rgb p = at(x, y);
        if (p.r > lo && p.r < hi) ++n;
      }
    return n;
  }
  // Pixels that are neither background nor box.
  int between() const { return between(20, 235); }
  void set_quality(Msaa msaa, bool fxaa, int anisotropy = 1) {
    ViewQuality q = rs_->viewport_quality(rs_->main_viewport());
    q.msaa = msaa;
    q.fxaa = fxaa;
    q.anisotropy = anisotropy;
    rs_->viewport_set_quality(rs_->main_viewport(), q);
  }
};

TEST_F(QualityGpu, MultisamplingAndFxaaSoftenEdgesThatAreHardWithout) {
  slanted_box();
  set_quality(Msaa::off, false);
  frame("quality_edges_plain");
  const int plain = between();
  EXPECT_LT(plain, 5);
  set_quality(Msaa::x4, false);
  frame("quality_edges_msaa");
  const int msaa = between();
  EXPECT_GT(msaa, 100);
  set_quality(Msaa::off, true);
  frame("quality_edges_fxaa");
  const int fxaa = between();
  EXPECT_GT(fxaa, 100);
  // The inside of the box and the background keep their colours.
  expect_near(at(kW / 2, kH / 2), {255, 255, 255}, 2, "box");
  expect_near(at(4, 4), {0, 0, 0}, 2, "background");
}

TEST_F(QualityGpu, TheEdgeUpscaleKeepsEdgesSharperThanBilinearWithoutRinging) {
  // Antialiased at the render size, as the levels that reduce the scale draw it; on a grey
  // background, whose shade every way of scaling must keep.
  slanted_box();
  set_quality(Msaa::x4, false);
  rs_->world_set_environment(rs_->main_world(), plain_environment({0.5f, 0.5f, 0.5f}));
  frame("quality_upscale_unscaled");
  const test::Rgb grey = at(4, 4);
  rs_->viewport_set_render_scale(rs_->main_viewport(), 0.5f);
  frame("quality_upscale_bilinear");
  expect_near(at(4, 4), grey, 2, "bilinear background");
  rs_->world_set_environment(rs_->main_world(), plain_environment({0, 0, 0}));
  frame("quality_upscale_bilinear");
  const int bilinear = between();
  const std::vector<std::uint8_t> soft = pixels_;
  ViewQuality q = rs_->viewport_quality(rs_->main_viewport());
  q.upscale = Upscale::edges;
  q.sharpness = 0.1f;
  rs_->viewport_set_quality(rs_->main_viewport(), q);
  rs_->world_set_environment(rs_->main_world(), plain_environment({0.5f, 0.5f, 0.5f}));
  frame("quality_upscale_edges");
  expect_near(at(4, 4), grey, 2, "upscaled background");
  rs_->world_set_environment(rs_->main_world(), plain_environment({0, 0, 0}));
  frame("quality_upscale_edges");
  const int edges = between();
  // Fewer half-way pixels along the slanted edges, and a picture of its own.
  EXPECT_GT(bilinear, 200);
  EXPECT_LT(edges, bilinear * 4 / 5);
  EXPECT_NE(pixels_, soft);
  // Sharpening adds no ring: the inside and the background keep their colours up to the edge.
  expect_near(at(kW / 2, kH / 2), {255, 255, 255}, 2, "box");
  expect_near(at(4, 4), {0, 0, 0}, 2, "background");
  // At the full render scale there is nothing to upscale: the same picture as without.
  rs_->viewport_set_render_scale(rs_->main_viewport(), 1.0f);
  frame("quality_upscale_full");
  const std::vector<std::uint8_t> full = pixels_;
  q.upscale = Upscale::bilinear;
  rs_->viewport_set_quality(rs_->main_viewport(), q);
  frame("quality_upscale_full_bilinear");
  EXPECT_EQ(pixels_, full);
}

TEST_F(QualityGpu, AnisotropicFilteringKeepsFarStripesSharp) {
  // Stripes across the floor's width, 0.25 units each, on a long floor seen at a grazing angle:
  // far off each pixel spans many texels in depth but few across, which only anisotropic
  // filtering resolves; a plain mipmap blurs the stripes into grey.
  TextureData d;
  d.width = d.height = 64;
  d.mipmaps = true;
  d.levels.assign(1, std::vector<std::uint8_t>(64 * 64 * 4));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      for (int c = 0; c < 4; ++c)
        d.levels[0][std::size_t((y * 64 + x) * 4 + c)] = c == 3 || (x / 8) % 2 ? 255 : 0;
  TextureId tex = rs_->texture_create(d);
  MaterialId m = rs_->material_create(rs_->shader_create(kPicture));
  rs_->material_set_param(m, "pic", tex);
  MeshId floor = rs_->mesh_create(test::box_mesh({20, 0.01f, 200}));
  Transform3D t;
  t.origin = {0, 0, -100};
  put(floor, m, t);
  look({0, 1, 0}, {0, 0.6f, -20});
  auto contrast = [&] {
    // The spread of the far band's brightness: grey mush has little, sharp stripes much.
    double sum = 0, sum2 = 0;
    int n = 0;
    for (int y = kH / 2 + 4; y < kH / 2 + 14; ++y)
      for (int x = kW / 4; x < 3 * kW / 4; ++x) {
        const double v = at(x, y).r;
        sum += v;
        sum2 += v * v;
        ++n;
      }
    const double mean = sum / n;
    return std::sqrt(std::max(0.0, sum2 / n - mean * mean));
  };
  set_quality(Msaa::off, false, 1);
  frame("quality_floor_x1");
  const double one = contrast();
  set_quality(Msaa::off, false, 16);
  frame("quality_floor_x16");
  const double sixteen = contrast();
  EXPECT_GT(sixteen, one * 1.3) << one << " " << sixteen;
}

TEST_F(QualityGpu, ALightsSpecularAmountScalesItsHighlight) {
  MeshId slab = rs_->mesh_create(test::box_mesh({10, 0.1f, 10}));
  MaterialId m = rs_->material_create(rs_->shader_create(kShiny));
  put(slab, m, {});
  // The light and the camera stand mirrored about the point (0, 0, 0): the highlight is there.
  Light l;
  l.type = LightType::omni;
  l.transform.origin = {0, 2, -2};
  l.range = 20;
  l.energy = 2;
  l.attenuation = 0;
  LightId id = rs_->light_create(rs_->main_world(), l);
  const Camera cam = look({0, 2, 2}, {0, 0, 0});
  const Float2 hot = *cam.project({0, 0.05f, 0}, {kW, kH});
  // A point off the reflection angle that is still in the picture.
  const Float2 side = *cam.project({2.5f, 0.05f, -2.5f}, {kW, kH});
  for (Float2 p : {hot, side}) {
    ASSERT_TRUE(p.x >= 0 && p.x < kW && p.y >= 0 && p.y < kH) << p.x << " " << p.y;
  }
  frame("quality_specular_full");
  const test::Rgb full = at(hot), full_side = at(side);
  l.specular = 0;
  rs_->light_set(id, l);
  frame("quality_specular_none");
  const test::Rgb none = at(hot), none_side = at(side);
  EXPECT_GT(full.r, none.r + 40) << full.r << " " << none.r;
  // Away from the reflection angle the diffuse light is all there is, and it stays.
  EXPECT_NEAR(full_side.r, none_side.r, 12);
}

TEST_F(QualityGpu, SoftShadowsWidenTheShadowsEdge) {
  MaterialId m = rs_->material_create(rs_->shader_create(kMatte));
  put(rs_->mesh_create(test::box_mesh({20, 0.1f, 20})), m, {});
  Transform3D up;
  up.origin = {0, 2, 0};
  put(rs_->mesh_create(test::box_mesh({2, 0.2f, 2})), m, up);
  Light sun;
  sun.type = LightType::directional;
  sun.transform = Transform3D::looking_at({0, 0, 0}, {0.3f, -1, 0.2f});
  sun.shadows = true;
  sun.shadow_max_distance = 30;
  sun.shadow_splits = 1;
  rs_->light_create(rs_->main_world(), sun);
  look({0, 9, 0.01f}, {0, 0, 0}, {0, 0, -1});
  auto edge = [&] { return between(30, 170); };
  rs_->set_shadow_quality({1024, true, SoftShadows::hard});
  frame("quality_shadow_hard");
  const int hard = edge();
  rs_->set_shadow_quality({1024, true, SoftShadows::ultra});
  frame("quality_shadow_soft");
  const int soft = edge();
  EXPECT_GT(soft, hard + hard / 4) << hard << " " << soft;
}

TEST_F(QualityGpu, AmbientOcclusionDarkensTheCreaseNotTheOpenFloor) {
  // Lit by ambient light alone, a box on a floor: only occlusion can tell the crease apart.
  Environment env = plain_environment({0, 0, 0});
  env.ambient_energy = 1;
  rs_->world_set_environment(rs_->main_world(), env);
  MaterialId m = rs_->material_create(rs_->shader_create(kMatte));
  put(rs_->mesh_create(test::box_mesh({20, 0.1f, 20})), m, {});
  Transform3D up;
  up.origin = {0, 1.05f, 0};
  put(rs_->mesh_create(test::box_mesh({2, 2, 2})), m, up);
  const Camera cam = look({3, 4, 6}, {0, 0.5f, 0});
  const Float2 crease = *cam.project({0.5f, 0.06f, 1.1f}, {kW, kH});
  // In view: a point left of the picture would read a pixel of the row above.
  const Float2 open = *cam.project({-2, 0.06f, 2.5f}, {kW, kH});
  ASSERT_TRUE(open.x >= 0 && open.x < kW && open.y >= 0 && open.y < kH);
  frame("quality_ao_off");
  const test::Rgb crease_off = at(crease), open_off = at(open);
  env.ssao = true;
  env.ssao_radius = 1;
  env.ssao_intensity = 2;
  rs_->world_set_environment(rs_->main_world(), env);
  frame("quality_ao_on");
  const test::Rgb crease_on = at(crease), open_on = at(open);
  EXPECT_LT(crease_on.r, crease_off.r - 25) << crease_off.r << " " << crease_on.r;
  EXPECT_NEAR(open_on.r, open_off.r, 4);
}

}  // namespace
}  // namespace kiv
