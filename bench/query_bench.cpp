// The scripts' scene queries, one frame's worth: 10,000 rays and 1,000 sphere casts through the
// query path (arguments read, filtered, answered as JSON) against the sample town's static
// colliders, beside the same rays against an empty world (the cost of the path alone).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "../tools/testserver/town.h"
#include "assets.h"
#include "headless_world.h"
#include "place/vm_query.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/null_backend.h"
#include "platform/physics.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "scene/bodies.h"
#include "world/batches.h"
#include "world/stream.h"
#include "world/world.h"

namespace kiv {
namespace {

using json = nlohmann::json;

double seconds_of(auto&& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Rays from head height anywhere over the town, 200 units long, level or down a little; sphere
// casts of radius 1 dropped 30 units.
struct Frame {
  std::vector<json> rays, spheres;
  explicit Frame(std::uint64_t seed) {
    testserver::town_detail::Random rng{seed};
    const float half = testserver::Town::HALF;
    for (int i = 0; i < 10000; ++i) {
      const float x = rng.between(-half, half), z = rng.between(-half, half), a = rng.between(0, 6.283f);
      rays.push_back({{"o", {x, 5, z}}, {"d", {200 * std::cos(a), -rng.between(0, 10), 200 * std::sin(a)}}});
    }
    for (int i = 0; i < 1000; ++i)
      spheres.push_back({{"o", {rng.between(-half, half), 25, rng.between(-half, half)}},
                         {"r", 1},
                         {"d", {0, -30, 0}}});
  }
};

void BM_QueriesPerFrame(benchmark::State& state) {
  log::set_quiet(true);
  const auto town = testserver::Town::make();
  auto tree = std::make_unique<SceneTree>();
  RenderServer rs(std::make_unique<NullBackend>());
  Assets::tree = tree.get();
  Assets::render = &rs;
  Assets::hurry = true;
  Bodies::answers = false;  // the town's colliders are made in the client's own space
  auto world = std::make_unique<World>();
  bench::build_until_settled(*world, town.head, town.bin, *tree);
  Physics empty;
  SceneLook in_town, nowhere;
  in_town.physics = &world->batches->physics();
  nowhere.physics = &empty;
  const Frame frame(7);
  double rays = 0, spheres = 0, bare = 0, bullet = 0;
  std::int64_t hits = 0;
  for (auto _ : state) {
    rays += seconds_of([&] {
      for (const json& r : frame.rays) hits += in_town.look("ray", r).is_object();
    });
    spheres += seconds_of([&] {
      for (const json& s : frame.spheres) hits += in_town.look("sphere", s).is_object();
    });
    bare += seconds_of([&] {
      for (const json& r : frame.rays) benchmark::DoNotOptimize(nowhere.look("ray", r));
    });
    // The same rays through Bullet's own convex test of every box, for comparison.
    Physics::plain_rays = true;
    bullet += seconds_of([&] {
      for (const json& r : frame.rays) benchmark::DoNotOptimize(in_town.look("ray", r));
    });
    Physics::plain_rays = false;
  }
  const double colliders = in_town.physics->shape_count();
  world.reset();
  bench::end_headless(tree);
  const double n = double(state.iterations());
  state.counters["rays_ms"] = 1000 * rays / n;
  state.counters["spheres_ms"] = 1000 * spheres / n;
  state.counters["frame_ms"] = 1000 * (rays + spheres) / n;
  state.counters["empty_rays_ms"] = 1000 * bare / n;
  state.counters["rays_over_empty"] = rays / bare;
  state.counters["bullet_rays_ms"] = 1000 * bullet / n;
  state.counters["hit_share"] = double(hits) / n / 11000;
  state.counters["colliders"] = colliders;
}
BENCHMARK(BM_QueriesPerFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace kiv
