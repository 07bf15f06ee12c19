// The inspection model's exact picking tests: a tree part's drawn mesh, a map part's loaded mesh
// stretched onto its box (a hole lets the ray by), a map part whose mesh has not loaded, and the
// drawn tree parts without a collision body that only a box test can find.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asset_mesh.h"
#include "assets.h"
#include "dev/things.h"
#include "main_node.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "scene/part_mesh.h"
#include "scene/tree_.h"

namespace kiv {
namespace {

using nlohmann::json;
using Id = Things::Id;

// A unit square frame in the plane z = 0 with the middle half cut out, as a mesh of the render
// world: four strips of two triangles each, the corners shared through indices.
MeshId frame_mesh(RenderServer& rs) {
  MeshArrays a;
  auto quad = [&](float x0, float y0, float x1, float y1) {
    const auto base = std::uint32_t(a.positions.size());
    a.positions.insert(a.positions.end(), {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}});
    a.indices.insert(a.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  };
  quad(-0.5f, 0.25f, 0.5f, 0.5f);
  quad(-0.5f, -0.5f, 0.5f, -0.25f);
  quad(-0.5f, -0.25f, -0.25f, 0.25f);
  quad(0.25f, -0.25f, 0.5f, 0.25f);
  return rs.mesh_create(std::move(a));
}

// One map row 10 ahead of the origin, 8 × 6 × 1, with mesh 0 of the head ("frame").
std::string one_row() {
  float f[13] = {0, 0, -10, 0, 0, 0, 1, 8, 6, 1, 0, 0, 0};
  std::int32_t i[6] = {0, 0, 0, 0xff0000, 0, 9};
  std::string out(76, '\0');
  std::memcpy(out.data(), f, 52);
  std::memcpy(out.data() + 52, i, 24);
  return out;
}

class ThingsPickUnit : public ::testing::Test {
 protected:
  ThingsPickUnit() {
    tree.apply(json::array({
                   json::array({"new", 2, "Workspace", 1, {{"Name", "Workspace"}}}),
                   json::array({"new", 11, "Part", 2, {{"Name", "Door"}}}),
                   json::array({"new", 12, "Part", 2, {{"Name", "Hidden"}}}),
                   json::array({"new", 13, "Folder", 2, {{"Name", "Props"}}}),
               }),
               true);
    things.live = {&tree, &players, &ents, &cars, false};
    EXPECT_TRUE(things.learn_parts(one_row(), {{"count", 1}, {"meshIds", {"frame"}}}));
    while (!things.index_some()) {
    }
  }
  ~ThingsPickUnit() override {
    for (Id id : {11, 12})
      if (Tree_::N* n = tree.get(id)) n->mesh = nullptr;
    Assets::loaded.erase("mframe");
  }
  RenderServer rs{std::make_unique<NullBackend>()};
  Tree_ tree;
  std::vector<PlayerRecord> players;
  std::map<int, EntPtr> ents;
  json cars = json::object();
  Things things;
};

TEST_F(ThingsPickUnit, AMapPartsMeshIsStretchedOntoItsBoxOnceLoaded) {
  const Id row = Things::MAP;
  const Vec3 ahead{0, 0, -1};
  // Not loaded yet: the collision hit's distance stands.
  EXPECT_EQ(things.touches(row, {0, 0, 0}, ahead, 9.5f), 9.5f);
  auto mesh = std::make_shared<AssetMesh>(&rs, frame_mesh(rs));
  Assets::loaded["mframe"] = Assets::Held{mesh, &typeid(AssetMesh), true, false};
  // The unit frame fills the 8 × 6 box: its hole spans x ±2, y ±1.5 around the box's centre.
  EXPECT_EQ(things.touches(row, {0, 0, 0}, ahead, 9.5f), -1) << "through the hole";
  EXPECT_NEAR(things.touches(row, {0, 2.5f, 0}, ahead, 9.5f), 10, 1e-3) << "onto the frame";
  EXPECT_NEAR(things.touches(row, {3, 0, 0}, ahead, 9.5f), 10, 1e-3) << "onto its right side";
  EXPECT_EQ(things.touches(row, {4.5f, 0, 0}, ahead, 9.5f), -1) << "beside the box";
  // Things without a mesh to test keep the distance they were hit at.
  EXPECT_EQ(things.touches(13, {0, 0, 0}, ahead, 7), 7);
  EXPECT_EQ(things.touches(Things::NONE, {0, 0, 0}, ahead, 7), 7);
}

TEST_F(ThingsPickUnit, ATreePartIsTestedAgainstItsDrawnMeshWhereverItsNodeIsPlaced) {
  PartMesh drawn(&rs);
  drawn.set_mesh(frame_mesh(rs));
  // The node stretches the unit frame to 4 × 4 and stands it 5 ahead, turned to face +x.
  Transform3D t;
  t.basis.rows[0] = {0, 0, 1};
  t.basis.rows[1] = {0, 4, 0};
  t.basis.rows[2] = {-4, 0, 0};
  t.origin = {5, 0, 0};
  drawn.set_transform(t);
  tree.get(11)->mesh = &drawn;
  EXPECT_EQ(things.touches(11, {0, 0, 0}, {1, 0, 0}, 3), -1) << "through the hole";
  EXPECT_NEAR(things.touches(11, {0, 1.5f, 0}, {1, 0, 0}, 3), 5, 1e-3) << "onto the frame";
  // A node without a mesh of its own gives the collision distance.
  PartMesh bare(&rs);
  tree.get(12)->mesh = &bare;
  EXPECT_EQ(things.touches(12, {0, 0, 0}, {1, 0, 0}, 3), 3);
}

TEST_F(ThingsPickUnit, LooseListsTheShownTreePartsThatNoRayCanHit) {
  EXPECT_TRUE(things.loose().empty()) << "nothing is drawn yet";
  PartMesh door(&rs), hidden(&rs);
  hidden.set_visible(false);
  tree.get(11)->mesh = &door;
  tree.get(12)->mesh = &hidden;
  // Without part drawing no part has a collision body: the shown one is loose, the hidden one
  // is not drawn and the folder has nothing to draw.
  EXPECT_EQ(things.loose(), std::vector<Id>{11});
  EXPECT_TRUE(things.visible(11));
  EXPECT_FALSE(things.visible(12));
}

}  // namespace
}  // namespace kiv
