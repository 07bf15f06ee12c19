// A panorama viewport's four quarters each read their own screen copy: a see-through surface
// around the camera that shows SCREEN_TEXTURE at SCREEN_UV leaves every quarter as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/gpu_fixture.h"

namespace kiv {
namespace {

class PanoramaGpu : public test::Gpu {
 protected:
  static constexpr int kSide = 64;

  void SetUp() override {
    test::Gpu::SetUp();
    rs_->world_set_environment(rs_->main_world(), plain_environment({0, 0, 0}));
    flat_ = rs_->shader_create(
        "shader_type spatial;\nrender_mode unshaded;\nuniform vec3 c = vec3(1.0);\n"
        "void fragment() { ALBEDO = c; }\n");
    ASSERT_EQ(rs_->shader_error(flat_), "");
    // Four walls round the origin, each of its own colour, with a two-coloured floor and a
    // ceiling showing above and below them, so that a quarter reading a neighbour's picture
    // or another row shows.
    struct Wall {
      Vec3 at, size, colour;
    };
    const Wall walls[] = {{{0, 0, -5}, {10, 6, 0.2f}, {0.9f, 0.8f, 0.1f}},
                          {{-5, 0, 0}, {0.2f, 6, 10}, {0.1f, 0.8f, 0.2f}},
                          {{0, 0, 5}, {10, 6, 0.2f}, {0.1f, 0.2f, 0.9f}},
                          {{5, 0, 0}, {0.2f, 6, 10}, {0.9f, 0.1f, 0.1f}},
                          {{0, -3.2f, -3}, {12, 0.2f, 6}, {0.5f, 0.5f, 0.5f}},
                          {{0, -3.2f, 3}, {12, 0.2f, 6}, {0.2f, 0.6f, 0.7f}},
                          {{0, 3.2f, 0}, {12, 0.2f, 12}, {0.7f, 0.3f, 0.6f}}};
    for (const Wall& w : walls) {
      MaterialId m = rs_->material_create(flat_);
      rs_->material_set_param(m, "c", w.colour);
      InstanceId i = rs_->instance_create(rs_->main_world());
      rs_->instance_set_mesh(i, rs_->mesh_create(test::box_mesh(w.size)));
      rs_->instance_set_material(i, m);
      Transform3D t;
      t.origin = w.at;
      rs_->instance_set_transform(i, t);
    }
    round_ = rs_->viewport_create(4 * kSide, kSide, rs_->main_world());
    rs_->viewport_set_panorama(round_, true);
    Camera c;
    c.near = 0.05f;
    c.far = 60;
    rs_->viewport_set_camera(round_, c);
    rs_->viewport_texture(round_);
    // The main view looks at one wall, away from what the test puts round the panorama's eye.
    look({0, 0, -4}, {0, 0, -10});
  }

  std::vector<std::uint8_t> plate(const std::string& name) {
    rs_->draw();
    int w = 0, h = 0;
    std::vector<std::uint8_t> px = rs_->viewport_read(round_, w, h);
    EXPECT_EQ(w, 4 * kSide);
    EXPECT_EQ(h, kSide);
    Image img{w, h, 4, px};
    auto png = ImageCodec::encode_png(img);
    std::ofstream(test::shots_folder() / (name + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return px;
  }

  ShaderId flat_{};
  ViewportId round_{};
};

TEST_F(PanoramaGpu, EachQuarterReadsItsOwnScreenCopy) {
  const std::vector<std::uint8_t> bare = plate("panorama_bare");
  ASSERT_EQ(bare.size(), std::size_t(4 * kSide * kSide * 4));
  // A box round the camera that shows what lies behind it, through the screen copy.
  ShaderId see = rs_->shader_create(
      "shader_type spatial;\nrender_mode unshaded, cull_disabled;\n"
      "void fragment() { ALBEDO = texture(SCREEN_TEXTURE, SCREEN_UV).rgb; ALPHA = 1.0; }\n");
  ASSERT_EQ(rs_->shader_error(see), "");
  InstanceId pane = rs_->instance_create(rs_->main_world());
  rs_->instance_set_mesh(pane, rs_->mesh_create(test::box_mesh({2, 2, 2})));
  rs_->instance_set_material(pane, rs_->material_create(see));
  const std::uint64_t before = rs_->stats().counters.screen_copies;
  const std::vector<std::uint8_t> seen = plate("panorama_screen_copy");
  EXPECT_EQ(rs_->stats().counters.screen_copies - before, 4u) << "one copy per quarter";
  ASSERT_EQ(seen.size(), bare.size());
  // Every quarter, near both its side edges, its middle, top and bottom.
  int worst = 0, where = -1;
  for (int q = 0; q < 4; ++q) {
    for (int x : {3, kSide / 2, kSide - 4}) {
      for (int y : {3, kSide / 2, kSide - 4}) {
        const std::size_t k = (std::size_t(y) * 4 * kSide + std::size_t(q * kSide + x)) * 4;
        for (int ch = 0; ch < 3; ++ch) {
          const int d = std::abs(int(seen[k + ch]) - int(bare[k + ch]));
          if (d > worst) worst = d, where = q * kSide + x;
        }
      }
    }
  }
  EXPECT_LE(worst, 3) << "at column " << where;
}

}  // namespace
}  // namespace kiv
