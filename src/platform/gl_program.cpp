/*
 * Compiles two stages, links them into a program and counts each success by kind. Failures return
 * 0 with the driver's log in the caller's string, and whatever was created on the way is deleted.
 */
#include "platform/gl_program.h"

#include <algorithm>

namespace kiv {
namespace {

// GL runs on the main thread only, so plain counters do.
PipelineBuilds built;

void count(GlProgramKind kind) {
  switch (kind) {
    case GlProgramKind::mesh:
      ++built.mesh;
      break;
    case GlProgramKind::surface:
      ++built.surface;
      break;
    case GlProgramKind::draw:
      ++built.draw;
      break;
    case GlProgramKind::specialization:
      ++built.specialization;
      break;
  }
}

// The error is prefixed with the stage, since both stages report into the same string.
GLuint compile_stage(GLenum type, const std::string& src, std::string& error) {
  GLuint s = glCreateShader(type);
  const char* p = src.c_str();
  glShaderSource(s, 1, &p, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint len = 0;
    glGetShaderiv(s, GL_INFO_LOG_LENGTH, &len);
    // At least one character, so that an empty log still gives a valid buffer.
    std::string log(static_cast<size_t>(std::max(len, 1)), '\0');
    glGetShaderInfoLog(s, len, nullptr, log.data());
    error = (type == GL_VERTEX_SHADER ? "vertex: " : "fragment: ") + log;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

}  // namespace

GLuint gl_link_program(const std::string& vs, const std::string& fs, std::string& error, GlProgramKind kind) {
  GLuint v = compile_stage(GL_VERTEX_SHADER, vs, error);
  if (!v) return 0;
  GLuint f = compile_stage(GL_FRAGMENT_SHADER, fs, error);
  if (!f) {
    glDeleteShader(v);
    return 0;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  glLinkProgram(p);
  // Attached shaders are only marked for deletion here; GL frees them together with the program.
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    GLint len = 0;
    glGetProgramiv(p, GL_INFO_LOG_LENGTH, &len);
    std::string log(static_cast<size_t>(std::max(len, 1)), '\0');
    glGetProgramInfoLog(p, len, nullptr, log.data());
    error = "link: " + log;
    glDeleteProgram(p);
    return 0;
  }
  // Ties the shared frame block to binding point 0, where its buffer is expected. A program that
  // does not use the block has no index for it and is left alone.
  GLuint block = glGetUniformBlockIndex(p, "KivFrame");
  if (block != GL_INVALID_INDEX) glUniformBlockBinding(p, block, 0);
  count(kind);
  return p;
}

const PipelineBuilds& gl_programs_built() { return built; }

}  // namespace kiv
