// The frame sample's knobs on the running client: the resolution setting, the main view's scale,
// antialiasing and occlusion culling, and the world's environment and grass.
#include "core/settings.h"
#include "diag/frame_sample.h"
#include "main_node.h"
#include "platform/render_server.h"
#include "world/env.h"
#include "world/grass.h"
#include "world/world.h"

namespace kiv {

namespace {

// When a probe function is set, its answer wins over the host's world, even when that answer is
// null; callers test the pointer.
World* world_of() {
  if (Settings::probe.world) return Settings::probe.world();
  return Settings::host ? Settings::host->world : nullptr;
}

int msaa_setting(Msaa m) { return m == Msaa::off ? 0 : m == Msaa::x2 ? 1 : m == Msaa::x4 ? 2 : 3; }
// Values outside 0 … 3 fall to the nearest end: -1 gives off and 7 gives x8. Within the range it
// undoes msaa_setting, so a state that was read can be written back unchanged.
Msaa msaa_of(int s) { return s <= 0 ? Msaa::off : s == 1 ? Msaa::x2 : s == 2 ? Msaa::x4 : Msaa::x8; }

}  // namespace

// The lambdas capture nothing and look up the renderer and the world on each call, so no pointer
// is held across the frames of a sample. What is absent at that moment is skipped.
FrameSample::Knobs FrameSample::of_client() {
  Knobs k;
  k.get = [] {
    State s;
    s.resolution = Settings::text("resolution");
    if (RenderServer* rs = Settings::view_server()) {
      const ViewportId v = rs->main_viewport();
      s.scale = rs->viewport_render_scale(v);
      s.msaa = msaa_setting(rs->viewport_quality(v).msaa);
      s.culling = rs->viewport_occlusion_culling(v);
    }
    if (World* w = world_of()) {
      if (w->env) {
        s.ao = w->env->ao_allowed;
        s.sample_mode = w->env->sample_mode;
        // Derived from the world's mode, which is also what `set` writes back: sun shadows travel
        // in sample_mode.
        s.sun_shadows = s.sample_mode != "no-sun-shadows";
      }
      if (w->grass) s.grass = w->grass->visible();
    }
    return s;
  };
  k.set = [](const State& s) {
    // The live value only: a sample never stores a setting.
    Settings::v["resolution"] = s.resolution;
    // Applied before the explicit scale below, so that s.scale has the last word for the main
    // view.
    Settings::apply("resolution");
    if (RenderServer* rs = Settings::view_server()) {
      const ViewportId v = rs->main_viewport();
      rs->viewport_set_render_scale(v, s.scale);
      // Read, change one field, write: the view's other quality fields keep their values.
      ViewQuality q = rs->viewport_quality(v);
      q.msaa = msaa_of(s.msaa);
      rs->viewport_set_quality(v, q);
      rs->viewport_set_occlusion_culling(v, s.culling);
    }
    if (World* w = world_of()) {
      if (w->env) {
        w->env->sample_mode = s.sample_mode;
        // The strength is passed back as it is; only the permission changes.
        w->env->occlusion(w->env->ao_strength, s.ao);
      }
      if (w->grass) w->grass->set_visible(s.grass);
    }
  };
  k.read = [] {
    Reading r;
    if (RenderServer* rs = Settings::view_server()) {
      const auto& st = rs->stats();
      r.gpu_ms = st.gpu_ms;
      r.cpu_draw_ms = st.cpu_render_ms + st.cpu_build_ms;
      r.calls = double(st.counters.draw_calls);
      r.primitives = double(st.counters.triangles);
      r.visible_primitives = double(st.counters.triangles);
      r.scale = rs->viewport_render_scale(rs->main_viewport());
    }
    return r;
  };
  k.quality = [] { return Settings::text("quality"); };
  k.tag = [] { return Settings::tag(Settings::level); };
  k.size = [] {
    std::array<int, 2> out{0, 0};
    if (RenderServer* rs = Settings::view_server()) {
      const Float2 s = rs->viewport_size(rs->main_viewport());
      out = {int(s.x), int(s.y)};
    }
    return out;
  };
  return k;
}

}  // namespace kiv
