#pragma once
// The upscale of a view drawn below its size. The finished picture (tone-mapped, graded) goes at
// the render size into a target of its own and then to the view's output, either filtered
// bilinearly (one blit) or upscaled along its edges (shaders/easu.frag.glsl) and then sharpened
// (shaders/rcas.frag.glsl). Finishing at the render size first keeps the post pass's cost with
// the rendered pixels rather than the output's. Nothing of this runs when the view renders at its
// full size. Used by the GL backend only; call with its context current.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <functional>
#include <string>

#include "platform/render_types.h"

namespace kiv {

// One view's upscale targets, made on first use and remade when a size or the mode changes.
struct GlUpscaleTargets {
  int sw = 0, sh = 0, w = 0, h = 0;
  Upscale mode = Upscale::bilinear;
  // The picture at the render size: sRGB-encoded for the bilinear blit, at a gamma of two for
  // the edge upscale, which works on perceptual values and so reads them without converting.
  GLuint src_fbo = 0, src_tex = 0;
  GLuint mid_fbo = 0, mid_tex = 0;  // upscaled along the edges, before sharpening (gamma two)
  bool failed = false;              // the driver refused them: the post pass scales instead
};

class GlUpscale {
 public:
  GlUpscale() = default;
  GlUpscale(const GlUpscale&) = delete;
  GlUpscale& operator=(const GlUpscale&) = delete;
  ~GlUpscale();

  // Links the two programs from the fullscreen vertex text and the two fragment texts (each
  // already behind its version header). False, with the reason logged, when either fails; the
  // edge mode then falls back to the bilinear one.
  bool build(const std::string& vertex, const std::string& easu, const std::string& rcas);
  // Binds the render-size target the picture is drawn into, with its viewport, and answers the
  // mode in force. False (nothing bound) when the targets cannot be made: the caller then draws
  // straight to the output.
  bool begin(GlUpscaleTargets& t, int render_w, int render_h, int w, int h, Upscale mode);
  // Takes what `begin` bound to the output that `bind_out` binds. `sharpness` is in stops: 0 is
  // the sharpest, 2 hardly sharpens. Leaves the output bound with sRGB encoding on.
  void finish(GlUpscaleTargets& t, const std::function<void()>& bind_out, float sharpness, GLuint vao);
  static void free(GlUpscaleTargets& t);

 private:
  GLuint easu_ = 0, rcas_ = 0;
  GLint easu_scale_ = -1, rcas_sharp_ = -1;
};

}  // namespace kiv
