/*
 * Draws a view at a reduced size into its own target and then brings it to the output size. Each
 * frame begin() readies and binds the target, the caller draws, and finish() blits or runs the two
 * shader passes. The mode stored in the targets links the two calls, so finish() may only follow a
 * begin() that returned true.
 */
#include "platform/gl_upscale.h"

#include <algorithm>
#include <cmath>

#include "platform/gl_program.h"
#include "platform/log.h"

namespace kiv {
namespace {

// The sRGB format lets the blit filter in linear light. The plain format stores the values as
// written, even with GL_FRAMEBUFFER_SRGB on, and is read without filtering.
bool colour_target(GLuint& fbo, GLuint& tex, int w, int h, bool srgb) {
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, srgb ? GL_LINEAR : GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, srgb ? GL_LINEAR : GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

}  // namespace

GlUpscale::~GlUpscale() {
  if (easu_) glDeleteProgram(easu_);
  if (rcas_) glDeleteProgram(rcas_);
}

bool GlUpscale::build(const std::string& vertex, const std::string& easu, const std::string& rcas) {
  std::string error;
  easu_ = gl_link_program(vertex, easu, error, GlProgramKind::draw);
  if (!easu_) {
    log::warning("gl: upscale shader: " + error);
    return false;
  }
  rcas_ = gl_link_program(vertex, rcas, error, GlProgramKind::draw);
  if (!rcas_) {
    log::warning("gl: sharpening shader: " + error);
    return false;
  }
  // Sampler units are stored in the program, so setting them once is enough; only the scale and
  // sharpness change per call.
  glUseProgram(easu_);
  glUniform1i(glGetUniformLocation(easu_, "kiv_source"), 0);
  easu_scale_ = glGetUniformLocation(easu_, "kiv_scale");
  glUseProgram(rcas_);
  glUniform1i(glGetUniformLocation(rcas_, "kiv_source"), 0);
  rcas_sharp_ = glGetUniformLocation(rcas_, "kiv_sharp");
  glUseProgram(0);
  return true;
}

void GlUpscale::free(GlUpscaleTargets& t) {
  GLuint fbos[] = {t.src_fbo, t.mid_fbo};
  glDeleteFramebuffers(2, fbos);
  GLuint texs[] = {t.src_tex, t.mid_tex};
  glDeleteTextures(2, texs);
  t = GlUpscaleTargets{};
}

bool GlUpscale::begin(GlUpscaleTargets& t, int render_w, int render_h, int w, int h, Upscale mode) {
  // Settled before the comparison below, so that t.mode holds the mode really used and a missing
  // program does not cause a rebuild every frame.
  if (!easu_ || !rcas_) mode = Upscale::bilinear;
  if (t.sw != render_w || t.sh != render_h || t.w != w || t.h != h || t.mode != mode) {
    free(t);
    const bool edges = mode == Upscale::edges;
    const bool ok = colour_target(t.src_fbo, t.src_tex, render_w, render_h, !edges) &&
                    (!edges || colour_target(t.mid_fbo, t.mid_tex, w, h, false));
    if (!ok) {
      log::warning("gl: upscale targets incomplete; the post pass scales the view");
      // free() resets the whole record, so the failure flag has to be set after it. The sizes are
      // still stored below, which is what stops the next frame from trying again.
      free(t);
      t.failed = true;  // not retried until a size or the mode changes
    }
    t.sw = render_w;
    t.sh = render_h;
    t.w = w;
    t.h = h;
    t.mode = mode;
  }
  if (t.failed) return false;
  glBindFramebuffer(GL_FRAMEBUFFER, t.src_fbo);
  glViewport(0, 0, t.sw, t.sh);
  return true;
}

void GlUpscale::finish(GlUpscaleTargets& t, const std::function<void()>& bind_out, float sharpness,
                       GLuint vao) {
  glEnable(GL_FRAMEBUFFER_SRGB);
  if (t.mode == Upscale::bilinear) {
    // Read as light, filtered, encoded again for the output.
    bind_out();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.src_fbo);
    glBlitFramebuffer(0, 0, t.sw, t.sh, 0, 0, t.w, t.h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    bind_out();
    return;
  }
  glBindVertexArray(vao);
  glActiveTexture(GL_TEXTURE0);
  glBindFramebuffer(GL_FRAMEBUFFER, t.mid_fbo);
  glViewport(0, 0, t.w, t.h);
  glUseProgram(easu_);
  glBindTexture(GL_TEXTURE_2D, t.src_tex);
  // Source pixels per output pixel, then the source size: 960 × 540 shown at 1920 × 1080 gives
  // 0.5, 0.5, 960, 540.
  glUniform4f(easu_scale_, float(t.sw) / float(t.w), float(t.sh) / float(t.h), float(t.sw), float(t.sh));
  glDrawArrays(GL_TRIANGLES, 0, 3);
  bind_out();
  glViewport(0, 0, t.w, t.h);
  glUseProgram(rcas_);
  glBindTexture(GL_TEXTURE_2D, t.mid_tex);
  // NaN would pass through the clamp, so non-finite values take 0.2 instead. The shader gets 1 for
  // 0 stops, 0.5 for 1 and 0.25 for 2.
  const float stops = std::isfinite(sharpness) ? std::clamp(sharpness, 0.0f, 2.0f) : 0.2f;
  glUniform1f(rcas_sharp_, std::exp2(-stops));
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

}  // namespace kiv
