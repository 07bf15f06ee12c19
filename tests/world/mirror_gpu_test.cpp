// Indoor reflections drawn offscreen: a room with a differently coloured wall on each side is
// captured into a panorama plate, and mirror panels show the wall each one faces by reflection,
// not the sky's colour.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "platform/gpu_fixture.h"
#include "platform/log.h"
#include "scene/part_looks.h"
#include "scene/part_rules.h"
#include "world/mirror.h"

namespace kiv {
namespace {

constexpr const char* kFlat = R"(shader_type spatial;
render_mode unshaded;
uniform vec3 c : source_color = vec3(1.0);
void fragment() { ALBEDO = c; }
)";

constexpr const char* kLight = R"(shader_type spatial;
render_mode unshaded;
uniform vec3 c = vec3(1.0);
void fragment() { ALBEDO = c; }
)";

class MirrorGpu : public test::Gpu {
 protected:
  void SetUp() override {
    test::Gpu::SetUp();
    log::set_quiet(true);
    PartLooks::forget(rs_.get());
    rs_->world_set_environment(rs_->main_world(), plain_environment({0.1f, 0.1f, 0.1f}));
    flat_ = rs_->shader_create(kFlat);
    box_ = rs_->mesh_create(test::box_mesh());
  }
  void TearDown() override {
    mirror.reset();
    PartLooks::forget(rs_.get());
    log::set_quiet(false);
  }
  InstanceId put(Vec3 at, Vec3 size, MaterialId m, std::uint32_t layers, float yaw = 0) {
    InstanceId i = rs_->instance_create(rs_->main_world());
    rs_->instance_set_mesh(i, box_);
    rs_->instance_set_material(i, m);
    Transform3D t;
    const float c = std::cos(yaw), s = std::sin(yaw);
    t.basis.rows[0] = {c * size.x, 0, s * size.z};
    t.basis.rows[1] = {0, size.y, 0};
    t.basis.rows[2] = {-s * size.x, 0, c * size.z};
    t.origin = at;
    rs_->instance_set_transform(i, t);
    rs_->instance_set_layers(i, layers);
    return i;
  }
  MaterialId flat(Vec3 colour) {
    MaterialId m = rs_->material_create(flat_);
    rs_->material_set_param(m, "c", colour);
    return m;
  }
  // Linear light as written, above 1 if asked (no colour hint).
  MaterialId light(Vec3 colour) {
    if (light_ == ShaderId{}) light_ = rs_->shader_create(kLight);
    MaterialId m = rs_->material_create(light_);
    rs_->material_set_param(m, "c", colour);
    return m;
  }
  // Walls of 10 × 6 × 10 round the origin: red at +x, green at −x, blue at +z, yellow at −z.
  void room() {
    const std::uint32_t layers = 1u | Mirror::ROOM;
    put({5.5f, 0, 0}, {1, 8, 12}, flat({1, 0, 0}), layers);
    put({-5.5f, 0, 0}, {1, 8, 12}, flat({0, 1, 0}), layers);
    put({0, 0, 5.5f}, {12, 8, 1}, flat({0, 0, 1}), layers);
    put({0, 0, -5.5f}, {12, 8, 1}, flat({1, 1, 0}), layers);
    put({0, 3.5f, 0}, {12, 1, 12}, flat({0.5f, 0.5f, 0.5f}), layers);
    put({0, -3.5f, 0}, {12, 1, 12}, flat({0.5f, 0.5f, 0.5f}), layers);
    // Two mirror panels ahead of the camera: one facing it (it shows what is behind the camera,
    // the blue wall) and one turned 45° (it shows the red wall). Neither is in the captured layer.
    StockRecipe shiny;
    shiny.metallic = 1;
    shiny.roughness = 0;
    MaterialId glass = PartLooks::of(rs_.get()).stock(shiny, "");
    put({-1.2f, 0, -2}, {1.6f, 1.6f, 0.1f}, glass, 1);
    put({1.2f, 0, -2}, {1.6f, 1.6f, 0.1f}, glass, 1, 0.7853982f);
    look({0, 0, 3}, {0, 0, -2});
  }
  void make_mirror() {
    mirror = std::make_unique<Mirror>(nullptr, rs_.get());
    mirror->ray = [](Vec3 a, Vec3 b) {
      // The inside faces of the walls at ±5 and ±3.
      const Vec3 d = b - a;
      float t = 1e30f;
      for (int k = 0; k < 3; ++k) {
        const float p = k == 0 ? a.x : k == 1 ? a.y : a.z, v = k == 0 ? d.x : k == 1 ? d.y : d.z;
        const float wall = k == 1 ? 3 : 5;
        if (v > 0) t = std::min(t, (wall - p) / v);
        if (v < 0) t = std::min(t, (-wall - p) / v);
      }
      return t <= 1 ? t * d.length() : -1.0f;
    };
    mirror->open = [](Vec3) { return 0.1f; };
    mirror->measure = [](Vec3) { return std::array<float, 3>{}; };
  }
  // Frames of the camera standing still, each drawn.
  void run(int frames) {
    for (int i = 0; i < frames; ++i) {
      mirror->step({0, 0, 3}, 1.0 / 60);
      rs_->draw();
    }
  }

  ShaderId flat_{};
  ShaderId light_{};
  MeshId box_{};
  std::unique_ptr<Mirror> mirror;
};

TEST_F(MirrorGpu, MirrorPanelsReflectTheWallTheyFace) {
  room();
  frame("mirror_off");
  const Float2 left = *rs_->viewport_camera(rs_->main_viewport())->project({-1.2f, 0, -1.9f}, {kW, kH});
  const Float2 right = *rs_->viewport_camera(rs_->main_viewport())->project({1.2f, 0, -1.9f}, {kW, kH});
  // Without reflections a bare metal panel under no light shows nearly nothing.
  const test::Rgb dark = at(left);
  EXPECT_LT(dark.r + dark.g + dark.b, 60);

  make_mirror();
  run(1 + 2 * Mirror::STEPS + 35);  // the warm-up, the room's capture, its fade
  ASSERT_TRUE(mirror->at);
  ASSERT_EQ(mirror->full, 1);
  frame("mirror_on");
  const test::Rgb l = at(left), r = at(right);
  EXPECT_GT(l.b, 150) << l.r << " " << l.g << " " << l.b;
  EXPECT_LT(l.r, 60);
  EXPECT_GT(r.r, 150) << r.r << " " << r.g << " " << r.b;
  EXPECT_LT(r.b, 60);

  // The plate holds the four walls in its quarters: −z yellow, −x green, +z blue, +x red.
  int w = 0, h = 0;
  rs_->viewport_set_active(mirror->plates[mirror->now], true);
  rs_->draw();
  std::vector<std::uint8_t> plate = rs_->viewport_read(mirror->plates[mirror->now], w, h);
  ASSERT_EQ(w, 4 * Mirror::SIDE);
  ASSERT_EQ(h, Mirror::SIDE);
  {
    Image img{w, h, 4, plate};
    auto png = ImageCodec::encode_png(img);
    std::ofstream(test::shots_folder() / "mirror_plate.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  const test::Rgb want[4] = {{255, 255, 0}, {0, 255, 0}, {0, 0, 255}, {255, 0, 0}};
  for (int q = 0; q < 4; ++q) {
    const std::uint8_t* p =
        plate.data() + (std::size_t(h / 2) * w + std::size_t(q * Mirror::SIDE + Mirror::SIDE / 2)) * 4;
    expect_near({p[0], p[1], p[2]}, want[q], 30, "quarter " + std::to_string(q));
  }
}

// The room capture holds linear HDR light: a lamp brighter than white stays above 1 in the plate,
// and the main environment's exposure, tone curve, glow and grading table leave the plate alone
// while they still finish the main view. Reflections are then graded once, by the main view.
TEST_F(MirrorGpu, ThePlateKeepsLinearLightWhileTheMainViewIsFinished) {
  // Exposure, a Reinhard curve and an inverting grading table: each changes any colour it meets.
  Environment env = plain_environment({0, 0, 0});
  env.tonemap = ToneMap::reinhard;
  env.exposure = 0.5f;
  env.white = 2;
  env.colour_correction = rs_->texture_create(test::inverting_table());
  ASSERT_NE(env.colour_correction, TextureId::none);
  rs_->world_set_environment(rs_->main_world(), env);

  // A room 10 × 6 × 10: a lamp three times brighter than white at −z, dim green at −x, blue at +z,
  // dim red at +x.
  const std::uint32_t layers = 1u | Mirror::ROOM;
  const Vec3 lamp{3, 1.5f, 0.5f};
  put({0, 0, -5.5f}, {12, 8, 1}, light(lamp), layers);
  put({-5.5f, 0, 0}, {1, 8, 12}, light({0, 0.4f, 0}), layers);
  put({0, 0, 5.5f}, {12, 8, 1}, light({0, 0, 1}), layers);
  put({5.5f, 0, 0}, {1, 8, 12}, light({0.4f, 0, 0}), layers);
  put({0, 3.5f, 0}, {12, 1, 12}, light({0.2f, 0.2f, 0.2f}), layers);
  put({0, -3.5f, 0}, {12, 1, 12}, light({0.2f, 0.2f, 0.2f}), layers);
  // A mirror panel left of the view's middle, facing the camera: it shows the blue wall behind it.
  StockRecipe shiny;
  shiny.metallic = 1;
  shiny.roughness = 0;
  put({-1.2f, 0, -2}, {1.6f, 1.6f, 0.1f}, PartLooks::of(rs_.get()).stock(shiny, ""), 1);
  look({0, 0, 3}, {0, 0, -2});

  make_mirror();
  run(1 + 2 * Mirror::STEPS + 35);  // the warm-up, the room's capture, its fade
  ASSERT_TRUE(mirror->at);
  ASSERT_EQ(mirror->full, 1);
  rs_->viewport_set_active(mirror->plates[mirror->now], true);
  frame("plate_main");

  int w = 0, h = 0;
  const std::vector<float> plate = rs_->viewport_read_linear(mirror->plates[mirror->now], w, h);
  ASSERT_EQ(w, 4 * Mirror::SIDE);
  ASSERT_EQ(h, Mirror::SIDE);
  {
    // The plate clamped to 0 … 1, to look at.
    std::vector<std::uint8_t> bytes = rs_->viewport_read(mirror->plates[mirror->now], w, h);
    Image img{w, h, 4, bytes};
    auto png = ImageCodec::encode_png(img);
    std::ofstream(test::shots_folder() / "plate_hdr.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  // Each quarter's middle holds its wall's light as written: −z, −x, +z, +x.
  const Vec3 want[4] = {lamp, {0, 0.4f, 0}, {0, 0, 1}, {0.4f, 0, 0}};
  auto expect_walls = [&](const std::vector<float>& px, const std::string& when) {
    for (int q = 0; q < 4; ++q) {
      const float* p = px.data() + (std::size_t(h / 2) * w + std::size_t(q * Mirror::SIDE + Mirror::SIDE / 2)) * 4;
      const std::string where = when + ", quarter " + std::to_string(q);
      EXPECT_NEAR(p[0], want[q].x, 0.02f + 0.01f * want[q].x) << where;
      EXPECT_NEAR(p[1], want[q].y, 0.02f + 0.01f * want[q].y) << where;
      EXPECT_NEAR(p[2], want[q].z, 0.02f + 0.01f * want[q].z) << where;
    }
  };
  expect_walls(plate, "graded");

  // The main view still gets exposure, the curve and the table: the lamp straight ahead.
  auto finished = [&](float x) {
    x *= env.exposure;
    x = std::clamp(x * (1 + x / (env.white * env.white)) / (1 + x), 0.0f, 1.0f);
    return static_cast<int>(std::lround((1 - test::srgb_encode(x)) * 255));
  };
  expect_near(at(kW / 2, kH / 2), {finished(lamp.x), finished(lamp.y), finished(lamp.z)}, 4, "the lamp");

  // The panel's reflection of the blue wall is graded once: inverted, it is yellowish. Graded in
  // the plate as well it would come back blue.
  const Float2 panel = *rs_->viewport_camera(rs_->main_viewport())->project({-1.2f, 0, -1.9f}, {kW, kH});
  const test::Rgb r = at(panel);
  EXPECT_GT(r.r, r.b + 100) << r.r << " " << r.g << " " << r.b;
  EXPECT_GT(r.g, r.b + 100) << r.r << " " << r.g << " " << r.b;

  // Glow from the lamp spreads in the main view and stays out of the plate.
  const test::Rgb before = at(kW / 2, kH / 2);
  env.glow = true;
  env.glow_levels = {1, 1, 1, 1, 0, 0, 0};
  env.glow_intensity = 1;
  env.glow_hdr_threshold = 1;
  env.glow_blend = GlowBlend::additive;
  rs_->world_set_environment(rs_->main_world(), env);
  frame("plate_main_glow");
  const test::Rgb glowing = at(kW / 2, kH / 2);
  EXPECT_GT(std::abs(glowing.r - before.r) + std::abs(glowing.g - before.g) + std::abs(glowing.b - before.b), 10);
  expect_walls(rs_->viewport_read_linear(mirror->plates[mirror->now], w, h), "glowing");
}

}  // namespace
}  // namespace kiv
