// Ambient occlusion at its sizes, blur passes and adaptive targets: a box's foot crease darkens
// at every setting, the blur passes smooth the tap pattern away, and neither the blur nor the
// half-size upsampling carries a crease's darkness onto a nearer surface in front of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gpu_fixture.h"

namespace kiv {
namespace {

constexpr char kMatte[] = R"(shader_type spatial;
void fragment() { ALBEDO = vec3(0.8); }
)";

constexpr char kDarker[] = R"(shader_type spatial;
void fragment() { ALBEDO = vec3(0.4); }
)";

class OcclusionGpu : public test::Gpu {
 protected:
  // Lit by ambient light alone: only occlusion can darken a pixel.
  void SetUp() override {
    test::Gpu::SetUp();
    env_ = plain_environment({0, 0, 0});
    env_.ambient_energy = 1;
    rs_->world_set_environment(rs_->main_world(), env_);
    matte_ = rs_->material_create(rs_->shader_create(kMatte));
  }
  void put(MeshId mesh, MaterialId m, Vec3 at) {
    InstanceId i = rs_->instance_create(rs_->main_world());
    rs_->instance_set_mesh(i, mesh);
    rs_->instance_set_material(i, m);
    Transform3D t;
    t.origin = at;
    rs_->instance_set_transform(i, t);
  }
  void occlusion(bool on, bool half = false, int passes = 0, float target = 0.5f) {
    env_.ssao = on;
    env_.ssao_radius = 1;
    env_.ssao_intensity = 2;
    rs_->world_set_environment(rs_->main_world(), env_);
    ViewQuality q = rs_->viewport_quality(rs_->main_viewport());
    q.ssao = EffectQuality::low;
    q.ssao_half_size = half;
    q.ssao_blur_passes = passes;
    q.ssao_adaptive_target = target;
    rs_->viewport_set_quality(rs_->main_viewport(), q);
  }
  Float2 screen(Vec3 p) const { return *cam_.project(p, {kW, kH}); }
  // The windows read about a point lie inside the picture.
  bool inside(Vec3 p, int margin = 12) const {
    auto c = cam_.project(p, {kW, kH});
    return c && c->x >= margin && c->y >= margin && c->x < kW - margin && c->y < kH - margin;
  }
  // The mean red of the 5 × 5 pixels about a point: a tap pattern left unblurred varies from
  // pixel to pixel.
  int mean_at(Vec3 p) const {
    const Float2 c = screen(p);
    int sum = 0;
    for (int y = -2; y <= 2; ++y)
      for (int x = -2; x <= 2; ++x) sum += at(static_cast<int>(c.x) + x, static_cast<int>(c.y) + y).r;
    return sum / 25;
  }
  // How far pixels stand out from the mean of their four neighbours, summed over a window about
  // a point: near 0 on a smooth gradient, large where a tap pattern shows.
  double roughness(Vec3 p) const {
    const Float2 c = screen(p);
    double sum = 0;
    for (int y = static_cast<int>(c.y) - 3; y <= static_cast<int>(c.y) + 3; ++y)
      for (int x = static_cast<int>(c.x) - 6; x <= static_cast<int>(c.x) + 6; ++x) {
        const double d =
            at(x, y).r - (at(x - 1, y).r + at(x + 1, y).r + at(x, y - 1).r + at(x, y + 1).r) / 4.0;
        sum += d * d;
      }
    return sum;
  }
  struct Setting {
    const char* name;
    bool half;
    int passes;
    float target;
  };
  Environment env_;
  MaterialId matte_;
  Camera cam_;
};

TEST_F(OcclusionGpu, EverySettingDarkensTheCreaseAndBlurPassesSmoothIt) {
  // A box on a floor; its front foot is the crease.
  put(rs_->mesh_create(test::box_mesh({20, 0.1f, 20})), matte_, {});
  put(rs_->mesh_create(test::box_mesh({2, 2, 2})), matte_, {0, 1.05f, 0});
  cam_ = look({3, 4, 6}, {0, 0.5f, 0});
  const Vec3 crease{0.5f, 0.06f, 1.1f}, open{-2, 0.06f, 2.5f}, band{0.55f, 0.06f, 1.3f};
  ASSERT_TRUE(inside(crease) && inside(band) && inside(open, 3));
  occlusion(false);
  frame("occlusion_off");
  const int crease_off = mean_at(crease), open_off = mean_at(open);
  const Setting settings[] = {{"occlusion_full_raw", false, 0, 1},  {"occlusion_full_blur", false, 2, 0.5f},
                              {"occlusion_half_raw", true, 0, 1},   {"occlusion_half_blur", true, 2, 0.5f},
                              {"occlusion_half_cheap", true, 2, 0}, {"occlusion_half_wide", true, 4, 1}};
  double raw[2] = {0, 0};
  for (const Setting& c : settings) {
    SCOPED_TRACE(c.name);
    occlusion(true, c.half, c.passes, c.target);
    frame(c.name);
    EXPECT_LT(mean_at(crease), crease_off - 25) << crease_off << " " << mean_at(crease);
    EXPECT_NEAR(mean_at(open), open_off, 4);
    const double rough = roughness(band);
    if (c.passes == 0)
      raw[c.half ? 1 : 0] = rough;
    else  // against the same size without blur: the pattern is smoothed away
      EXPECT_LT(rough, raw[c.half ? 1 : 0] / 4) << raw[c.half ? 1 : 0] << " " << rough;
  }
  EXPECT_GT(raw[0], 0);
}

TEST_F(OcclusionGpu, NeitherBlurNorHalfSizeCarriesTheCreaseOntoANearerSurface) {
  // A wall standing on a floor makes a long crease across the view; a darker panel floats in
  // front of its left half, further than the occlusion radius from both, so its right edge
  // crosses the crease on screen.
  put(rs_->mesh_create(test::box_mesh({20, 0.1f, 20})), matte_, {0, -0.05f, 0});
  put(rs_->mesh_create(test::box_mesh({20, 6, 1})), matte_, {0, 3, -0.5f});
  put(rs_->mesh_create(test::box_mesh({6, 1.5f, 0.05f})), rs_->material_create(rs_->shader_create(kDarker)),
      {-3, 1.85f, 3});
  cam_ = look({0, 3, 6}, {0, 0.4f, 0});
  occlusion(false);
  frame("occlusion_edge_off");
  const std::vector<std::uint8_t> off = pixels_;
  const int panel = at(screen({-1, 1.85f, 3})).r;
  const Float2 edge = screen({0, 1.5f, 3.03f});
  // Where the crease meets the panel's edge on screen.
  const Float2 meet = screen({0.15f, 0.02f, 0.02f});
  ASSERT_TRUE(inside({0, 1.5f, 3.03f}) && inside({0.15f, 0.02f, 0.02f}));
  ASSERT_LT(panel, at(screen({4, 0.02f, 3})).r - 40) << "the panel is not in view";
  ASSERT_NEAR(at(edge.x - 3, meet.y).r, panel, 1);
  ASSERT_GT(at(edge.x + 3, meet.y).r, panel + 40);
  const Setting settings[] = {{"occlusion_edge_full_blur", false, 2, 0.5f},
                              {"occlusion_edge_half_raw", true, 0, 1},
                              {"occlusion_edge_half_blur", true, 2, 0.5f},
                              {"occlusion_edge_half_wide", true, 4, 1}};
  for (const Setting& c : settings) {
    SCOPED_TRACE(c.name);
    occlusion(true, c.half, c.passes, c.target);
    frame(c.name);
    auto darker = [&](int x, int y) { return off[(y * kW + x) * 4] - at(x, y).r; };
    // The crease right of the edge is dark: there is darkness to carry.
    int beside = 0;
    for (int y = static_cast<int>(meet.y) - 4; y <= static_cast<int>(meet.y) + 4; ++y)
      for (int x = static_cast<int>(edge.x) + 1; x <= static_cast<int>(edge.x) + 3; ++x)
        beside = std::max(beside, darker(x, y));
    EXPECT_GT(beside, 25);
    // The panel's pixels up to 8 to the left of its edge keep their shade along the crease.
    int worst = 0;
    for (int y = static_cast<int>(meet.y) - 10; y <= static_cast<int>(meet.y) + 10; ++y)
      for (int x = static_cast<int>(edge.x) - 8; x < static_cast<int>(edge.x); ++x)
        if (std::abs(off[(y * kW + x) * 4] - panel) <= 1) worst = std::max(worst, darker(x, y));
    EXPECT_LE(worst, 3);
  }
}

}  // namespace
}  // namespace kiv
