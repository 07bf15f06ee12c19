// The main view's debug pictures: each one the GL backend draws changes the picture, the
// occlusion and lamp pictures show what they count, and one the backend does not draw is
// refused, leaving the picture as it was.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gpu_fixture.h"

namespace kiv {
namespace {

using test::box_mesh;
using test::Gpu;

// Colour comes from a parameter, so one shader serves both the orange and the grey material.
constexpr char kLit[] = R"(shader_type spatial;
uniform vec3 albedo = vec3(1.0);
void fragment() { ALBEDO = albedo; }
)";

class Pictures : public Gpu {
 protected:
  // Each test calls this first. It gives the pictures something to tell apart: overlapping boxes,
  // a wide floor, and one directional light with shadows, but no omni or spot lamp.
  void scene() {
    Environment env = plain_environment({0.2f, 0.3f, 0.5f});
    env.ambient_energy = 0.2f;
    rs_->world_set_environment(rs_->main_world(), env);
    ShaderId lit = rs_->shader_create(kLit);
    MaterialId orange = rs_->material_create(lit);
    rs_->material_set_param(orange, "albedo", Vec3{0.8f, 0.4f, 0.2f});
    MaterialId grey = rs_->material_create(lit);
    rs_->material_set_param(grey, "albedo", Vec3{0.5f, 0.5f, 0.5f});
    // Adds one instance to the main world, moved to the given point without turning or scaling.
    auto place = [&](MeshId mesh, MaterialId m, Vec3 at) {
      InstanceId i = rs_->instance_create(rs_->main_world());
      rs_->instance_set_mesh(i, mesh);
      rs_->instance_set_material(i, m);
      Transform3D t;
      t.origin = at;
      rs_->instance_set_transform(i, t);
    };
    place(rs_->mesh_create(box_mesh()), orange, {0, 0, 0});
    place(rs_->mesh_create(box_mesh()), orange, {0.4f, 0.2f, -1.2f});  // behind: drawn over twice
    place(rs_->mesh_create(box_mesh({20, 0.1f, 20})), grey, {0, -0.55f, 0});
    Light sun;
    sun.type = LightType::directional;
    sun.transform = Transform3D::looking_at({0, 0, 0}, Vec3{0.5f, -0.8f, -0.3f}, {0, 1, 0});
    sun.energy = 1;
    sun.shadows = true;
    rs_->light_create(rs_->main_world(), sun);
    look({2.2f, 1.6f, 2.6f}, {0, 0, 0});
  }
  // The share of pixels whose colour differs by more than a little.
  double differs(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) const {
    std::size_t n = 0;
    // Four bytes make a pixel and the fourth is not compared. The three differences are summed, so
    // changes of 8, 8 and 8 do not count but 9, 8 and 8 do.
    for (std::size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
      if (std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]) > 24) ++n;
    // The share is taken of the first picture, which must not be empty.
    return double(n) / double(a.size() / 4);
  }
};

TEST_F(Pictures, EveryDrawnPictureDiffersFromTheNormalOne) {
  scene();
  frame("picture_normal");
  // A copy, because each later frame replaces the pixels.
  const auto normal = pixels_;
  struct Case {
    int code;
    const char* name;
  };
  for (const Case& c : {Case{1, "unshaded"}, Case{2, "lighting"}, Case{3, "overdraw"}, Case{4, "wireframe"},
                        Case{5, "normals"}, Case{12, "ssao"}, Case{14, "cascades"}, Case{20, "omnis"},
                        Case{21, "spots"}}) {
    ASSERT_TRUE(rs_->set_picture(c.code)) << c.name;
    frame(std::string("picture_") + c.name);
    // More than one pixel in twenty must change, so a code that is accepted but draws the normal
    // picture fails here.
    EXPECT_GT(differs(normal, pixels_), 0.05) << c.name;
  }
  ASSERT_TRUE(rs_->set_picture(0));
  frame("picture_normal_again");
  // Going back to code 0 must leave no trace of the nine pictures before it; one pixel in a
  // thousand is the tolerance.
  EXPECT_LT(differs(normal, pixels_), 0.001);
}

TEST_F(Pictures, APictureTheBackendCannotDrawIsRefused) {
  scene();
  // Starting from a picture other than the normal one shows that a refusal keeps the current
  // choice and does not fall back to 0.
  ASSERT_TRUE(rs_->set_picture(5));
  for (int code : {9, 10, 11, 17, 24, 25, 26, 99, -1}) {
    EXPECT_FALSE(rs_->set_picture(code)) << code;
    EXPECT_EQ(rs_->picture(), 5) << code;
  }
  // Full detail is planned by the server, so every backend has it.
  EXPECT_TRUE(rs_->set_picture(19));
}

TEST_F(Pictures, TheOcclusionPictureIsGreyAndTheLampPicturesCountTheirOwnKind) {
  scene();
  Environment env = plain_environment({0.2f, 0.3f, 0.5f});
  env.ambient_energy = 0.6f;
  env.ssao = true;
  // Replaces the environment set by scene(), now with occlusion on and a stronger ambient light.
  rs_->world_set_environment(rs_->main_world(), env);
  Light lamp;
  lamp.type = LightType::omni;
  lamp.transform.origin = {0.9f, 0.2f, 0.9f};
  // The short range keeps the lamp's light local, which the upper bound on green pixels below
  // relies on.
  lamp.range = 1.5f;
  rs_->light_create(rs_->main_world(), lamp);
  // How many pixels are of a colour, over the whole picture.
  auto count = [&](auto is) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < pixels_.size(); i += 4)
      if (is(int(pixels_[i]), int(pixels_[i + 1]), int(pixels_[i + 2]))) ++n;
    return n;
  };
  // Green must lead both other channels by more than 60: (100, 161, 100) counts, (100, 160, 100)
  // does not.
  auto green = [](int r, int g, int b) { return g > r + 60 && g > b + 60; };
  ASSERT_TRUE(rs_->set_picture(20));
  frame("picture_omnis_lamp");
  const std::size_t lit = count(green);
  // The size divided by 4 is the number of pixels, so the lamp must mark more than a hundredth of
  // the picture and less than half.
  EXPECT_GT(lit, pixels_.size() / 4 / 100) << "the lamp reaches the floor and the box around it";
  EXPECT_LT(lit, pixels_.size() / 4 / 2) << "and not the far floor";
  ASSERT_TRUE(rs_->set_picture(21));
  frame("picture_spots_none");
  // The omni lamp is still in the world, so a picture that mixed up the kinds would show green
  // here.
  EXPECT_EQ(count(green), 0u) << "the lamp is not a spot lamp";
  ASSERT_TRUE(rs_->set_picture(12));
  frame("picture_ssao_on");
  // Channels may differ by up to 3 and still pass as grey.
  EXPECT_EQ(count([](int r, int g, int b) { return std::abs(r - g) > 3 || std::abs(g - b) > 3; }), 0u)
      << "the occlusion alone is grey";
  // Red alone is enough to judge brightness, as the check above has shown the channels to be
  // nearly equal.
  EXPECT_GT(count([](int r, int, int) { return r < 200; }), 0u) << "darker where the box meets the floor";
}

}  // namespace
}  // namespace kiv
