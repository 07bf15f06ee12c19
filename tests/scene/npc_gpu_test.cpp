// The generated place's non-player character drawn through the GL backend by the replicated
// tree, with its meshes and pictures fetched from kiv-testserver: the sewn shirt shows on its
// torso and arms, the trousers on its legs and the face on its head; after the server's shirt
// change the torso shows the new shirt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "../../tools/testserver/npc.h"
#include "assets.h"
#include "platform/http.h"
#include "scene/body.h"
#include "scene/part_looks.h"
#include "scene/part_mesh.h"
#include "scene/parts.h"
#include "scene/tree_.h"
#include "store.h"
#include "support/fresh_assets.h"
#include "support/scene_gpu.h"
#include "support/test_server.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testserver::Npc;

class NpcGpu : public test::SceneGpu {
 protected:
  void SetUp() override {
    SceneGpu::SetUp();
    user_ = fs::temp_directory_path() / ("kiv-npc-gpu-" + std::to_string(::getpid()));
    fs::remove_all(user_);
    fs::create_directories(user_);
    if (const char* old = std::getenv("KIV_USER_DIR")) old_user_ = old;
    ::setenv("KIV_USER_DIR", user_.c_str(), 1);
    fresh_assets(tree.get());
    Assets::render = rs_.get();
  }
  void TearDown() override {
    if (dm_) dm_->clear();
    SceneGpu::TearDown();
    Assets::tree = nullptr;
    Assets::render = nullptr;
    Assets::leave();
    Body::leave();
    Body::forget(rs_.get());
    PartLooks::forget(rs_.get());
    if (old_user_.empty())
      ::unsetenv("KIV_USER_DIR");
    else
      ::setenv("KIV_USER_DIR", old_user_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(user_, ec);
  }
  bool frames_until(const std::function<bool()>& done, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Loop::wait(std::chrono::milliseconds(2));
      tree->frame(1 / 60.0);
    }
    return true;
  }
  // The content store opened on the server's file list, as a joining client opens it.
  bool open_store(const TestServer& server) {
    HttpRequest r;
    r.url = server.url() + "/status";
    r.timeout_ms = 5000;
    const json status = json::parse(Http::perform(r).body, nullptr, false);
    const std::string version = status.is_object() ? status.value("files", "") : "";
    if (version.empty()) return false;
    Assets::host = server.url();
    Store::start(tree.get());
    auto done = std::make_shared<std::optional<bool>>();
    spawn([](std::string host, std::string v, std::shared_ptr<std::optional<bool>> out) -> Task<void> {
      *out = co_await Store::open(std::move(host), std::move(v));
    }(server.url(), version, done));
    return frames_until([&] { return done->has_value(); }, std::chrono::seconds(15)) && **done;
  }
  PartMesh* mesh(Tree_::Id id) const { return dm_->drawing() ? dm_->drawing()->mesh_of(id) : nullptr; }
  // Dressed: the garments sewn onto the torso's material, the limb and head meshes loaded and
  // the face on the head.
  bool dressed(int changes) {
    PartMesh* torso = mesh(Npc::TORSO);
    PartMesh* head = mesh(Npc::HEAD);
    if (!torso || !head) return false;
    const MaterialId body = Body::material(rs_.get(), Npc::shirt_at(changes), Npc::pants(), "");
    const Color skin{float(Npc::SKIN[0]), float(Npc::SKIN[1]), float(Npc::SKIN[2]), 1};
    const MaterialId face = Body::round_head(rs_.get(), skin, Body::FACE);
    return torso->material() == body && rs_->material_param(body, "has_shirt") == ShaderValue{1} &&
           rs_->material_param(body, "has_pants") == ShaderValue{1} &&
           torso->mesh() != Body::limb_mesh(rs_.get(), "Torso") && head->material() == face &&
           head->mesh() != MeshId::none && rs_->material_param(face, "has_face") == ShaderValue{1};
  }
  test::Rgb seen(const Camera& cam, Vec3 p) {
    auto q = cam.project(p, Float2{kW, kH});
    EXPECT_TRUE(q);
    return q ? at(*q) : test::Rgb{0, 0, 0};
  }

  Tree_* dm_ = nullptr;
  fs::path user_;
  std::string old_user_;
};

TEST_F(NpcGpu, TheGuideShowsItsClothesAndFaceAndItsNewShirt) {
  TestServer server;
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(open_store(server));
  light_scene({0.1f, 0.1f, 0.12f}, 0.8f);
  dm_ = tree->root()->add<Tree_>();
  dm_->render = rs_.get();
  json ops = json::array({json::array({"new", 1, "Workspace", nullptr, json::object()})});
  for (json& op : Npc::ops(1)) ops.push_back(std::move(op));
  dm_->apply(ops, true);
  ASSERT_TRUE(frames_until([&] { return dressed(0); }, std::chrono::seconds(20)));
  tree->frame(1 / 60.0);

  // From the front (it faces −z), level with its chest.
  const float x = float(Npc::X), z = float(Npc::Z);
  const Camera cam = look({x, 3.2f, z - 9}, {x, 3, z});
  frame("npc_dressed");
  auto px = [&](float dx, float y) { return seen(cam, {x + dx, y, z - 0.5f}); };
  const test::Rgb chest = px(0.3f, 3.2f), arm = px(1.5f, 3.2f), leg = px(0.5f, 1.2f);
  EXPECT_GT(chest.r, chest.b + 40) << "the red shirt on the torso front";
  EXPECT_GT(arm.r, arm.b + 40) << "and on the arms";
  EXPECT_GT(leg.b, leg.r + 15) << "navy trousers on the legs";
  // The face: dark eyes on the skin-coloured head (the classic head is 1.2 × 1.25 across).
  const test::Rgb cheek = seen(cam, {x + 0.55f, 4.3f, z - 0.75f});
  int dark = 0;
  for (float dx = -0.5f; dx <= 0.5f; dx += 0.05f)
    for (float y = 4.4f; y <= 4.9f; y += 0.05f) {
      const test::Rgb p = seen(cam, {x + dx, y, z - 0.75f});
      if (p.r + p.g + p.b < 120) ++dark;
    }
  EXPECT_GT(cheek.r, cheek.b + 40) << "the yellow skin of the head";
  EXPECT_GT(dark, 3) << "the face's eyes on the head";

  // The server puts on the second (blue) shirt: the torso shows it.
  dm_->apply(json::array({Npc::reshirt(1)}), true);
  ASSERT_TRUE(frames_until([&] { return dressed(1); }, std::chrono::seconds(15)));
  tree->frame(1 / 60.0);
  frame("npc_new_shirt");
  const test::Rgb blue = px(0.3f, 3.2f);
  EXPECT_GT(blue.b, blue.r + 40) << "the blue shirt on the torso front";
}

}  // namespace
}  // namespace kiv
