// Terrain meshing on the sample coast: chunks meshed per second by a crew of two workers (levels
// of detail, occluders, grass beds and collision lists included), and the time a build takes to
// show the chunks near the spawn point, each beside the time to download the same map bytes from
// kiv-testserver over loopback in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "../tools/testserver/coast.h"
#include "assets.h"
#include "headless_world.h"
#include "native/kiv_batch.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "scene/bodies.h"
#include "support/test_server.h"
#include "world/land_cut.h"
#include "world/terrain.h"

namespace kiv {
namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Milliseconds to fetch the coast's head and bytes from a test server over loopback.
double download_ms() {
  static const double ms = [] {
    TestServer server({"--terrain"});
    if (!server.started()) return 0.0;
    double best = 1e9;
    for (int k = 0; k < 5; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      for (const char* path : {"/data/world.json", "/data/world.bin"}) {
        HttpRequest r;
        r.url = server.url() + path;
        r.timeout_ms = 10000;
        (void)Http::perform(r);
      }
      best = std::min(best, seconds_since(t0) * 1000);
    }
    return best;
  }();
  return ms;
}

void BM_ChunksMeshedByTheCrew(benchmark::State& state) {
  log::set_quiet(true);
  const auto coast = testserver::Coast::make();
  std::string why;
  auto head = MapHead::read(coast.head, coast.bin.size(), &why);
  const auto chunks = LandCut::entries(coast.head["land"], "land");
  ChunkOptions opt;
  opt.collision = true;
  opt.shields = true;
  opt.grass_layer = 0;
  opt.native = KivBatch::crunch();
  double total = 0;
  std::int64_t made = 0;
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> crew;
    for (int w = 0; w < Terrain::WORKERS; ++w)
      crew.emplace_back([&] {
        for (std::size_t k; (k = next.fetch_add(1)) < chunks.size();)
          benchmark::DoNotOptimize(Terrain::make_chunk(*head, coast.bin, chunks[k], opt));
      });
    for (auto& t : crew) t.join();
    total += seconds_since(t0);
    made += std::int64_t(chunks.size());
  }
  state.counters["chunks_per_s"] = double(made) / total;
  state.counters["all_chunks_ms"] = total / double(state.iterations()) * 1000;
  state.counters["download_ms"] = download_ms();
}
BENCHMARK(BM_ChunksMeshedByTheCrew)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_NearChunksShown(benchmark::State& state) {
  log::set_quiet(true);
  const auto coast = testserver::Coast::make();
  double near_total = 0;
  int near = 0;
  for (auto _ : state) {
    auto tree = std::make_unique<SceneTree>();
    Assets::tree = tree.get();
    auto rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
    Assets::render = rs.get();
    Bodies::answers = false;
    auto world = std::make_unique<World>();
    // Build returns once the near chunks are shown; the time of that moment is what counts.
    bool built = false;
    const auto t0 = std::chrono::steady_clock::now();
    spawn([](World* w, nlohmann::json h, std::string b, bool* d) -> Task<void> {
      co_await w->build(std::move(h), std::move(b));
      *d = true;
    }(world.get(), coast.head, coast.bin, &built));
    while (!built) {
      Loop::wait(std::chrono::milliseconds(0));
      tree->frame(0.016);
    }
    near_total += seconds_since(t0);
    near = world->terrain ? world->terrain->near_count : 0;
    world.reset();
    bench::end_headless(tree);
  }
  state.counters["near_chunks"] = near;
  state.counters["near_ms"] = near_total / double(state.iterations()) * 1000;
  state.counters["download_ms"] = download_ms();
  state.counters["near_over_download"] =
      near_total / double(state.iterations()) * 1000 / std::max(download_ms(), 1e-3);
}
BENCHMARK(BM_NearChunksShown)->Unit(benchmark::kMillisecond)->Iterations(5);

// The frame's draw list over the coast with 2,000 boxes scattered across it, with the terrain's
// surface occluders culling and without (the cost they add to every frame, beside what they save).
void BM_PlanOverTheCoast(benchmark::State& state) {
  log::set_quiet(true);
  const bool culling = state.range(0) != 0;
  const auto coast = testserver::Coast::make();
  auto tree = std::make_unique<SceneTree>();
  Assets::tree = tree.get();
  auto rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
  Assets::render = rs.get();
  Bodies::answers = false;
  auto world = std::make_unique<World>();
  bool built = false;
  spawn([](World* w, nlohmann::json h, std::string b, bool* d) -> Task<void> {
    co_await w->build(std::move(h), std::move(b));
    *d = true;
  }(world.get(), coast.head, coast.bin, &built));
  while (!built || world->terrain->shown < coast.chunks) {
    Loop::wait(std::chrono::milliseconds(0));
    tree->frame(0.016);
  }
  MeshArrays cube;
  cube.positions = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                    {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  cube.indices = {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 4, 5, 0, 5, 1,
                  3, 2, 6, 3, 6, 7, 0, 3, 7, 0, 7, 4, 1, 5, 6, 1, 6, 2};
  const MeshId box = rs->mesh_create(cube);
  std::uint64_t seed = 1;
  for (int k = 0; k < 2000; ++k) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const float x = float((seed >> 20) % 1000) - 500, z = float((seed >> 40) % 1000) - 500;
    const InstanceId id = rs->instance_create(rs->main_world());
    rs->instance_set_mesh(id, box);
    Transform3D t;
    t.origin = {x, testserver::Coast::height(x, z) + 1, z};
    rs->instance_set_transform(id, t);
  }
  Camera cam;
  cam.transform =
      Transform3D::looking_at({-200, testserver::Coast::height(-200, 300) + 2, 300}, {100, 10, -100});
  cam.far = 3000;
  rs->viewport_set_camera(rs->main_viewport(), cam);
  rs->viewport_set_size(rs->main_viewport(), 1280, 720);
  rs->viewport_set_occlusion_culling(rs->main_viewport(), culling);
  std::size_t drawn = 0;
  for (auto _ : state) {
    const ViewPlan plan = rs->plan_view(rs->main_viewport());
    drawn = plan.opaque.size() + plan.transparent.size();
    benchmark::DoNotOptimize(drawn);
  }
  state.counters["drawn"] = double(drawn);
  state.counters["surfaces"] = double(world->terrain->occluders.size());
  world.reset();
  bench::end_headless(tree);
}
BENCHMARK(BM_PlanOverTheCoast)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv
