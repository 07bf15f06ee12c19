// Indoor reflections drawn offscreen: a room with a differently coloured wall on each side is
// captured into a panorama plate, and two mirror panels show the wall each one faces by
// reflection, not the sky's colour.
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

}  // namespace
}  // namespace kiv
