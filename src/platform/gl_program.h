#pragma once
// Compiling and linking a GL program from vertex and fragment text, shared by the 3D backend and
// the canvas drawer. Call with a current context.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <string>

#include "platform/render_types.h"

namespace kiv {

// What a program is built for, as counted in `gl_programs_built` (see PipelineBuilds).
enum class GlProgramKind { mesh, surface, draw, specialization };

// The linked program, or 0 with the compiler's or linker's words in `error`. A program that
// links is counted under `kind`.
GLuint gl_link_program(const std::string& vertex, const std::string& fragment, std::string& error,
                       GlProgramKind kind);

// The programs linked in this process so far, by kind: compiling is what stalls a frame the
// first time a shader is drawn, so the count tells such frames apart.
const PipelineBuilds& gl_programs_built();

}  // namespace kiv
