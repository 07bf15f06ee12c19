// Triangle occluders (a hill's surface) and the meshes' byte channels in the render world.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/camera.h"
#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "render_fixtures.h"

namespace kiv {
namespace {

// Each test gets a fresh render server on a null backend and reads the result from the view plan,
// so nothing has to be drawn. Logging is quieted for the whole process, so TearDown must turn it
// back on for the tests that follow.
class SurfaceOccluder : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_quiet(true);
    rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
    box = rs->mesh_create(test::box_mesh());
    Camera cam;
    // The camera stands at z = 40 and looks toward negative z, so a smaller z lies farther away.
    cam.transform = Transform3D::looking_at({0, 2, 40}, {0, 2, 0});
    rs->viewport_set_camera(rs->main_viewport(), cam);
    rs->viewport_set_size(rs->main_viewport(), 640, 480);
    rs->viewport_set_occlusion_culling(rs->main_viewport(), true);
  }
  void TearDown() override { log::set_quiet(false); }

  InstanceId box_at(Vec3 p) {
    InstanceId id = rs->instance_create(rs->main_world());
    rs->instance_set_mesh(id, box);
    Transform3D t;
    t.origin = p;
    rs->instance_set_transform(id, t);
    return id;
  }
  // Plans the view anew on each call, so a change to an occluder between two calls shows. It
  // searches the opaque list alone.
  bool drawn(InstanceId id) {
    const ViewPlan plan = rs->plan_view(rs->main_viewport());
    return std::any_of(plan.opaque.begin(), plan.opaque.end(),
                       [&](const DrawItem& d) { return d.instance->id == id; });
  }
  // A ridge across the view: a 30 × 12 upright surface of two triangles at z = 20.
  OccluderId ridge() {
    // The top edge is 6 above the eye at distance 20, so at z = 0, twice as far, the ridge hides
    // up to 2 + 12 = 14. A box at height 2 falls behind it and one at height 30 clears it.
    const std::vector<Vec3> p = {{-15, -4, 20}, {15, -4, 20}, {15, 8, 20}, {-15, 8, 20}};
    const std::vector<std::uint32_t> c = {0, 1, 2, 0, 2, 3};
    return rs->occluder_create_triangles(rs->main_world(), {}, p, c);
  }

  std::unique_ptr<RenderServer> rs;
  MeshId box{};
};

TEST_F(SurfaceOccluder, HidesWhatLiesWhollyBehindTheSurface) {
  const InstanceId behind = box_at({0, 2, 0});
  const InstanceId above = box_at({0, 30, 0});  // seen over the ridge
  // Between the camera at z = 40 and the ridge at z = 20.
  const InstanceId before = box_at({0, 2, 30});
  const OccluderId o = ridge();
  ASSERT_NE(o, OccluderId::none);
  EXPECT_FALSE(drawn(behind));
  EXPECT_TRUE(drawn(above));
  EXPECT_TRUE(drawn(before));
  rs->occluder_set_visible(o, false);
  EXPECT_TRUE(drawn(behind));
  // Shown again before the free, so that the box's return below is due to the free and not to the
  // hidden state.
  rs->occluder_set_visible(o, true);
  rs->occluder_free(o);
  EXPECT_TRUE(drawn(behind));
}

TEST_F(SurfaceOccluder, BadSurfacesAreRefused) {
  // A valid triangle; each refusal below spoils one thing about the call.
  const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // Two indices do not make a whole triangle.
  EXPECT_EQ(rs->occluder_create_triangles(rs->main_world(), {}, p, std::vector<std::uint32_t>{0, 1}),
            OccluderId::none);
  // Index 3 is one past the last of the three positions.
  EXPECT_EQ(rs->occluder_create_triangles(rs->main_world(), {}, p, std::vector<std::uint32_t>{0, 1, 3}),
            OccluderId::none);
  const std::vector<Vec3> bad = {{0, 0, 0}, {1, NAN, 0}, {0, 1, 0}};
  EXPECT_EQ(rs->occluder_create_triangles(rs->main_world(), {}, bad, std::vector<std::uint32_t>{0, 1, 2}),
            OccluderId::none);
  // The geometry is good here; the world id is what must be refused.
  EXPECT_EQ(rs->occluder_create_triangles(WorldId{9999}, {}, p, std::vector<std::uint32_t>{0, 1, 2}),
            OccluderId::none);
}

TEST(MeshByteChannels, MustMatchThePositions) {
  log::set_quiet(true);
  RenderServer rs(std::make_unique<NullBackend>());
  MeshArrays m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  // One entry of four bytes for each of the three positions; the signed channel below follows the
  // same rule.
  m.custom_unorm = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
  m.custom_snorm = {{-1, 0, 1, 127}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  EXPECT_NE(rs.mesh_create(m), MeshId::none);
  // Each bad mesh starts from a copy of the accepted one, so its one short channel is the sole
  // reason for refusal: two entries here, one entry below, against three positions.
  MeshArrays short_bytes = m;
  short_bytes.custom_snorm.pop_back();
  EXPECT_EQ(rs.mesh_create(short_bytes), MeshId::none);
  MeshArrays short_unorm = m;
  short_unorm.custom_unorm.resize(1);
  EXPECT_EQ(rs.mesh_create(short_unorm), MeshId::none);
  log::set_quiet(false);
}

}  // namespace
}  // namespace kiv
