#pragma once
// Compiling and linking a GL program from vertex and fragment text, shared by the 3D backend and
// the canvas drawer. Call with a current context.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <string>

namespace kiv {

// The linked program, or 0 with the compiler's or linker's words in `error`.
GLuint gl_link_program(const std::string& vertex, const std::string& fragment, std::string& error);

}  // namespace kiv
