// Large lit faces through the GL backend: a SurfaceLight on a face wider than the budget's limit
// becomes a row of the plate table, and the plastic, library and picture part materials light the
// floor under it from that table alone (the plate's own spot lights only the stock-material layer).
#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/gpu_fixture.h"
#include "platform/log.h"
#include "platform/node.h"
#include "platform/scene_tree.h"
#include "scene/lamps.h"
#include "scene/part_looks.h"
#include "support/plain_pictures.h"

namespace kiv {
namespace {

using json = nlohmann::json;

class PlatesGpu : public test::Gpu {
 protected:
  void SetUp() override {
    test::Gpu::SetUp();
    log::set_quiet(true);
    plain_ = std::make_unique<test::PlainPictures>();
    Environment env = plain_environment({0.02f, 0.02f, 0.03f});
    env.ambient_energy = 0.05f;
    rs_->world_set_environment(rs_->main_world(), env);
    cam_ = look({0, 6, 12}, {0, 0.5f, 0});
  }
  void TearDown() override {
    PartLooks::forget(rs_.get());
    plain_.reset();
  }
  InstanceId floor(MaterialId m) {
    EXPECT_EQ(rs_->shader_error(rs_->material_shader(m)), "");
    InstanceId i = rs_->instance_create(rs_->main_world());
    rs_->instance_set_mesh(i, rs_->mesh_create(test::box_mesh({30, 0.2f, 30})));
    rs_->instance_set_material(i, m);
    Transform3D t;
    t.origin = {0, -0.1f, 0};
    rs_->instance_set_transform(i, t);
    return i;
  }
  test::Rgb px(Vec3 p) {
    auto q = cam_.project(p, {float(kW), float(kH)});
    EXPECT_TRUE(q);
    return q ? at(*q) : test::Rgb{0, 0, 0};
  }
  std::unique_ptr<test::PlainPictures> plain_;
  Camera cam_;
};

TEST_F(PlatesGpu, PartMaterialsAreLitByAFacePlate) {
  struct Case {
    const char* name;
    const char* finish;  // nullptr: the plastic part material; "Concrete": the library one
  };
  // Picture finishes: a textured mesh (skin), a clear picture, a leaf, an overlay, a glued
  // texture and a picture pinned to face 0 (the floor's top shows the part's own colour).
  const Case cases[] = {{"plates_plastic", nullptr}, {"plates_library", "Concrete"}, {"plates_skin", "7:0"},
                        {"plates_clear", "7:32"},    {"plates_leaf", "8:2"},         {"plates_overlay", "7:8"},
                        {"plates_glued", "7:24"},    {"plates_pinned", "7:64"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartLooks& looks = PartLooks::of(rs_.get());
    const MaterialId m = !c.finish ? looks.part()
                         : std::string_view(c.finish) == "Concrete" ? looks.surface("Concrete")
                                                                    : looks.finish_of(c.finish);
    const InstanceId ground = floor(m);
    SceneTree st;
    auto* lamps = st.root()->add<Lamps>(rs_.get());
    // A part 8 wide and 14 deep whose bottom face (14 > 12) is lit: a face plate over x −10..−2.
    auto* part = st.root()->add<Node3D>("Part");
    part->set_position({-6, 4, 0});
    auto* light = part->add<LampLight>(true);
    lamps->add(*light);
    LightSetup s = Lamps::light_setup(
        "SurfaceLight",
        json{{"Face", json::array({"en", "NormalId", "Bottom"})}, {"Range", 12}, {"Brightness", 3}, {"Angle", 90}},
        {8, 1, 14});
    ASSERT_TRUE(s.plate);
    lamps->shine(*light, s);
    lamps->pass(cam_.transform.origin, 1.0 / 60);
    ASSERT_EQ(lamps->rows(), 1);
    frame(c.name);
    const test::Rgb under = px({-5, 0, 0});
    const test::Rgb beside = px({4, 0, 0});
    EXPECT_GT(under.r, 120) << "the floor under the plate is lit";
    EXPECT_GT(under.r, beside.r + 60) << "outside the plate's angle the floor stays dark";
    // Switched off, the row goes and so does the light.
    light->on = false;
    lamps->pass(cam_.transform.origin, 1.0);
    ASSERT_EQ(lamps->rows(), 0);
    frame(std::string(c.name) + "_off");
    EXPECT_LT(px({-5, 0, 0}).r, beside.r + 10);
    rs_->instance_set_visible(ground, false);
  }
}

}  // namespace
}  // namespace kiv
