// The generated place's non-player character in a real session with kiv-testserver: its limbs
// are dressed in the templates the server serves, sewn; its head wears the face; and when the
// server changes its shirt the limbs wear the new one.
#include <gtest/gtest.h>

#include <chrono>

#include "../../tools/testserver/npc.h"
#include "main_node.h"
#include "platform/engine.h"
#include "platform/render_server.h"
#include "scene/body.h"
#include "scene/part_mesh.h"
#include "scene/parts.h"
#include "scene/tree_.h"
#include "support/joined_client.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using testserver::Npc;

class NpcE2e : public JoinedClient {};

TEST_F(NpcE2e, TheGuideIsDressedAndDressedAgainWhenItsShirtChanges) {
  TestServer server({"--dm", "7"});
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  RenderServer* rs = Engine::render();
  ASSERT_NE(rs, nullptr);
  auto mesh = [&](Tree_::Id id) -> PartMesh* {
    return m->dm && m->dm->drawing() ? m->dm->drawing()->mesh_of(id) : nullptr;
  };
  auto wears = [&](Tree_::Id id, int changes) {
    PartMesh* p = mesh(id);
    return p && p->material() == Body::material(rs, Npc::shirt_at(changes), Npc::pants(), "");
  };
  // Dressed in one of its two shirts, whichever it has on by now.
  int on = -1;
  ASSERT_TRUE(frames_until(
      [&] {
        for (int k : {0, 1})
          if (wears(Npc::TORSO, k)) on = k;
        return on >= 0;
      },
      20s))
      << "last error: " << Launch::note.dump();
  for (Tree_::Id limb : {Npc::LEFT_ARM, Npc::RIGHT_ARM, Npc::LEFT_LEG, Npc::RIGHT_LEG})
    EXPECT_TRUE(wears(limb, on)) << limb;
  // The garments arrive sewn, the limb meshes and the head mesh load, and the head wears its face.
  const Color skin{float(Npc::SKIN[0]), float(Npc::SKIN[1]), float(Npc::SKIN[2]), 1};
  EXPECT_TRUE(frames_until(
      [&] {
        PartMesh* torso = mesh(Npc::TORSO);
        PartMesh* head = mesh(Npc::HEAD);
        if (!torso || !head) return false;
        const MaterialId face = Body::round_head(rs, skin, Body::FACE);
        return rs->material_param(torso->material(), "has_shirt") == ShaderValue{1} &&
               rs->material_param(torso->material(), "has_pants") == ShaderValue{1} &&
               torso->mesh() != Body::limb_mesh(rs, "Torso") && head->material() == face &&
               rs->material_param(face, "has_face") == ShaderValue{1};
      },
      15s));
  // The server changes the shirt: the limbs wear the other one.
  EXPECT_TRUE(frames_until([&] { return wears(Npc::TORSO, on + 1) && wears(Npc::LEFT_ARM, on + 1); }, 10s));
}

}  // namespace
}  // namespace kiv
