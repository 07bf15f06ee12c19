#pragma once
// A fragment shader of the caller's own for canvas items (a frosted backdrop, a gradient), with
// its parameters given per item. The text is the body of a GLSL 3.30 / ES 3.00 fragment shader
// that defines
//     vec4 shade();   // premultiplied linear colour of the fragment
// and declares its parameters as uniforms (float, vec2 or vec4) named as the item names them.
// It may read:
//     vec2 v_local;        // position in the item's rectangle, logical pixels from its top-left
//     vec2 v_uv;           // the same, 0 … 1 across the rectangle
//     vec4 v_color;        // the item's colour, linear and premultiplied
//     sampler2D u_screen;  // the last screen copy (CanvasLayer::add_screen_copy), linear
//     vec2 screen_uv();    // where this fragment lies in u_screen
//     vec3 to_linear(vec3 srgb);
// A shader that does not compile is logged once and its items are not drawn.
#include <string>

namespace kiv {

struct CanvasShader {
  std::string fragment;
};

}  // namespace kiv
