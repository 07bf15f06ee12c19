/*
 * Draws each waiting canvas into a temporary texture and framebuffer, reads the pixels back,
 * converts them and hands the image to the ask's callback. Both GL objects last for one ask, and
 * the caller's framebuffer is bound again before a callback runs.
 */
#include "platform/canvas_bake.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/canvas_gl.h"
#include "platform/log.h"

// The GL half of offscreen canvases, apart so that code which only asks for drawings links
// without GL.
namespace kiv {

std::size_t CanvasBake::run(CanvasGl& gl) {
  if (asks().empty()) return 0;
  std::map<const void*, Ask> now;
  // Takes the whole queue at once. A callback may ask again while this loop runs; that ask lands
  // in the emptied map and waits for the next run instead of changing the map being walked.
  now.swap(asks());
  GLint old_fbo = 0;
  GLint old_view[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &old_fbo);
  glGetIntegerv(GL_VIEWPORT, old_view);
  std::size_t drawn = 0;
  for (auto& [key, a] : now) {
    GLuint tex = 0, fbo = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, a.width, a.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    std::vector<std::uint8_t> px;
    if (complete) {
      glViewport(0, 0, a.width, a.height);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      if (gl.draw(*a.canvas, a.width, a.height, 1)) {
        px.resize(std::size_t(a.width) * std::size_t(a.height) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, a.width, a.height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
      }
    } else {
      log::warning("canvas: an offscreen canvas of " + std::to_string(a.width) + " x " + std::to_string(a.height) +
                   " has no framebuffer");
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(old_fbo));
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
    // No pixels means the framebuffer or the drawing failed: the ask has already left the queue,
    // its callback is not called, and it does not count as drawn.
    if (px.empty()) continue;
    unpremultiply(px.data(), a.width, a.height);
    auto image = std::make_shared<Image>(Image{a.width, a.height, 4, std::move(px)});
    ++drawn;
    a.done(std::move(image));
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(old_fbo));
  glViewport(old_view[0], old_view[1], old_view[2], old_view[3]);
  return drawn;
}

}  // namespace kiv
