// Parts of every primitive form and several materials drawn through the GL backend from a fixed
// camera: each shows its own colour where it stands, glass lets the floor through darkened, and
// neon glows brighter than the lit plastic.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "platform/gpu_fixture.h"
#include "platform/log.h"
#include "platform/node.h"
#include "scene/part_looks.h"
#include "scene/part_mesh.h"
#include "scene/parts.h"
#include "texture_asset.h"

namespace kiv {
namespace {

using nlohmann::json;

json en(const char* e, const char* item) { return json::array({"en", e, item}); }
json v3(float x, float y, float z) { return json::array({"v3", x, y, z}); }
json c3(float r, float g, float b) { return json::array({"c3", r, g, b}); }

class Host : public PartHost {
 public:
  struct Rec {
    std::string cls;
    json p;
  };
  std::optional<PartRecord> part_record(std::int64_t id) override {
    auto it = recs.find(id);
    if (it == recs.end()) return std::nullopt;
    PartRecord r;
    r.id = id;
    r.cls = it->second.cls;
    r.p = &it->second.p;
    r.self = &it->second;
    return r;
  }
  Node3D* ensure_pivot(std::int64_t id) override {
    auto& p = pivots[id];
    if (!p) p = holder.add<Node3D>("Pivot");
    return p;
  }
  std::map<std::int64_t, Rec> recs;
  std::map<std::int64_t, Node3D*> pivots;
  Node3D holder{"Holder"};
};

class PartsGpu : public test::Gpu {
 protected:
  void SetUp() override {
    test::Gpu::SetUp();
    saved_ = PartLooks::pictures;
    PartLooks::pictures = nullptr;  // library materials show their tint without pictures
  }
  void TearDown() override {
    parts_.reset();
    PartLooks::forget(rs_.get());
    PartLooks::pictures = saved_;
  }
  std::function<Task<std::shared_ptr<TextureAsset>>(std::string, double)> saved_;

  // Places a part at `at` and draws it.
  void put(std::int64_t id, const std::string& cls, json p, Vec3 at) {
    host_.recs[id] = {cls, std::move(p)};
    host_.ensure_pivot(id)->set_position(at);
    parts_->shape(*host_.part_record(id));
  }

  Host host_;
  std::unique_ptr<Parts> parts_;
};

TEST_F(PartsGpu, FormsAndMaterials) {
  log::set_quiet(true);
  PartLooks::forget(rs_.get());
  parts_ = std::make_unique<Parts>(host_, rs_.get(), nullptr);
  parts_->batches_on = false;

  Environment env = plain_environment({0.05f, 0.05f, 0.08f});
  env.ambient_energy = 0.35f;
  rs_->world_set_environment(rs_->main_world(), env);
  const Vec3 toward_sun = Vec3{-0.4f, 0.85f, 0.35f}.normalized();
  Light sun;
  sun.type = LightType::directional;
  sun.transform = Transform3D::looking_at({0, 0, 0}, -toward_sun, {0, 1, 0});
  sun.energy = 1.2f;
  sun.shadows = true;
  sun.shadow_max_distance = 40;
  rs_->light_create(rs_->main_world(), sun);

  put(1, "Part", {{"Size", v3(24, 1, 10)}, {"Color", c3(0.8f, 0.8f, 0.8f)}, {"Anchored", true}},
      {0, -0.5f, 0});
  put(2, "Part", {{"Shape", en("PartType", "Ball")}, {"Size", v3(2, 2, 2)}, {"Color", c3(0.9f, 0.1f, 0.1f)}},
      {-7.5f, 1, 0});
  put(3, "Part",
      {{"Shape", en("PartType", "Cylinder")},
       {"Size", v3(3, 2, 2)},
       {"Color", c3(0.95f, 0.85f, 0.1f)},
       {"Material", en("Material", "Concrete")}},
      {-4, 1, 0});
  // The wedge turned half round, so that its slope faces the camera.
  Transform3D half;
  half.basis.rows[0] = {-1, 0, 0};
  half.basis.rows[2] = {0, 0, -1};
  half.origin = {-0.5f, 1, 0};
  host_.ensure_pivot(4)->set_transform(half);
  put(4, "WedgePart", {{"Size", v3(2, 2, 2)}, {"Color", c3(0.1f, 0.3f, 0.95f)}, {"Reflectance", 0.2}},
      {-0.5f, 1, 0});
  put(5, "CornerWedgePart",
      {{"Size", v3(2, 2, 2)}, {"Color", c3(0.1f, 0.9f, 0.2f)}, {"Material", en("Material", "Neon")}},
      {3, 1, 0});
  put(6, "Part",
      {{"Size", v3(3, 2.4f, 0.4f)},
       {"Color", c3(0.3f, 0.8f, 1.0f)},
       {"Material", en("Material", "Glass")},
       {"Transparency", 0.5}},
      {7, 1.2f, 1.5f});

  for (std::int64_t id = 1; id <= 6; ++id) {
    PartMesh* m = parts_->mesh_of(id);
    ASSERT_NE(m, nullptr) << id;
    EXPECT_EQ(rs_->shader_error(rs_->material_shader(m->material())), "") << id;
  }
  ASSERT_NE(parts_->veil_of(6), nullptr) << "the see-through pane casts its shadow through a copy";

  Camera cam = look({0, 5, 14}, {0, 0.5f, 0});
  frame("parts_forms_materials");
  const Float2 size{kW, kH};
  auto px = [&](Vec3 p) {
    auto q = cam.project(p, size);
    EXPECT_TRUE(q);
    return q ? at(*q) : test::Rgb{0, 0, 0};
  };

  test::Rgb floor = px({-2, 0, 3.5f});
  EXPECT_GT(floor.r, 60) << "the floor is lit";
  EXPECT_NEAR(floor.r, floor.g, 12);
  EXPECT_NEAR(floor.g, floor.b, 12);

  test::Rgb ball = px({-7.5f, 1.3f, 0.9f});
  EXPECT_GT(ball.r, ball.g + 60) << "red ball";
  EXPECT_GT(ball.r, ball.b + 60);

  test::Rgb cyl = px({-4, 1.2f, 0.95f});
  EXPECT_GT(cyl.r, cyl.b + 50) << "yellow concrete cylinder";
  EXPECT_GT(cyl.g, cyl.b + 40);

  test::Rgb wedge = px({-0.5f, 1.0f, 0.05f});
  EXPECT_GT(wedge.b, wedge.r + 40) << "blue glossy wedge";
  // Its slope rises away from the camera: above the low front edge and below the top edge there
  // is wedge, above the top edge only the dark background.
  test::Rgb over = px({-0.5f, 2.6f, -1.0f});
  EXPECT_LT(over.b, 60) << "nothing above the wedge";

  test::Rgb glow = px({3.3f, 0.4f, 0.9f});
  EXPECT_GT(glow.g, 200) << "neon is unshaded and bright";
  EXPECT_LT(glow.r, glow.g - 60);

  test::Rgb glass = px({7, 1.2f, 1.7f});
  EXPECT_LT(glass.r + glass.g + glass.b, floor.r + floor.g + floor.b) << "glass darkens what lies behind it";
  EXPECT_GT(glass.b, glass.r) << "and tints it";

  // The corner wedge's apex is its top corner at (+x, −z): above its (−x, +z) corner there is
  // only floor.
  test::Rgb beside = px({2.2f, 1.7f, 0.8f});
  EXPECT_LT(beside.g, 150) << "no neon above the low corner";
  log::set_quiet(false);
}

}  // namespace
}  // namespace kiv
