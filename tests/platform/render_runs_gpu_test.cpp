// A crowd of limbs drawn with instanced runs shows the same picture, in every drawing mode, as the
// same crowd drawn item by item, with fewer draw calls. The pictures go to gpu-shots/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "gpu_fixture.h"
#include "platform/gl_picture.h"

namespace kiv {
namespace {

using test::box_mesh;
using test::shots_folder;

constexpr int kW = 320, kH = 240;

constexpr char kGround[] = R"(shader_type spatial;
uniform vec3 albedo = vec3(0.5);
void fragment() { ALBEDO = albedo; }
)";

// Another look for a few limbs, so that the material changes within the crowd.
constexpr char kTinted[] = R"(shader_type spatial;
instance uniform vec4 tint : source_color = vec4(1.0);
void fragment() { ALBEDO = tint.rgb; ROUGHNESS = 0.3; }
)";

constexpr char kGlass[] = R"(shader_type spatial;
void fragment() { ALBEDO = vec3(0.2, 0.4, 0.9); ALPHA = 0.4; }
)";

struct Drawn {
  std::vector<std::uint8_t> pixels;
  FrameCounters counters;
  std::uint64_t programs = 0;  // programs built for the frame
};

std::uint64_t programs_built(const PipelineBuilds& p) {
  return p.mesh + p.surface + p.draw + p.specialization;
}

// Six by six characters of five limbs (torso, two arms, two legs: three meshes), each turned its
// own way in its own skin colour, on a lit, shadowed, fogged floor, with a pane of glass before them.
Drawn draw_crowd(bool runs, int picture) {
  Drawn out;
  auto ctx = GlContext::offscreen(kW, kH);
  if (!ctx) {
    ADD_FAILURE() << "no offscreen GL context";
    return out;
  }
  GlBackend::Settings settings;
  settings.sun_shadow_size = 1024;
  settings.instanced_runs = runs;
  auto backend = GlBackend::create(*ctx, settings);
  if (!backend) {
    ADD_FAILURE() << "GL backend did not start";
    return out;
  }
  GlBackend* gl = backend.get();
  RenderServer rs(std::move(backend));
  rs.viewport_set_size(rs.main_viewport(), kW, kH);
  rs.set_time(0);
  Environment env;
  env.background = Background::clear_colour;
  env.background_colour = {0.3f, 0.35f, 0.4f};
  env.ambient_source = AmbientSource::colour;
  env.ambient_colour = {1, 1, 1};
  env.ambient_energy = 0.25f;
  env.tonemap = ToneMap::linear;
  env.fog = true;
  env.fog_density = 0.03f;
  rs.world_set_environment(rs.main_world(), env);
  Light sun;
  sun.type = LightType::directional;
  sun.transform = Transform3D::looking_at({0, 0, 0}, Vec3{0.4f, -0.8f, -0.3f}.normalized());
  sun.energy = 1;
  sun.shadows = true;
  sun.shadow_max_distance = 40;
  sun.shadow_splits = 2;
  rs.light_create(rs.main_world(), sun);

  auto place = [&](MeshId mesh, MaterialId material, const Transform3D& t) {
    InstanceId i = rs.instance_create(rs.main_world());
    rs.instance_set_mesh(i, mesh);
    rs.instance_set_material(i, material);
    rs.instance_set_transform(i, t);
    return i;
  };
  Transform3D floor_at;
  floor_at.origin = {0, -0.05f, 0};
  place(rs.mesh_create(box_mesh({40, 0.1f, 40})), rs.material_create(rs.shader_create(kGround)), floor_at);

  auto body_text = ShaderLibrary::read("body.glsl");
  if (!body_text) {
    ADD_FAILURE() << "no body shader";
    return out;
  }
  const MaterialId body = rs.material_create(rs.shader_create(*body_text));
  const MaterialId tinted = rs.material_create(rs.shader_create(kTinted));
  const MeshId torso = rs.mesh_create(box_mesh({2, 2, 1}));
  const MeshId arm = rs.mesh_create(box_mesh({1, 2, 1}));
  const MeshId leg = rs.mesh_create(box_mesh({1, 2, 1}));
  struct Limb {
    MeshId mesh;
    Vec3 at;
  };
  const Limb limbs[] = {{torso, {0, 3, 0}},
                        {arm, {-1.5f, 3, 0}},
                        {arm, {1.5f, 3, 0}},
                        {leg, {-0.5f, 1, 0}},
                        {leg, {0.5f, 1, 0}}};
  for (int c = 0; c < 36; ++c) {
    Transform3D holder;
    holder.basis = Basis::from_quat(Quat::from_axis_angle({0, 1, 0}, 0.37f * static_cast<float>(c)));
    holder.origin = {static_cast<float>(c % 6) * 4.5f - 11.25f, 0, static_cast<float>(c / 6) * 4.5f - 14};
    const Float4 skin{0.3f + 0.02f * static_cast<float>(c % 6), 0.2f + 0.1f * static_cast<float>(c / 6 % 3),
                      0.9f - 0.02f * static_cast<float>(c), 1};
    const bool other = c % 7 == 3;
    for (const Limb& l : limbs) {
      Transform3D t;
      t.origin = l.at;
      InstanceId i = place(l.mesh, other ? tinted : body, holder * t);
      rs.instance_set_param(i, other ? "tint" : "skin", skin);
    }
  }
  Transform3D pane;
  pane.origin = {0, 2, 4};
  place(rs.mesh_create(box_mesh({6, 4, 0.2f})), rs.material_create(rs.shader_create(kGlass)), pane);

  Camera cam;
  cam.transform = Transform3D::looking_at({6, 16, 22}, {0, 1, -3});
  cam.fov = 50;
  cam.near = 0.5f;
  cam.far = 120;
  rs.viewport_set_camera(rs.main_viewport(), cam);
  EXPECT_TRUE(rs.set_picture(picture));
  const std::uint64_t before = programs_built(gl->pipelines());
  rs.draw();
  out.programs = programs_built(gl->pipelines()) - before;
  out.counters = rs.stats().counters;
  int w = 0, h = 0;
  out.pixels = gl->read_main(w, h);
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);
  Image img{w, h, 4, out.pixels};
  auto png = ImageCodec::encode_png(img);
  const std::string name =
      "crowd_" + std::string(runs ? "runs" : "items") + "_" + std::to_string(picture) + ".png";
  std::ofstream(shots_folder() / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return out;
}

TEST(RenderRunsGpu, InstancedRunsDrawTheCrowdAsItemByItemWithFewerCalls) {
  const int pictures[] = {0, GlPicture::UNSHADED, GlPicture::NORMALS, GlPicture::OVERDRAW,
                          GlPicture::WIREFRAME};
  for (int picture : pictures) {
    SCOPED_TRACE("picture " + std::to_string(picture));
    const Drawn items = draw_crowd(false, picture);
    const Drawn runs = draw_crowd(true, picture);
    ASSERT_EQ(items.pixels.size(), static_cast<std::size_t>(kW * kH * 4));
    ASSERT_EQ(runs.pixels.size(), items.pixels.size());
    int worst = 0, differ = 0;
    for (std::size_t i = 0; i < items.pixels.size(); ++i) {
      const int d = std::abs(int(items.pixels[i]) - int(runs.pixels[i]));
      worst = std::max(worst, d);
      differ += d > 0;
    }
    EXPECT_LE(worst, 1) << differ << " channels differ";
    EXPECT_EQ(runs.counters.instances, items.counters.instances);
    EXPECT_EQ(runs.counters.triangles, items.counters.triangles);
    EXPECT_EQ(runs.programs, items.programs) << "the same programs draw both ways";
    // 180 limbs and the floor one by one, in the colour pass and each shadow split; in runs, a
    // call per mesh and material (and the breaks where the tinted characters come between).
    // Wireframes keep the planned order in the colour pass: touching limbs share edges.
    const std::uint64_t items_colour = items.counters.draw_calls - items.counters.shadow_draw_calls;
    const std::uint64_t runs_colour = runs.counters.draw_calls - runs.counters.shadow_draw_calls;
    EXPECT_GE(items_colour, 180u);
    if (picture == GlPicture::WIREFRAME)
      EXPECT_EQ(runs_colour, items_colour);
    else
      EXPECT_LT(runs_colour * 4, items_colour);
    EXPECT_LT(runs.counters.shadow_draw_calls * 4, items.counters.shadow_draw_calls);
  }
}

}  // namespace
}  // namespace kiv
