// Player characters in a real session with kiv-testserver and its remote scripts: the entity
// table links every avatar to its character model in the tree, the limbs take the model's joints,
// and the limbs wear the clothing templates the server serves, sewn.
#include <gtest/gtest.h>

#include <chrono>

#include "ent.h"
#include "main_node.h"
#include "platform/engine.h"
#include "platform/render_server.h"
#include "scene/avatar.h"
#include "scene/body.h"
#include "scene/part_mesh.h"
#include "support/joined_client.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

class CharactersE2e : public JoinedClient {};

PartMesh* mesh_of(Avatar* a, const char* limb) {
  auto it = a->limbs.find(limb);
  if (it == a->limbs.end()) return nullptr;
  for (const auto& n : it->second->children())
    if (auto* m = dynamic_cast<PartMesh*>(n.get())) return m;
  return nullptr;
}

TEST_F(CharactersE2e, BotsAndTheOwnCharacterAreLinkedAndDressed) {
  TestServer server({"--bots", "2", "--vm"});
  ASSERT_TRUE(server.started());
  Main* m = start(server, {"--vm", "remote"}, "Dee");
  ASSERT_TRUE(frames_until([&] { return m->hello && m->me() && m->me()->node && playing(m); }, 15s));

  // Every character entity's avatar links to its model: six limbs, none loose.
  auto avatars = [&] {
    std::vector<Avatar*> out;
    for (auto& [id, e] : m->ents)
      if (e->kind == "char" && e->node) out.push_back(e->node);
    return out;
  };
  ASSERT_TRUE(frames_until(
      [&] {
        auto all = avatars();
        if (all.size() < 3) return false;
        for (Avatar* a : all)
          if (a->parts.size() != 6 || !a->loose.empty()) return false;
        return true;
      },
      15s));
  int hats = 0;
  for (Avatar* a : avatars()) {
    EXPECT_EQ(a->joints.size() >= 5, true) << a->title;
    for (auto& [j, l] : a->joints)
      if (l.limb.empty()) ++hats;
  }
  EXPECT_EQ(hats, 1) << "the second character wears a hat, drawn by the tree under its head";

  // The shirts arrive sewn and the head meshes and faces load.
  RenderServer* rs = Engine::render();
  ASSERT_NE(rs, nullptr);
  auto shirted = [&](Avatar* a) {
    PartMesh* torso = mesh_of(a, "Torso");
    return torso && rs->material_param(torso->material(), "has_shirt") == ShaderValue{1} &&
           rs->material_param(torso->material(), "has_pants") == ShaderValue{1};
  };
  EXPECT_TRUE(frames_until(
      [&] {
        for (Avatar* a : avatars())
          if (!shirted(a)) return false;
        return true;
      },
      15s));
  // Two characters in different outfits wear different materials; the head is the tree's now.
  auto all = avatars();
  EXPECT_NE(mesh_of(all[0], "Torso")->material(), mesh_of(all[1], "Torso")->material());
  EXPECT_FALSE(Body::head_tag(mesh_of(all[0], "Head")).empty());
}

}  // namespace
}  // namespace kiv
