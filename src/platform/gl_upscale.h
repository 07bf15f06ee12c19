#pragma once
// The edge-adaptive upscale with sharpening of a view drawn below its size: the finished picture
// (tone-mapped, graded) goes at the render size into a target of its own, is upscaled to the
// view's size along its edges (shaders/easu.frag.glsl) and then sharpened into the view's output
// (shaders/rcas.frag.glsl). Two passes over the output's pixels; none when the view renders at
// its full size. Used by the GL backend only; call with its context current.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <functional>
#include <string>

namespace kiv {

// One view's upscale targets, made on first use and remade when a size changes.
struct GlUpscaleTargets {
  int sw = 0, sh = 0, w = 0, h = 0;
  GLuint src_fbo = 0, src_tex = 0;  // the picture at the render size, sRGB-encoded
  GLuint mid_fbo = 0, mid_tex = 0;  // upscaled, before sharpening
  bool failed = false;              // the driver refused them: the view is scaled bilinearly
};

class GlUpscale {
 public:
  GlUpscale() = default;
  GlUpscale(const GlUpscale&) = delete;
  GlUpscale& operator=(const GlUpscale&) = delete;
  ~GlUpscale();

  // Links the two programs from the fullscreen vertex text and the two fragment texts (each
  // already behind its version header). False, with the reason logged, when either fails.
  bool build(const std::string& vertex, const std::string& easu, const std::string& rcas);
  // Binds the render-size target the picture is drawn into, with its viewport. False (nothing
  // bound) when the targets cannot be made: the caller then draws straight to the output.
  bool begin(GlUpscaleTargets& t, int render_w, int render_h, int w, int h);
  // Upscales what `begin` bound, then sharpens it into the output that `bind_out` binds.
  // `sharpness` is in stops: 0 is the sharpest, 2 hardly sharpens. Leaves the output bound with
  // sRGB encoding on.
  void finish(GlUpscaleTargets& t, const std::function<void()>& bind_out, float sharpness, GLuint vao);
  static void free(GlUpscaleTargets& t);

 private:
  GLuint easu_ = 0, rcas_ = 0;
  GLint easu_scale_ = -1, rcas_sharp_ = -1;
};

}  // namespace kiv
