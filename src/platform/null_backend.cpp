/*
 * Turns a frame plan into numbers and a readable summary instead of pixels. render() replaces the
 * previous summary, copies ids, instance counts and levels of detail out of each view, runs the
 * overlay when the last view is the main one, and returns count(). Counting keeps no state, so it
 * can also be asked of a plan that is never rendered.
 */
#include "platform/null_backend.h"

namespace kiv {

NullBackend::NullBackend() {
  for (auto f : {TextureFormat::r8, TextureFormat::rg8, TextureFormat::rgba8, TextureFormat::rgba16f,
                 TextureFormat::rgb32f, TextureFormat::rgba32f, TextureFormat::r16f}) {
    supported_.insert(f);
  }
}

void NullBackend::set_supported(TextureFormat format, bool yes) {
  if (yes)
    supported_.insert(format);
  else
    supported_.erase(format);
}

const NullBackend::View* NullBackend::last_view(ViewportId id) const {
  for (auto& v : last_) {
    if (v.viewport == id) return &v;
  }
  return nullptr;
}

FrameCounters NullBackend::count(const FramePlan& plan) {
  FrameCounters c;
  auto triangles = [](const DrawItem& d) -> std::uint64_t {
    const MeshArrays& a = d.mesh->arrays;
    // A chosen level of detail has its own index list; otherwise the base indices count, or the
    // bare positions when the mesh has none.
    std::size_t idx = d.lod >= 0 ? a.lods[d.lod].indices.size()
                                 : (a.indices.empty() ? a.positions.size() : a.indices.size());
    // Whole triangles first, then instances: 36 indices drawn 10 times give 120.
    return idx / 3 * static_cast<std::uint64_t>(d.instances);
  };
  for (const ViewPlan& v : plan.views) {
    for (auto* list : {&v.opaque, &v.transparent}) {
      for (const DrawItem& d : *list) {
        ++c.draw_calls;
        c.instances += d.instances;
        c.triangles += triangles(d);
      }
    }
    for (const ShadowPlan& s : v.shadows) {
      const Light& l = s.light->light;
      int passes = l.type == LightType::omni   ? 6
                   : l.type == LightType::spot ? 1
                                               : std::clamp(l.shadow_splits, 1, 4);
      // Three splits are charged as four, so 5 casters under such a light add 20 shadow draws.
      if (passes == 3) passes = 4;
      c.shadow_draw_calls += s.casters.size() * passes;
    }
  }
  // draw_calls includes the shadow draws, while instances and triangles cover the colour passes
  // only.
  c.draw_calls += c.shadow_draw_calls;
  return c;
}

FrameCounters NullBackend::render(const FramePlan& plan) {
  // Pointers from last_view() do not survive this.
  last_.clear();
  for (const ViewPlan& v : plan.views) {
    View out;
    out.viewport = v.viewport ? v.viewport->id : ViewportId::none;
    out.render_width = v.render_width;
    out.render_height = v.render_height;
    out.lights = static_cast<int>(v.lights.size());
    out.sky = v.sky_material != nullptr;
    for (auto& d : v.opaque) out.opaque.push_back({d.instance->id, d.instances, d.lod});
    for (auto& d : v.transparent) out.transparent.push_back({d.instance->id, d.instances, d.lod});
    for (auto& s : v.shadows) {
      std::vector<Drawn> casters;
      for (auto& d : s.casters) casters.push_back({d.instance->id, d.instances, d.lod});
      out.shadows.emplace_back(s.light->id, std::move(casters));
    }
    last_.push_back(std::move(out));
  }
  if (overlay && !plan.views.empty()) {
    const ViewPlan& main = plan.views.back();
    if (main.viewport && main.viewport->main) overlay(main.width, main.height);
  }
  return count(plan);
}

}  // namespace kiv
