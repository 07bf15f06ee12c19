// Leaf edges through the GL backend: the soft-leaf variant of a leaf finish builds and draws; on
// a multisampled view its rim is shared out among the samples (alpha to coverage), so pixels
// partly covered by the leaf appear along it, while without multisampling the same variant cuts
// hard; in a see-through offscreen view (as viewport frames draw) the rim's samples stay opaque,
// so its alpha is the share of samples covered. The picture is a white disc on a clear ground,
// magnified, so the leaf is a disc.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gpu_fixture.h"
#include "platform/log.h"
#include "scene/part_looks.h"
#include "support/plain_pictures.h"

namespace kiv {
namespace {

class LeavesGpu : public test::Gpu {
 protected:
  void SetUp() override {
    test::Gpu::SetUp();
    log::set_quiet(true);
    plain_ = std::make_unique<test::PlainPictures>();
    Environment env = plain_environment({0, 0, 0});
    env.ambient_energy = 1.0f;
    rs_->world_set_environment(rs_->main_world(), env);
    look({0, 0, 6}, {0, 0, 0});
  }
  void TearDown() override {
    PartLooks::of(rs_.get()).set_soft_leaves(false);
    PartLooks::forget(rs_.get());
    plain_.reset();
  }
  // A 32 × 32 white picture, opaque inside a disc of radius 12 texels and clear outside.
  TextureId disc() {
    TextureData d;
    d.width = d.height = 32;
    d.filter = true;
    d.repeat = false;
    std::vector<std::uint8_t> px(32 * 32 * 4, 255);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const float dx = float(x) - 15.5f, dy = float(y) - 15.5f;
        px[std::size_t(y * 32 + x) * 4 + 3] = dx * dx + dy * dy < 144 ? 255 : 0;
      }
    d.levels.push_back(std::move(px));
    return rs_->texture_create(std::move(d));
  }
  void set_msaa(Msaa m) {
    ViewQuality q = rs_->viewport_quality(rs_->main_viewport());
    q.msaa = m;
    rs_->viewport_set_quality(rs_->main_viewport(), q);
  }
  // Pixels whose green lies between 15 % and 85 % of the way from the ground to the leaf's
  // centre: partly covered by the leaf.
  int partial() const {
    const int full = at(kW / 2, kH / 2).g, ground = at(2, 2).g;
    int n = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float f = float(at(x, y).g - ground) / float(std::max(full - ground, 1));
        n += f > 0.15f && f < 0.85f;
      }
    return n;
  }
  // A leaf-material quad 4 wide in `world`, facing +z at the origin.
  void leaf_quad(WorldId world, MaterialId leaf) {
    InstanceId quad = rs_->instance_create(world);
    rs_->instance_set_mesh(quad, rs_->mesh_create(test::box_mesh({4, 4, 0.01f})));
    rs_->instance_set_material(quad, leaf);
  }
  MaterialId soft_leaf() {
    PartLooks& looks = PartLooks::of(rs_.get());
    looks.set_soft_leaves(true);
    const MaterialId leaf = looks.finish_of("8:2");
    EXPECT_TRUE(looks.is_foliage(leaf));
    EXPECT_EQ(rs_->shader_error(rs_->material_shader(leaf)), "") << "the soft variant builds";
    rs_->material_set_param(leaf, "pic", disc());
    return leaf;
  }
  std::unique_ptr<test::PlainPictures> plain_;
};

TEST_F(LeavesGpu, SoftLeavesShareTheirRimAmongTheSamplesOfAMultisampledView) {
  leaf_quad(rs_->main_world(), soft_leaf());

  set_msaa(Msaa::x4);
  frame("leaves_soft_msaa4");
  const test::Rgb centre = at(kW / 2, kH / 2), ground = at(2, 2);
  EXPECT_GT(centre.g, 120) << "the leaf is drawn";
  EXPECT_LT(ground.g, 20);
  // Inside the quad but outside the disc: cut away.
  EXPECT_LT(at(kW / 2 + 80, kH / 2 + 80).g, 20);
  const int soft_rim = partial();
  EXPECT_GT(soft_rim, 40) << "the rim is antialiased";

  // Without multisampling the same variant cuts where the coverage is half: no partial pixels.
  set_msaa(Msaa::off);
  frame("leaves_soft_plain");
  EXPECT_GT(at(kW / 2, kH / 2).g, 120);
  EXPECT_LT(partial(), soft_rim / 8);
}

TEST_F(LeavesGpu, InASeeThroughViewTheRimsAlphaIsTheShareOfSamplesCovered) {
  WorldId world = rs_->world_create();
  Environment env = plain_environment({0, 0, 0});
  env.ambient_energy = 1.0f;
  rs_->world_set_environment(world, env);
  leaf_quad(world, soft_leaf());
  ViewportId view = rs_->viewport_create(kW, kH, world);
  rs_->viewport_set_transparent(view, true);
  ViewQuality q;
  q.msaa = Msaa::x2;
  rs_->viewport_set_quality(view, q);
  rs_->viewport_set_camera(view, look({0, 0, 6}, {0, 0, 0}));
  frame("leaves_soft_view_main");
  int w = 0, h = 0;
  std::vector<std::uint8_t> px = gl_->read_view(view, w, h);
  ASSERT_EQ(w, kW);
  ASSERT_EQ(h, kH);
  auto png = ImageCodec::encode_png(Image{w, h, 4, px});
  std::ofstream(test::shots_folder() / "leaves_soft_view.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  auto alpha = [&](int x, int y) {
    return int(px[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4 + 3]);
  };
  EXPECT_EQ(alpha(kW / 2, kH / 2), 255);
  EXPECT_EQ(alpha(2, 2), 0);
  // The rim's alpha is the share of its samples covered, in steps of a quarter (or a half; the
  // driver may give more samples than asked): the covered samples are opaque. Samples that kept
  // the coverage as their alpha would leave its square (a sixteenth, nine sixteenths).
  int shared = 0, other = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int a = alpha(x, y);
      if (a == 0 || a == 255) continue;
      const float quarters = float(a) / 63.75f;
      (std::fabs(quarters - std::round(quarters)) < 0.07f ? shared : other) += 1;
    }
  EXPECT_GT(shared, 40);
  EXPECT_LT(other, shared / 8);
}

}  // namespace
}  // namespace kiv
