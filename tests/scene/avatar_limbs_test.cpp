// The character places its own limb meshes: each frame their instances stand where the limbs'
// nodes put them, as each mesh placing itself from its own chain would, while the tree calls
// one node a character.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/avatar.h"
#include "scene/body.h"
#include "scene/part_mesh.h"

namespace kiv {
namespace {

EntityState swimming(float x, float turn) {
  EntityState s;
  s.v[0] = x;
  s.v[1] = 2;
  s.v[4] = std::sin(turn / 2);
  s.v[6] = std::cos(turn / 2);
  s.v[7] = 3;
  s.v[15] = Avatar::SWIM;  // the stroke moves every limb from frame to frame
  return s;
}

PartMesh* mesh_of(Avatar& a, const char* limb) {
  Node3D* holder = a.limbs[limb];
  return holder ? static_cast<PartMesh*>(holder->find("Mesh")) : nullptr;
}

void expect_placed(const RenderServer& rs, Avatar& a, const std::string& what) {
  for (const char* limb : Avatar::LIMBS) {
    PartMesh* m = mesh_of(a, limb);
    ASSERT_NE(m, nullptr) << limb;
    const InstanceRecord* rec = rs.instance(m->instance());
    ASSERT_NE(rec, nullptr) << limb;
    const Transform3D want = m->global_transform();
    const Transform3D& got = rec->transform;
    for (int r = 0; r < 3; ++r)
      EXPECT_LT((got.basis.rows[r] - want.basis.rows[r]).length(), 1e-5f) << what << " " << limb;
    EXPECT_LT((got.origin - want.origin).length(), 1e-4f) << what << " " << limb;
    EXPECT_EQ(rec->visible, m->visible_in_tree()) << what << " " << limb;
  }
}

TEST(AvatarLimbs, TheCharacterPlacesItsLimbMeshesInItsOneCall) {
  log::set_quiet(true);
  Avatar::sound = nullptr;
  {
    RenderServer rs(std::make_unique<NullBackend>());
    Avatar::render = &rs;
    SceneTree tree;
    // The characters hang under a moved and turned node, as under the main node of a place.
    auto* up = tree.root()->add<Node3D>("Main");
    up->set_transform({Basis::from_quat(Quat::from_axis_angle({0, 1, 0}, 0.7f)), {10, -3, 4}});
    auto* a = up->add<Avatar>();
    a->setup(7, "walker", false);
    auto* b = up->add<Avatar>();
    b->setup(8, "", false);

    for (int f = 0; f < 4; ++f) {
      a->update(swimming(float(f), 0.3f * float(f)), 1.0 / 60);
      b->update(swimming(-float(f), -0.2f), 1.0 / 60);
      tree.frame(1.0 / 60);
      expect_placed(rs, *a, "frame " + std::to_string(f));
      expect_placed(rs, *b, "frame " + std::to_string(f));
    }
    EXPECT_EQ(tree.listed(false), 2u) << "the two characters; no holder or mesh of theirs";
    EXPECT_EQ(tree.listed(true), 0u);
    const auto built = tree.list_builds();

    // Hidden with what it hangs under, shown again; moved by its parent alone.
    up->set_visible(false);
    tree.frame(1.0 / 60);
    expect_placed(rs, *a, "hidden");
    up->set_visible(true);
    mesh_of(*b, "Head")->set_visible(false);
    up->set_position({-5, 0, 2});
    tree.frame(1.0 / 60);
    expect_placed(rs, *a, "moved");
    expect_placed(rs, *b, "head hidden");
    EXPECT_EQ(tree.list_builds(), built);

    // A limb mesh freed apart from its character is passed by, and a mesh taken from under
    // it places itself from its own chain.
    Node3D* arm = a->limbs["Left Arm"];
    arm->remove_child(arm->find("Mesh"));
    std::unique_ptr<Node> leg_mesh = b->limbs["Left Leg"]->remove_child(mesh_of(*b, "Left Leg"));
    auto* away = tree.root()->add<Node3D>("away");
    away->set_position({0, 50, 0});
    auto* moved = static_cast<PartMesh*>(away->add_child(std::move(leg_mesh)));
    moved->set_process(true);
    tree.frame(1.0 / 60);
    const InstanceRecord* rec = rs.instance(moved->instance());
    ASSERT_NE(rec, nullptr);
    EXPECT_NEAR(rec->transform.origin.y, moved->global_transform().origin.y, 1e-4);
    tree.free_all();
    Avatar::render = nullptr;
    Body::forget(&rs);
  }
  Avatar::sound = Avatar::default_sound;
  log::set_quiet(false);
}

}  // namespace
}  // namespace kiv
