// The character preview's picture drawn offscreen through Mesa: a two-box figure (a body and a
// head above it) copied from its avatar into the preview's own world and rendered once into the
// preview's viewport, on a see-through background. The picture goes to
// gpu-shots/character_view.png in the build folder; a turn by key draws it again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/character_view.h"
#include "keys.h"
#include "platform/gl_backend.h"
#include "platform/gl_context.h"
#include "platform/image.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "platform/ui_event.h"
#include "scene/avatar.h"
#include "scene/part_mesh.h"
#include "support/gpu_shots.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

constexpr char kLit[] = R"(shader_type spatial;
uniform vec3 paint = vec3(0.9, 0.45, 0.15);
void fragment() { ALBEDO = paint; }
)";

MeshArrays box(Vec3 s) {
  MeshArrays m;
  const Vec3 h = s * 0.5f;
  const Vec3 n[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const Vec3& f : n) {
    Vec3 u = std::fabs(f.y) > 0.5f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    Vec3 v = f.cross(u);
    auto base = static_cast<std::uint32_t>(m.positions.size());
    for (auto [a, b] : {std::pair{-1.f, -1.f}, {1.f, -1.f}, {1.f, 1.f}, {-1.f, 1.f}}) {
      Vec3 p = f + u * a + v * b;
      m.positions.push_back({p.x * h.x, p.y * h.y, p.z * h.z});
      m.normals.push_back(f);
    }
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(base + i);
    for (std::uint32_t i : {0u, 2u, 1u, 0u, 3u, 2u}) m.indices.push_back(base + i);
  }
  return m;
}

TEST(CharacterViewGpu, TheFigureIsDrawnOnceOnClearGround) {
  auto ctx = GlContext::offscreen(64, 64);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  auto backend = GlBackend::create(*ctx);
  ASSERT_NE(backend, nullptr);
  RenderServer rs(std::move(backend));
  test::headless_ui();
  test::fit_insets(960, 540);
  {
    SceneTree tree;
    MaterialId paint = rs.material_create(rs.shader_create(kLit));
    auto* avatar = tree.root()->add<Avatar>();
    avatar->set_transform(Transform3D{Basis{}, {40, 3, -7}});  // anywhere: the copy is local
    auto* body = avatar->add<PartMesh>(&rs, "Torso");
    body->set_mesh(rs.mesh_create(box({2, 2, 1})));
    body->set_material(paint);
    auto* head = avatar->add<PartMesh>(&rs, "Head");
    head->set_mesh(rs.mesh_create(box({1.2f, 1, 1})));
    head->set_material(paint);
    head->set_transform(Transform3D{Basis{}, {0, 1.5f, 0}});
    auto* hidden = avatar->add<PartMesh>(&rs, "Hidden");
    hidden->set_mesh(rs.mesh_create(box({8, 8, 8})));
    hidden->set_visible(false);

    auto* view = tree.root()->add<CharacterView>(&rs);
    view->again = 1e9;  // no session here: the preview is driven by hand, not by its looks
    view->layout();
    ASSERT_TRUE(view->snapshot(*avatar));
    EXPECT_EQ(view->copies, 2);  // the hidden mesh is left out
    tree.frame(1.0 / 60);
    rs.draw();
    ASSERT_NE(view->picture, nullptr);
    const Image& pic = *view->picture;
    ASSERT_EQ(pic.width, view->side_px);
    auto png = ImageCodec::encode_png(pic);
    std::error_code ec;
    std::filesystem::create_directories(test::shots_dir(), ec);
    std::ofstream(test::shots_dir() / "character_view.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    auto alpha = [&](int x, int y) {
      return pic.pixels[(static_cast<std::size_t>(y) * pic.width + x) * 4 + 3];
    };
    // The figure stands in the middle, the corners are see-through.
    EXPECT_GT(alpha(pic.width / 2, pic.height / 2), 200);
    EXPECT_EQ(alpha(2, 2), 0);
    EXPECT_EQ(alpha(pic.width - 3, pic.height - 3), 0);
    // Nothing changes, nothing is drawn; a turn draws once more.
    const int renders = view->renders;
    for (int i = 0; i < 10; ++i) tree.frame(1.0 / 60);
    EXPECT_EQ(view->renders, renders);
    view->key(UiEvent::key_press(0, Keys::RIGHT));
    EXPECT_EQ(view->renders, renders + 1);
  }
  Insets::reset();
}

}  // namespace
}  // namespace kiv
