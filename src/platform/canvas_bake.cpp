#include "platform/canvas_bake.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "platform/canvas_gl.h"
#include "platform/log.h"

namespace kiv {
namespace {

struct Ask {
  std::uint64_t number = 0;
  std::shared_ptr<const Canvas> canvas;
  int width = 0, height = 0;
  CanvasBake::Done done;
};

// Waiting asks by their owner's key, in the order of their keys (any order will do: each owner
// has at most one).
std::map<const void*, Ask>& asks() {
  static std::map<const void*, Ask> a;
  return a;
}
std::uint64_t g_next = 0;

float decode(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float encode(float c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f; }

}  // namespace

std::uint64_t CanvasBake::ask(const void* key, std::shared_ptr<const Canvas> canvas, int width, int height,
                              Done done) {
  if (!canvas || !done) return 0;
  Ask a;
  a.number = ++g_next;
  a.canvas = std::move(canvas);
  a.width = std::clamp(width, 1, MAX_SIDE);
  a.height = std::clamp(height, 1, MAX_SIDE);
  a.done = std::move(done);
  asks()[key] = std::move(a);
  return g_next;
}

void CanvasBake::drop(const void* key) { asks().erase(key); }

std::size_t CanvasBake::waiting() { return asks().size(); }

void CanvasBake::unpremultiply(std::uint8_t* rgba, int width, int height) {
  static const std::array<float, 256> linear = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[std::size_t(i)] = decode(float(i) / 255);
    return t;
  }();
  std::size_t row = std::size_t(width) * 4;
  std::vector<std::uint8_t> swap(row);
  for (int y = 0; y < height / 2; ++y) {
    std::uint8_t* a = rgba + std::size_t(y) * row;
    std::uint8_t* b = rgba + std::size_t(height - 1 - y) * row;
    std::memcpy(swap.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, swap.data(), row);
  }
  std::size_t n = std::size_t(width) * std::size_t(height);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* p = rgba + i * 4;
    if (p[3] == 0) {
      p[0] = p[1] = p[2] = 0;
      continue;
    }
    if (p[3] == 255) continue;
    float a = float(p[3]) / 255;
    for (int c = 0; c < 3; ++c) {
      float v = std::min(1.0f, linear[p[c]] / a);
      p[c] = static_cast<std::uint8_t>(std::lround(encode(v) * 255));
    }
  }
}

std::size_t CanvasBake::run(CanvasGl& gl) {
  if (asks().empty()) return 0;
  std::map<const void*, Ask> now;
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
