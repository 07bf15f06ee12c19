// Frame time of ambient occlusion through the GL backend offscreen, at the sizes and blur passes
// a view's quality can ask for, each beside the same frame without occlusion measured in the
// same run: the ratio is what the occlusion costs on this renderer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "platform/gl_backend.h"
#include "platform/gl_context.h"
#include "platform/log.h"
#include "platform/render_fixtures.h"
#include "platform/render_server.h"

namespace kiv {
namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 540;

struct Scene {
  std::unique_ptr<GlContext> ctx;
  GlBackend* gl = nullptr;
  std::unique_ptr<RenderServer> rs;
  Environment env;
};

// A floor with a grid of boxes standing on it: creases everywhere the view looks.
Scene make_scene() {
  Scene s;
  s.ctx = GlContext::offscreen(kWidth, kHeight);
  if (!s.ctx) return s;
  auto backend = GlBackend::create(*s.ctx);
  if (!backend) {
    s.ctx.reset();
    return s;
  }
  s.gl = backend.get();
  s.rs = std::make_unique<RenderServer>(std::move(backend));
  RenderServer& rs = *s.rs;
  rs.viewport_set_size(rs.main_viewport(), kWidth, kHeight);
  Camera cam;
  cam.transform = Transform3D::looking_at({0, 12, 22}, {0, 0, 0});
  cam.far = 200;
  rs.viewport_set_camera(rs.main_viewport(), cam);
  MeshId mesh = rs.mesh_create(test::box_mesh());
  MaterialId m =
      rs.material_create(rs.shader_create("shader_type spatial;\nvoid fragment() { ALBEDO = vec3(0.8); }\n"));
  auto put = [&](Vec3 at, Vec3 size) {
    InstanceId i = rs.instance_create(rs.main_world());
    rs.instance_set_mesh(i, mesh);
    rs.instance_set_material(i, m);
    Transform3D t;
    t.basis.rows[0] = {size.x, 0, 0};
    t.basis.rows[1] = {0, size.y, 0};
    t.basis.rows[2] = {0, 0, size.z};
    t.origin = at;
    rs.instance_set_transform(i, t);
  };
  put({0, -0.5f, 0}, {80, 1, 80});
  for (int z = -5; z <= 5; ++z)
    for (int x = -5; x <= 5; ++x) put({x * 3.0f, 0.75f, z * 3.0f}, {1.5f, 1.5f + 0.2f * ((x + z) & 3), 1.5f});
  Light sun;
  sun.transform = Transform3D::looking_at({0, 0, 0}, {-0.3f, -1, -0.4f}, {1, 0, 0});
  rs.light_create(rs.main_world(), sun);
  s.env.ambient_energy = 0.6f;
  s.env.ambient_colour = {1, 1, 1};
  s.env.ssao_radius = 2.6f;
  s.env.ssao_intensity = 2.6f;
  s.env.ssao_power = 1.1f;
  rs.world_set_environment(rs.main_world(), s.env);
  return s;
}

double frame_ms(Scene& s) {
  const auto start = std::chrono::steady_clock::now();
  s.rs->draw();
  int w = 0, h = 0;
  s.gl->read_main(w, h);  // waits for the frame to finish
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void switch_occlusion(Scene& s, bool on) {
  s.env.ssao = on;
  s.rs->world_set_environment(s.rs->main_world(), s.env);
}

void set_occlusion(Scene& s, bool on, bool half, int passes, EffectQuality quality = EffectQuality::low) {
  switch_occlusion(s, on);
  ViewQuality q = s.rs->viewport_quality(s.rs->main_viewport());
  q.ssao = quality;
  q.ssao_half_size = half;
  q.ssao_blur_passes = passes;
  s.rs->viewport_set_quality(s.rs->main_viewport(), q);
}

// Arguments: half size (0 or 1), blur passes, quality (EffectQuality). Frames with and without
// occlusion alternate, so that both meet the same load of a shared machine.
void BM_Occlusion(benchmark::State& state) {
  log::set_quiet(true);
  Scene s = make_scene();
  if (!s.rs) {
    state.SkipWithError("no offscreen GL");
    return;
  }
  set_occlusion(s, true, state.range(0) != 0, static_cast<int>(state.range(1)),
                static_cast<EffectQuality>(state.range(2)));
  frame_ms(s);  // the first frame after a change makes the targets
  double with = 0, without = 0;
  int n = 0;
  for (auto _ : state) {
    switch_occlusion(s, true);
    with += frame_ms(s);
    switch_occlusion(s, false);
    without += frame_ms(s);
    ++n;
  }
  const double ms = n ? with / n : 0, base = n ? without / n : 0;
  state.counters["frame_ms"] = ms;
  state.counters["no_occlusion_ms"] = base;
  state.counters["ratio_to_none"] = base > 0 ? ms / base : 0;
}
// What the quality levels ask (half size, two passes, very low to medium), then full size.
BENCHMARK(BM_Occlusion)
    ->Args({1, 2, 0})
    ->Args({1, 2, 1})
    ->Args({1, 2, 2})
    ->Args({0, 0, 1})
    ->Args({0, 2, 1})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv
