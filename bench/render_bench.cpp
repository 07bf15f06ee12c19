// Frame time of many boxes through the GL backend offscreen: one instanced batch beside the same
// boxes drawn one draw call each (the ratio is what instancing buys), and the CPU time the
// render server spends building a frame's draw lists.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/gl_backend.h"
#include "platform/gl_context.h"
#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"

namespace kiv {
namespace {

// Both the offscreen context and the main viewport take this size, so the two stay equal when it
// changes here.
constexpr int kWidth = 640;
constexpr int kHeight = 360;

// A unit cube centred on the origin. Corners are not shared between faces, so each face keeps its
// own flat normal: 6 × 4 = 24 vertices and 6 × 6 = 36 indices.
MeshArrays box() {
  MeshArrays m;
  const Vec3 n[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  for (const Vec3& f : n) {
    // The Y axis crossed with a ±Y normal would be zero and collapse the face, so those two faces
    // take X instead.
    Vec3 u = std::abs(f.y) > 0.5f ? Vec3{1, 0, 0} : Vec3{0, 1, 0}.cross(f);
    Vec3 v = f.cross(u);
    Vec3 c = f * 0.5f;
    // Taken before this face's corners are pushed, so its indices start at its own first vertex:
    // 0, 4, 8 and so on.
    auto base = static_cast<std::uint32_t>(m.positions.size());
    for (Vec3 p : {c - u * 0.5f - v * 0.5f, c + u * 0.5f - v * 0.5f, c + u * 0.5f + v * 0.5f,
                   c - u * 0.5f + v * 0.5f}) {
      m.positions.push_back(p);
      m.normals.push_back(f);
    }
    // u × v equals f, so the corners run counter-clockwise seen from outside and these two
    // triangles wind clockwise. Reordering either list flips the faces.
    for (std::uint32_t i : {0u, 2u, 1u, 0u, 3u, 2u}) m.indices.push_back(base + i);
  }
  return m;
}

// Boxes on a square grid in front of the camera, all inside the view.
Transform3D place(int i, int n) {
  // Rounded up so that n boxes fit: 10,000 gives 100, and 100,000 gives 317 with the last rows
  // left partly or wholly empty.
  int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  Transform3D t;
  // Smaller than the 0.5 spacing below, which leaves a gap of 0.1 between neighbours.
  float s = 0.4f;
  t.basis.rows[0] = {s, 0, 0};
  t.basis.rows[1] = {0, s, 0};
  t.basis.rows[2] = {0, 0, s};
  // The remainder is the column and the integer quotient the row. With n = 10,000, box 250 is
  // column 50, row 2, at x = 0, z = -24.
  t.origin = {(i % side - side / 2.0f) * 0.5f, 0, (i / side - side / 2.0f) * 0.5f};
  return t;
}

// Members are destroyed in reverse order, so the render server and the backend it owns go before
// the context that backend was created on. Keep ctx first.
struct Scene {
  std::unique_ptr<GlContext> ctx;
  std::unique_ptr<RenderServer> rs;
};

void setup_camera_and_light(RenderServer& rs, int n) {
  int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  // The grid's width, from the same side and spacing as in place(). For 10,000 boxes it is 50: the
  // camera sits at (0, 45, 45) and the far plane at 200, beyond the farthest corner at about 87.
  float extent = side * 0.5f;
  Camera cam;
  cam.transform = Transform3D::looking_at({0, extent * 0.9f, extent * 0.9f}, {0, 0, 0});
  cam.far = extent * 4;
  rs.viewport_set_camera(rs.main_viewport(), cam);
  rs.viewport_set_size(rs.main_viewport(), kWidth, kHeight);
  Light sun;
  sun.transform = Transform3D::looking_at({0, 0, 0}, {-0.3f, -1, -0.4f}, {1, 0, 0});
  rs.light_create(rs.main_world(), sun);
  Environment env;
  env.ambient_energy = 0.2f;
  env.ambient_colour = {1, 1, 1};
  rs.world_set_environment(rs.main_world(), env);
}

Scene gl_scene() {
  Scene s;
  s.ctx = GlContext::offscreen(kWidth, kHeight);
  // Either failure returns a scene with both pointers null, so callers need only test rs.
  if (!s.ctx) return s;
  auto backend = GlBackend::create(*s.ctx);
  if (!backend) {
    s.ctx.reset();
    return s;
  }
  s.rs = std::make_unique<RenderServer>(std::move(backend));
  return s;
}

// Call after the timing loop: the counters are what the stats hold after the last draw, not
// averages over the run.
void report(benchmark::State& state, RenderServer& rs, int n) {
  const FrameStats& st = rs.stats();
  state.counters["draws"] = static_cast<double>(st.counters.draw_calls);
  state.counters["build_ms"] = st.cpu_build_ms;
  state.counters["gpu_ms"] = st.gpu_ms;
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_GlInstancedBoxes(benchmark::State& state) {
  log::set_quiet(true);
  const int n = static_cast<int>(state.range(0));
  Scene s = gl_scene();
  if (!s.rs) {
    state.SkipWithError("no offscreen GL");
    return;
  }
  RenderServer& rs = *s.rs;
  setup_camera_and_light(rs, n);
  BatchId b = rs.batch_create(rs.mesh_create(box()));
  std::vector<float> rows;
  // 20 floats a box: three rows of four (a basis row, then that axis of the origin), then the
  // eight values appended after them.
  rows.reserve(static_cast<size_t>(n) * 20);
  for (int i = 0; i < n; ++i) {
    Transform3D t = place(i, n);
    for (int r = 0; r < 3; ++r) {
      rows.insert(rows.end(), {t.basis.rows[r].x, t.basis.rows[r].y, t.basis.rows[r].z,
                               r == 0   ? t.origin.x
                               : r == 1 ? t.origin.y
                                        : t.origin.z});
    }
    rows.insert(rows.end(), {(i % 7) / 7.0f, (i % 11) / 11.0f, (i % 13) / 13.0f, 1, 0, 0, 0, 0});
  }
  rs.batch_set_buffer(b, rows);
  InstanceId inst = rs.instance_create(rs.main_world());
  rs.instance_set_batch(inst, b);
  rs.draw();  // uploads
  for (auto _ : state) {
    rs.draw();
    s.ctx->present();  // waits for the GPU
  }
  report(state, rs, n);
}

void BM_GlOneDrawPerBox(benchmark::State& state) {
  log::set_quiet(true);
  const int n = static_cast<int>(state.range(0));
  Scene s = gl_scene();
  if (!s.rs) {
    state.SkipWithError("no offscreen GL");
    return;
  }
  RenderServer& rs = *s.rs;
  setup_camera_and_light(rs, n);
  MeshId mesh = rs.mesh_create(box());
  MaterialId m =
      rs.material_create(rs.shader_create("shader_type spatial;\nvoid fragment() { ALBEDO = COLOR.rgb; }\n"));
  // Mesh and material are shared and only the transform differs, but the server holds n instances
  // here against a single one in the batched run.
  for (int i = 0; i < n; ++i) {
    InstanceId inst = rs.instance_create(rs.main_world());
    rs.instance_set_mesh(inst, mesh);
    rs.instance_set_material(inst, m);
    rs.instance_set_transform(inst, place(i, n));
  }
  // Keeps the first frame's one-off work out of the timing, as in the batched run.
  rs.draw();
  for (auto _ : state) {
    rs.draw();
    s.ctx->present();
  }
  report(state, rs, n);
}

// The floor under both: a frame with nothing in it (clear, post pass, read-back wait).
void BM_GlEmptyFrame(benchmark::State& state) {
  log::set_quiet(true);
  Scene s = gl_scene();
  if (!s.rs) {
    state.SkipWithError("no offscreen GL");
    return;
  }
  setup_camera_and_light(*s.rs, 1);
  for (auto _ : state) {
    s.rs->draw();
    s.ctx->present();
  }
}

// CPU only: the server culls, picks levels and sorts, the null backend counts.
void BM_BuildFrameSingleInstances(benchmark::State& state) {
  log::set_quiet(true);
  const int n = static_cast<int>(state.range(0));
  RenderServer rs(std::make_unique<NullBackend>());
  setup_camera_and_light(rs, n);
  MeshId mesh = rs.mesh_create(box());
  for (int i = 0; i < n; ++i) {
    InstanceId inst = rs.instance_create(rs.main_world());
    rs.instance_set_mesh(inst, mesh);
    rs.instance_set_transform(inst, place(i, n));
  }
  double build = 0;
  for (auto _ : state) {
    rs.draw();
    // Summed per frame because the stats are read anew after each draw; the counter below is
    // therefore a mean, unlike the one from report().
    build += rs.stats().cpu_build_ms;
  }
  state.counters["build_ms"] = build / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * n);
}

// The GL runs spend part of each frame waiting for the GPU, which CPU time would miss, so they are
// measured by wall clock. The null backend run keeps the default CPU time.
BENCHMARK(BM_GlEmptyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlInstancedBoxes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlOneDrawPerBox)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildFrameSingleInstances)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv
