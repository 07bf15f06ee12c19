#pragma once
// A world built and streamed headless: a scene tree whose frames drive the content layer's pump,
// a null render world, and mesh loads the test opens, holds or fails one by one.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "asset_mesh.h"
#include "assets.h"
#include "bytes.h"
#include "platform/loop.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "scene/bodies.h"
#include "support/fresh_assets.h"
#include "world/batches.h"
#include "world/item.h"
#include "world/stream.h"
#include "world/unit_meshes.h"
#include "world/world.h"

namespace kiv::testing {

// One part of a small test map.
struct Part {
  Vec3 at;
  Vec3 size{2, 2, 2};
  int kind = 0;   // Block
  int mesh = -1;  // index into "meshIds"
  int flags = 9;  // can collide, visible
};

struct SmallMap {
  nlohmann::json head;
  std::string bin;
};

// A map of these parts; part p with a mesh index m draws mesh id "mesh" + m.
inline SmallMap map_of(const std::vector<Part>& parts,
                       nlohmann::json spawns = nlohmann::json::array({{"s", 0, 0, 0}})) {
  std::vector<std::uint8_t> f, i;
  int meshes = 0;
  for (const Part& p : parts) {
    for (float v : {p.at.x, p.at.y, p.at.z, 0.f, 0.f, 0.f, 1.f, p.size.x, p.size.y, p.size.z, 0.f, 0.f, 0.f})
      Bytes::put_f32(f, v);
    for (int v : {p.kind, 0, p.mesh, 0x808080, 0, p.flags}) Bytes::put_i32(i, v);
    meshes = std::max(meshes, p.mesh + 1);
  }
  nlohmann::json ids = nlohmann::json::array();
  for (int m = 0; m < meshes; ++m) ids.push_back("mesh" + std::to_string(m));
  SmallMap out;
  out.head = {
      {"count", parts.size()},
      {"dir",
       {{"F", {{"off", 0}, {"len", f.size() / 4}}}, {"I", {{"off", f.size()}, {"len", i.size() / 4}}}}},
      {"spawns", spawns},
      {"meshIds", ids}};
  out.bin.assign(f.begin(), f.end());
  out.bin.append(i.begin(), i.end());
  return out;
}

// Mesh loads answered by the test: at once with a box when `hold` is off, else when opened.
struct MeshGates {
  RenderServer* rs = nullptr;
  bool hold = false;
  std::vector<std::string> asked;  // in the order the fetches asked
  std::map<std::string, Resolver<std::shared_ptr<AssetMesh>>> held;

  std::vector<MeshId> made;  // every mesh handed out

  std::shared_ptr<AssetMesh> box() {
    made.push_back(rs->mesh_create(UnitMeshes::make("box")));
    return std::make_shared<AssetMesh>(rs, made.back());
  }
  // Answers a held load with a mesh (or with nothing, a failed load).
  void open(const std::string& name, bool good = true) {
    auto it = held.find(name);
    ASSERT_NE(it, held.end()) << name;
    it->second.resolve(good ? box() : nullptr);
    held.erase(it);
  }
  Stream::MeshLoader loader() {
    return [this](std::string name, bool, double, double) { return load(this, std::move(name)); };
  }
  static Task<std::shared_ptr<AssetMesh>> load(MeshGates* g, std::string name) {
    g->asked.push_back(name);
    if (!g->hold) co_return g->box();
    auto [pending, resolver] = make_pending<std::shared_ptr<AssetMesh>>();
    g->held[name] = resolver;
    co_return co_await std::move(pending);
  }
};

class WorldFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    tree = std::make_unique<SceneTree>();
    fresh_assets(tree.get());
    Bodies::answers = false;
    rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
    Assets::render = rs.get();
    gates.rs = rs.get();
    world = std::make_unique<World>();
    world->stream->load_mesh = gates.loader();
    world->stream->prefetch = [this](std::vector<Assets::AheadItem>& items) {
      for (auto& i : items) {
        i.ticket = std::make_shared<Ask>(i.d);
        prefetched.push_back(i.shape);
      }
    };
  }
  void TearDown() override {
    gates.held.clear();
    world.reset();
    Tasks::cancel_all();
    Loop::run_pending();
    tree.reset();
    Assets::tree = nullptr;
    Assets::leave();
    Assets::render = nullptr;
    rs.reset();
    Loop::clear();
    Assets::hurry = true;
    Bodies::answers = false;
  }

  // Frames until done() holds or a deadline passes; the loop's queue and the pump run each frame.
  bool frames_until(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Loop::wait(std::chrono::milliseconds(1));
      tree->frame(0.016);
    }
    return true;
  }
  // A few frames, so that whatever could run has run.
  void frames(int n) {
    for (int k = 0; k < n; ++k) {
      Loop::wait(std::chrono::milliseconds(1));
      tree->frame(0.016);
    }
  }

  // Builds and waits until `build` returns (streaming has begun by then).
  bool build(const nlohmann::json& head, const std::string& bin, World* w = nullptr) {
    bool done = false;
    spawn([](World* w, nlohmann::json h, std::string b, bool* d) -> Task<void> {
      co_await w->build(std::move(h), std::move(b));
      *d = true;
    }(w ? w : world.get(), head, bin, &done));
    return frames_until([&] { return done; });
  }
  bool build(const SmallMap& m, World* w = nullptr) { return build(m.head, m.bin, w); }

  // Waits until the items being measured have been measured again and settled.
  bool measured() {
    return frames_until([&] { return !world->stream->measuring; });
  }

  std::unique_ptr<SceneTree> tree;
  std::unique_ptr<RenderServer> rs;
  MeshGates gates;
  std::vector<std::string> prefetched;
  std::unique_ptr<World> world;
};

}  // namespace kiv::testing
