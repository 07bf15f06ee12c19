// Renders offscreen through Mesa and reads pixels back. Every frame is also written as PNG to
// gpu-shots/ in the build folder, to look at.
#include <gtest/gtest.h>

#include <fstream>

#include "gpu_fixture.h"

namespace kiv {
namespace {

using test::box_mesh;
using test::Gpu;
using test::shots_folder;
using test::srgb_byte;

constexpr char kLit[] = R"(shader_type spatial;
uniform vec3 albedo = vec3(1.0);
void fragment() {
  ALBEDO = albedo;
  SPECULAR = 0.0;
}
)";

constexpr char kUnshadedColour[] = R"(shader_type spatial;
render_mode unshaded;
void fragment() { ALBEDO = COLOR.rgb; }
)";

// The faces of a lit cube show albedo × (sun × cos + ambient); the floor behind it lies in its
// shadow, and the floor in the open is lit.
TEST_F(Gpu, LitCubeFacesAndItsShadow) {
  Environment env = plain_environment({0, 0, 0});
  env.ambient_energy = 0.1f;  // white ambient of linear 0.1
  rs_->world_set_environment(rs_->main_world(), env);

  MeshId cube = rs_->mesh_create(box_mesh());
  MeshId floor = rs_->mesh_create(box_mesh({20, 0.1f, 20}));
  ShaderId lit = rs_->shader_create(kLit);
  MaterialId orange = rs_->material_create(lit);
  rs_->material_set_param(orange, "albedo", Vec3{0.8f, 0.4f, 0.2f});
  MaterialId grey = rs_->material_create(lit);
  rs_->material_set_param(grey, "albedo", Vec3{0.5f, 0.5f, 0.5f});

  InstanceId box = rs_->instance_create(rs_->main_world());
  rs_->instance_set_mesh(box, cube);
  rs_->instance_set_material(box, orange);
  InstanceId ground = rs_->instance_create(rs_->main_world());
  rs_->instance_set_mesh(ground, floor);
  rs_->instance_set_material(ground, grey);
  Transform3D down;
  down.origin = {0, -0.55f, 0};
  rs_->instance_set_transform(ground, down);

  const Vec3 toward_sun = Vec3{-0.5f, 0.8f, 0.3f}.normalized();
  Light sun;
  sun.type = LightType::directional;
  sun.transform = Transform3D::looking_at({0, 0, 0}, -toward_sun,
                                          std::abs(toward_sun.y) > 0.99f ? Vec3{1, 0, 0} : Vec3{0, 1, 0});
  sun.energy = 1;
  sun.shadows = true;
  sun.shadow_max_distance = 30;
  sun.shadow_splits = 2;
  rs_->light_create(rs_->main_world(), sun);

  Camera cam = look({2.2f, 2.4f, 3.4f}, {0, 0, 0});
  frame("lit_cube");
  const Float2 size{kW, kH};

  const Vec3 albedo{0.8f, 0.4f, 0.2f};
  struct Face {
    Vec3 centre, normal;
    const char* name;
  };
  for (Face f : {Face{{0.5f, 0, 0}, {1, 0, 0}, "+x"}, Face{{0, 0.5f, 0}, {0, 1, 0}, "+y"},
                 Face{{0, 0, 0.5f}, {0, 0, 1}, "+z"}}) {
    auto px = cam.project(f.centre, size);
    ASSERT_TRUE(px);
    float light = std::max(f.normal.dot(toward_sun), 0.0f) + 0.1f;
    expect_near(at(*px),
                {srgb_byte(albedo.x * light), srgb_byte(albedo.y * light), srgb_byte(albedo.z * light)}, 3,
                f.name);
  }
  // Floor: lit in the open, ambient only where the cube hides the sun.
  const float floor_y = -0.5f;
  Vec3 open{-2.0f, floor_y, 1.5f};
  // The ray from here toward the sun passes through the cube.
  Vec3 hidden{0.72f, floor_y, -0.53f};
  auto p_open = cam.project(open, size);
  auto p_hidden = cam.project(hidden, size);
  ASSERT_TRUE(p_open && p_hidden);
  int lit_floor = srgb_byte(0.5f * (toward_sun.y + 0.1f));
  int shadowed = srgb_byte(0.5f * 0.1f);
  expect_near(at(*p_open), {lit_floor, lit_floor, lit_floor}, 3, "open floor");
  expect_near(at(*p_hidden), {shadowed, shadowed, shadowed}, 6, "floor in the cube's shadow");
  // Sky: nothing drawn there, the clear colour.
  expect_near(at(2, 2), {0, 0, 0}, 0, "corner");
}

// 10,000 boxes in one instanced draw, each in its own colour, seen from straight above.
TEST_F(Gpu, TenThousandInstancedBoxesKeepTheirColours) {
  constexpr int kSide = 100;
  constexpr int kPx = 8;  // pixels per box cell
  rs_.reset();
  ctx_ = GlContext::offscreen(kSide * kPx, kSide * kPx);
  ASSERT_NE(ctx_, nullptr);
  auto backend = GlBackend::create(*ctx_);
  ASSERT_NE(backend, nullptr);
  gl_ = backend.get();
  rs_ = std::make_unique<RenderServer>(std::move(backend));
  const int W = kSide * kPx;
  rs_->viewport_set_size(rs_->main_viewport(), W, W);
  rs_->world_set_environment(rs_->main_world(), plain_environment({0, 0, 0}));

  BatchId batch = rs_->batch_create(rs_->mesh_create(box_mesh({0.6f, 0.6f, 0.6f})));
  std::vector<float> rows;
  rows.reserve(kSide * kSide * 20);
  auto colour_of = [](int i) {
    return Float4{(i % kSide) / 99.0f, (i / kSide) / 99.0f, 0.5f + (i % 7) / 14.0f, 1};
  };
  for (int i = 0; i < kSide * kSide; ++i) {
    float x = (i % kSide) - kSide / 2 + 0.5f, z = (i / kSide) - kSide / 2 + 0.5f;
    Float4 c = colour_of(i);
    float row[20] = {1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, z, c.x, c.y, c.z, c.w, 0, 0, 0, 0};
    rows.insert(rows.end(), std::begin(row), std::end(row));
  }
  ASSERT_TRUE(rs_->batch_set_buffer(batch, rows));
  InstanceId inst = rs_->instance_create(rs_->main_world());
  rs_->instance_set_batch(inst, batch);
  rs_->instance_set_material(inst, rs_->material_create(rs_->shader_create(kUnshadedColour)));

  Camera cam;
  cam.projection = Projection::orthographic;
  cam.size = kSide;
  cam.near = 1;
  cam.far = 50;
  cam.transform = Transform3D::looking_at({0, 20, 0}, {0, 0, 0}, {0, 0, -1});
  rs_->viewport_set_camera(rs_->main_viewport(), cam);
  rs_->draw();
  int w = 0, h = 0;
  pixels_ = gl_->read_main(w, h);
  ASSERT_EQ(w, W);
  {
    Image img{w, h, 4, pixels_};
    auto png = ImageCodec::encode_png(img);
    std::ofstream(shots_folder() / "instanced_10000.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  EXPECT_EQ(rs_->stats().counters.instances, 10000u);
  EXPECT_EQ(rs_->stats().counters.draw_calls, 2u);  // the boxes and the post pass

  int wrong = 0;
  for (int i = 0; i < kSide * kSide; ++i) {
    float x = (i % kSide) - kSide / 2 + 0.5f, z = (i / kSide) - kSide / 2 + 0.5f;
    auto px = cam.project({x, 0.3f, z}, {float(W), float(W)});
    ASSERT_TRUE(px);
    const std::uint8_t* p =
        pixels_.data() + (static_cast<size_t>(px->y) * W + static_cast<size_t>(px->x)) * 4;
    Float4 c = colour_of(i);
    if (std::abs(p[0] - srgb_byte(c.x)) > 1 || std::abs(p[1] - srgb_byte(c.y)) > 1 ||
        std::abs(p[2] - srgb_byte(c.z)) > 1) {
      if (++wrong < 5)
        ADD_FAILURE() << "box " << i << " shows " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
    }
    // Between boxes the clear colour shows, so the frame is not one flood of colour.
    if (i % 97 == 0) {
      auto gap = cam.project({x + 0.5f, 0.3f, z + 0.5f}, {float(W), float(W)});
      // The gaps of the last row and column fall on the frame's edge or past it.
      if (!gap || gap->x < 0 || gap->y < 0 || gap->x >= W || gap->y >= W) continue;
      const std::uint8_t* g =
          pixels_.data() + (static_cast<size_t>(gap->y) * W + static_cast<size_t>(gap->x)) * 4;
      EXPECT_EQ(g[0] + g[1] + g[2], 0) << "gap next to box " << i;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A global shader parameter changes what the next frame shows, without touching the material.
TEST_F(Gpu, GlobalParameterChangesTheNextFrame) {
  rs_->world_set_environment(rs_->main_world(), plain_environment({0, 0, 0}));
  ASSERT_TRUE(rs_->global_param_add("paint", ValueType::vec3, Vec3{1, 0, 0}));
  ShaderId s = rs_->shader_create(R"(shader_type spatial;
render_mode unshaded;
global uniform vec3 paint;
void fragment() { ALBEDO = paint; }
)");
  InstanceId box = rs_->instance_create(rs_->main_world());
  rs_->instance_set_mesh(box, rs_->mesh_create(box_mesh()));
  rs_->instance_set_material(box, rs_->material_create(s));
  Camera cam = look({0, 0, 3}, {0, 0, 0});
  frame("global_red");
  auto centre = cam.project({0, 0, 0.5f}, {kW, kH});
  ASSERT_TRUE(centre);
  expect_near(at(*centre), {255, 0, 0}, 1, "first frame");
  ASSERT_TRUE(rs_->global_param_set("paint", Vec3{0, 0.5f, 0}));
  frame("global_green");
  expect_near(at(*centre), {0, srgb_byte(0.5f), 0}, 1, "after the change");
  EXPECT_FALSE(rs_->global_param_set("paint", 1.0f)) << "a float does not fit a vec3";
}

}  // namespace
}  // namespace kiv
