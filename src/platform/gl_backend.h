#pragma once
// The OpenGL backend: a forward renderer (OpenGL 3.3 core, or OpenGL ES 3) with instancing,
// cascaded shadow maps for the first shadowed directional light, shadow maps for up to four
// omni or spot lights, a sky drawn by its material (which also fills a small radiance cube for
// ambient light and reflections), fog, glow, tone mapping, colour adjustments and a 3D
// colour-correction table. It renders into an HDR target at the viewport's render scale and
// writes sRGB-correct output.
//
// The backend draws in the context it was made with; that context must be current whenever the
// server draws and must outlive the backend.
#include <memory>
#include <string>

#include "platform/gl_context.h"
#include "platform/render_backend.h"

namespace kiv {

class GlBackend : public RenderBackend {
 public:
  struct Settings {
    int sun_shadow_size = 2048;   // per split
    int local_shadow_size = 512;  // per face
    int radiance_size = 32;       // per cube face
    // Items that differ only in transform and instance uniforms go to the GPU together, one
    // instanced draw each run; off, every item is drawn on its own (to compare pictures).
    bool instanced_runs = true;
  };

  // nullptr, with a logged warning, when the product's shader files are missing or do not build
  // on this driver.
  static std::unique_ptr<GlBackend> create(GlContext& context);
  static std::unique_ptr<GlBackend> create(GlContext& context, Settings settings);
  ~GlBackend() override;

  std::string_view name() const override { return "gl"; }
  bool supports(TextureFormat format) const override;
  FrameCounters render(const FramePlan& plan) override;
  double gpu_ms() const override;
  PipelineBuilds pipelines() const override;
  double view_ms(ViewportId id) const override;
  bool draws_picture(int code) const override;
  bool has_program(ShaderId id) const override;
  std::vector<std::uint8_t> read_main(int& width, int& height) override;
  std::vector<std::uint8_t> read_view(ViewportId id, int& width, int& height) override;
  std::vector<float> read_view_linear(ViewportId id, int& width, int& height) override;

  // The latest error of building a material's shader, for tools and tests ("" when none).
  std::string last_shader_error() const;

  // Per-pass GPU time, for benchmarks: while on, each frame finishes every pass and stamps the
  // GPU clock after it, so frames are slower. `passes` gives the
  // milliseconds of each pass summed over the frame's views, in the order first seen, since the
  // last `time_passes(true)`; empty without timer queries.
  void time_passes(bool on);
  std::vector<std::pair<std::string, double>> passes() const;

  struct State;

 private:
  explicit GlBackend(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace kiv
