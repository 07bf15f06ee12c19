// How the world looks, drawn offscreen: glass rows are see-through and neon rows glow, the hour
// darkens the view, the grading table recolours it, and the quality level sets how far the sun's
// shadows reach.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "assets.h"
#include "bytes.h"
#include "core/settings.h"
#include "platform/gpu_fixture.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "scene/bodies.h"
#include "scene/part_looks.h"
#include "world/env.h"
#include "world/hlod.h"
#include "world/shader_warm.h"
#include "world/world.h"

namespace kiv {
namespace {

using nlohmann::json;

// A hand-made map: blocks of a material, a colour and a transparency.
struct Map {
  std::vector<std::uint8_t> f, i;
  int count = 0;
  void block(float x, float y, float z, float sx, float sy, float sz, int mat, std::uint32_t colour, int alpha = 0) {
    for (float v : {x, y, z, 0.0f, 0.0f, 0.0f, 1.0f, sx, sy, sz, 0.0f, 0.0f, 0.0f}) Bytes::put_f32(f, v);
    for (int v : {0, 0, -1, int(colour), (mat << 8) | alpha, 15}) Bytes::put_i32(i, v);
    ++count;
  }
  json head() const {
    return {{"count", count},
            {"dir", {{"F", {{"off", 0}, {"len", f.size() / 4}}}, {"I", {{"off", f.size()}, {"len", i.size() / 4}}}}},
            {"mats", {"Plastic", "Glass", "Neon"}},
            {"spawns", json::array()},
            {"names", json::array()}};
  }
  std::string bin() const {
    std::string out(f.begin(), f.end());
    out.append(i.begin(), i.end());
    return out;
  }
};
enum { kPlastic = 0, kGlass = 1, kNeon = 2 };

class LooksGpu : public test::Gpu {
 protected:
  void SetUp() override {
    test::Gpu::SetUp();
    log::set_quiet(true);
    tree = std::make_unique<SceneTree>();
    Assets::tree = tree.get();
    Assets::render = rs_.get();
    Assets::leave();
    Assets::hurry = true;
    Bodies::answers = false;
    PartLooks::forget(rs_.get());
  }
  void TearDown() override {
    Settings::reset();
    world.reset();
    PartLooks::forget(rs_.get());
    Tasks::cancel_all();
    Loop::run_pending();
    tree.reset();
    Assets::tree = nullptr;
    Assets::render = nullptr;
    Loop::clear();
    log::set_quiet(false);
  }
  void build(const Map& m) {
    world = std::make_unique<World>();
    bool built = false;
    spawn([](World* w, json h, std::string b, bool* d) -> Task<void> {
      co_await w->build(std::move(h), std::move(b));
      *d = true;
    }(world.get(), m.head(), m.bin(), &built));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(built && world->items.empty()) && std::chrono::steady_clock::now() < end) {
      Loop::wait(std::chrono::milliseconds(1));
      tree->frame(0.016);
    }
    ASSERT_TRUE(built);
    ASSERT_TRUE(world->items.empty());
  }
  // Lets a grading build on the worker finish and be installed.
  void settle() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (world->env->grading && std::chrono::steady_clock::now() < end) {
      Loop::wait(std::chrono::milliseconds(1));
      tree->frame(0.016);
    }
  }
  double mean() const {
    double sum = 0;
    for (std::size_t k = 0; k < pixels_.size(); k += 4) sum += pixels_[k] + pixels_[k + 1] + pixels_[k + 2];
    return sum / double(pixels_.size() / 4 * 3);
  }
  Float2 px(Vec3 p, const Camera& c) const { return *c.project(p, {float(kW), float(kH)}); }

  std::unique_ptr<SceneTree> tree;
  std::unique_ptr<World> world;
};

// A red wall with, in front of it, a pale glass pane on the left, a green neon block in the middle
// and a plastic block of the same green on the right.
Map row_of_looks() {
  Map m;
  m.block(0, 3, -4, 24, 8, 1, kPlastic, 0xC02020);
  m.block(-5, 3, 0, 3, 3, 1, kGlass, 0xE0F0FF, 128);
  m.block(0, 3, 0, 3, 3, 1, kNeon, 0x20FF40);
  m.block(5, 3, 0, 3, 3, 1, kPlastic, 0x20FF40);
  return m;
}

TEST_F(LooksGpu, GlassShowsWhatLiesBehindAndNeonGlows) {
  build(row_of_looks());
  const Camera cam = look({0, 3, 12}, {0, 3, 0});
  frame("looks_glass_neon");
  const Float2 glass = px({-5, 3, 0.6f}, cam), neon = px({0, 3, 0.6f}, cam), plain = px({5, 3, 0.6f}, cam);
  const Float2 wall = px({-9, 3, -3.4f}, cam);
  // Through the glass the red wall shows: red leads, as on the bare wall.
  const test::Rgb g = at(glass), w = at(wall);
  EXPECT_GT(g.r, g.g + 20) << "glass " << g.r << "," << g.g << "," << g.b;
  EXPECT_GT(w.r, w.g + 40);
  // Neon is brighter than plastic of the same colour and at the top of its green.
  const test::Rgb n = at(neon), p = at(plain);
  EXPECT_GE(n.g, 235);
  EXPECT_GT(n.g, p.g + 20) << "neon " << n.g << " plastic " << p.g;
}

TEST_F(LooksGpu, EveningIsDarkerThanNoon) {
  build(row_of_looks());
  look({0, 6, 14}, {0, 3, 0});
  world->lighting({{"ClockTime", 12}}, json::object());
  frame("looks_noon");
  const double noon = mean();
  world->lighting({{"ClockTime", 18.1}}, json::object());
  frame("looks_evening");
  EXPECT_LT(mean(), noon * 0.8) << mean() << " at 18.1 against " << noon << " at noon";
}

TEST_F(LooksGpu, TheGradingTableRecoloursTheView) {
  build(row_of_looks());
  const Camera cam = look({0, 3, 12}, {0, 3, 0});
  ASSERT_NE(rs_->world_environment(rs_->main_world())->colour_correction, TextureId::none);
  frame("looks_graded_plain");
  const test::Rgb before = at(px({5, 3, 0.6f}, cam));
  world->lighting({}, {{"ColorCorrectionEffect", {{{"Saturation", -1}}}}});
  settle();
  EXPECT_EQ(world->env->grades_built, 2);
  frame("looks_graded_grey");
  const test::Rgb after = at(px({5, 3, 0.6f}, cam));
  EXPECT_GT(before.g, before.r + 60);
  EXPECT_NEAR(after.r, after.g, 6);
  EXPECT_NEAR(after.g, after.b, 6);
}

TEST_F(LooksGpu, LowestLevelDrawsSunShadowsToNinetyUnits) {
  // Two tall slabs throw their shadows onto a wide floor, one near the camera and one far away.
  Map m;
  m.block(0, -0.5f, -150, 400, 1, 400, kPlastic, 0xD0D0D0);
  m.block(-6, 6, -20, 2, 12, 8, kPlastic, 0x808080);
  m.block(-6, 6, -130, 2, 12, 8, kPlastic, 0x808080);
  build(m);
  // The sun stands high in the south-west of the slabs, so each shadow falls toward +x.
  world->lighting({{"ClockTime", 15}}, json::object());
  Camera cam = look({6, 30, 10}, {6, 0, -60});
  cam.far = 600;
  rs_->viewport_set_camera(rs_->main_viewport(), cam);
  Settings::probe.render = [this] { return rs_.get(); };
  Settings::probe.world = [this] { return world.get(); };
  auto shadowed = [&](float z) {
    const Float2 in = px({-1, 0, z + 2}, cam), out = px({14, 0, z + 2}, cam);
    const test::Rgb a = at(in), b = at(out);
    return a.r + a.g + a.b + 30 < b.r + b.g + b.b;
  };
  Settings::level = 9;
  Settings::draw();
  EXPECT_FLOAT_EQ(rs_->light(world->env->sun)->shadow_max_distance, 350);
  frame("looks_shadows_level10");
  EXPECT_TRUE(shadowed(-20));
  EXPECT_TRUE(shadowed(-130));
  Settings::level = 0;
  Settings::draw();
  EXPECT_FLOAT_EQ(rs_->light(world->env->sun)->shadow_max_distance, 90);
  EXPECT_EQ(rs_->shadow_quality().directional_atlas, 1024);
  frame("looks_shadows_level1");
  EXPECT_TRUE(shadowed(-20));
  EXPECT_FALSE(shadowed(-130));
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST_F(LooksGpu, TheWarmUpDrawsTheCommonMaterialsForFourFramesAndLeavesNothing) {
  look({0, 3, 12}, {0, 3, 0});
  // The far field's four materials, made but not drawn yet: their programs do not exist.
  World world;
  world.render = rs_.get();
  auto far = std::make_unique<Hlod>();
  far->world = &world;
  far->ensure_mats();
  rs_->draw();
  const int before = rs_->stats().instances;
  for (MaterialId mat : far->mats) {
    ASSERT_NE(mat, MaterialId::none);
    EXPECT_FALSE(gl_->has_program(rs_->material_shader(mat)));
  }
  Node* h = tree->root()->add_child(std::make_unique<Node>("Holder"));
  auto* warm = static_cast<ShaderWarm*>(h->add_child(std::make_unique<ShaderWarm>(rs_.get())));
  EXPECT_EQ(warm->materials.size(), 17u);
  for (MaterialId mat : far->mats) warm->add_cell(mat);
  rs_->draw();
  // A box and a batch for each common material, one triangle for each far-cell material, and
  // after the first frame every far-cell program is built.
  EXPECT_EQ(rs_->stats().instances, before + 34 + 4);
  for (MaterialId mat : far->mats) EXPECT_TRUE(gl_->has_program(rs_->material_shader(mat)));
  for (int i = 0; i < ShaderWarm::FRAMES + 2; ++i) {
    tree->frame(0.016);
    Loop::run_pending();
  }
  EXPECT_EQ(h->child_count(), 0u);
  rs_->draw();
  EXPECT_EQ(rs_->stats().instances, before);
  // The far field keeps its materials: the warm-up only drew them.
  for (MaterialId mat : far->mats) EXPECT_NE(rs_->material_shader(mat), ShaderId::none);
  far.reset();
}

}  // namespace
}  // namespace kiv
