// 20,000 moving parts updated every frame: the moving-part batches (each part's slot rewritten,
// one upload of the bucket's buffer per frame) beside the same parts drawn one node each (each
// part's mesh instance moved and synced to the render server), in one run over the null
// renderer, each side in a render server of its own that plans the frame from a camera that sees
// the whole field. Counters: "batched_ms" and "alone_ms" per frame (the update, then the frame's
// planning), "update_batched_ms" and "update_alone_ms" for the updates alone, "speedup" alone over
// batched, and "memcpy_ms", the copy of the slot buffer's bytes, the floor any update of them pays.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/dynbatch.h"
#include "scene/part_mesh.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int PARTS = 20000;

Transform3D place(int i, int frame) {
  Transform3D t;
  float a = 0.01f * float(frame) + float(i);
  t.origin = {float(i % 200) * 3 + std::sin(a), 1, float(i / 200) * 3 + std::cos(a)};
  return t;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void BM_MovingParts(benchmark::State& state) {
  log::set_quiet(true);
  RenderServer rs(std::make_unique<NullBackend>());
  RenderServer solo_rs(std::make_unique<NullBackend>());
  Camera cam;
  cam.transform = Transform3D::looking_at({300, 200, -150}, {300, 0, 150});
  for (RenderServer* r : {&rs, &solo_rs}) {
    r->viewport_set_size(r->main_viewport(), 1280, 720);
    r->viewport_set_camera(r->main_viewport(), cam);
  }
  SceneTree st;
  auto* host = st.root()->add<Node3D>("Tree");
  MeshArrays tri;
  tri.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const MeshId mesh = rs.mesh_create(tri);
  const MaterialId mat = rs.material_create();
  const MeshId solo_mesh = solo_rs.mesh_create(tri);
  const MaterialId solo_mat = solo_rs.material_create();

  DynBatch dyn(host, &rs, nullptr, nullptr);
  for (int i = 0; i < PARTS; ++i) {
    DynBatch::Offer o;
    o.id = i + 1;
    o.group = "d";
    o.parent = host;
    o.mesh_key = "F:Block";
    o.mesh = mesh;
    o.mat_key = "P:0:0";
    o.mat = mat;
    o.part_xf = place(i, 0);
    dyn.put(o);
  }
  dyn.flush();

  auto* alone = host->add<Node3D>("Alone");
  std::vector<Node3D*> pivots;
  std::vector<PartMesh*> meshes;
  for (int i = 0; i < PARTS; ++i) {
    auto* pivot = alone->add<Node3D>("Part");
    auto* m = pivot->add<PartMesh>(&solo_rs);
    m->set_mesh(solo_mesh);
    m->set_material(solo_mat);
    pivots.push_back(pivot);
    meshes.push_back(m);
  }

  std::vector<float> from(std::size_t(PARTS) * DynBatch::PLAIN, 1.0f), to(from.size());
  double batched = 0, solo = 0, copy = 0, batched_update = 0, solo_update = 0;
  int frame = 0;
  std::vector<Transform3D> at(PARTS);
  for (auto _ : state) {
    ++frame;
    // The frame's new places, worked out before either side is timed.
    state.PauseTiming();
    for (int i = 0; i < PARTS; ++i) at[std::size_t(i)] = place(i, frame);
    state.ResumeTiming();
    auto t0 = Clock::now();
    for (int i = 0; i < PARTS; ++i) dyn.move_part(i + 1, at[std::size_t(i)]);
    dyn.flush();
    batched_update += ms_since(t0);
    rs.draw();
    batched += ms_since(t0);

    t0 = Clock::now();
    for (int i = 0; i < PARTS; ++i) {
      pivots[std::size_t(i)]->set_transform(at[std::size_t(i)]);
      meshes[std::size_t(i)]->sync();
    }
    solo_update += ms_since(t0);
    solo_rs.draw();
    solo += ms_since(t0);

    t0 = Clock::now();
    std::memcpy(to.data(), from.data(), from.size() * sizeof(float));
    benchmark::DoNotOptimize(to.data());
    copy += ms_since(t0);
  }
  const double n = double(state.iterations());
  state.counters["batched_ms"] = batched / n;
  state.counters["alone_ms"] = solo / n;
  state.counters["update_batched_ms"] = batched_update / n;
  state.counters["update_alone_ms"] = solo_update / n;
  state.counters["speedup"] = batched > 0 ? solo / batched : 0;
  state.counters["memcpy_ms"] = copy / n;
  state.counters["buckets"] = dyn.stats().buckets;
}
BENCHMARK(BM_MovingParts)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
}  // namespace kiv
