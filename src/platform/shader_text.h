#pragma once
// Shader text: the product's shaders are text files that callers change at run time by replacing
// marker lines (a line "//ORGANIC" becomes "#define ORGANIC") before handing the text to a
// material. This module reads that text into its parts; the GL backend builds GLSL from them and
// the null backend only needs the declarations.
//
// The language is GLSL with a few additions:
//   shader_type spatial;            (or sky)
//   render_mode unshaded, cull_disabled, blend_mix, blend_add, depth_draw_never,
//               depth_test_disabled, shadows_disabled, alpha_to_coverage;
//   uniform T name [: hints] [= default];            a material parameter
//   instance uniform T name [: hints] [= default];   a value per drawn instance
//   global uniform T name;                           a global shader parameter
//   varying T name;                                  passed from vertex() to fragment()
//   void vertex() { … }  void fragment() { … }  void sky() { … }
// Hints: source_color (the value is an sRGB colour; the renderer linearises it), hint_default_white,
// hint_default_black, hint_normal (the texture used while none is set); others are accepted and
// ignored. Built-ins are listed in shaders/README.md.
#include <string>
#include <string_view>
#include <vector>

#include "platform/render_types.h"

namespace kiv {

enum class UniformScope : std::uint8_t { material, instance, global };
enum class ShaderKind : std::uint8_t { spatial, sky };

struct ShaderUniform {
  std::string name;
  std::string glsl_type;  // as declared: float, vec3, sampler2D …
  ValueType type = ValueType::none;
  UniformScope scope = UniformScope::material;
  bool source_colour = false;
  // For samplers: "white", "black" or "normal", the texture bound while none is set.
  std::string default_texture = "white";
  ShaderValue default_value;  // monostate when the declaration gives none
};

struct ShaderInfo {
  ShaderKind kind = ShaderKind::spatial;
  std::vector<std::string> render_modes;
  std::vector<ShaderUniform> uniforms;
  // Everything outside the stage functions (constants, helpers, varyings, preprocessor lines),
  // with every uniform declaration reduced to "uniform T name;". Comments are dropped.
  std::string declarations;
  std::string vertex_body, fragment_body, sky_body;  // the text between the braces
  std::string error;                                 // empty when the text could be read

  bool ok() const { return error.empty(); }
  bool has_mode(std::string_view mode) const;
  // Blended rather than opaque: a blend render mode, or a fragment() that writes ALPHA, unless
  // alpha to coverage turns that ALPHA into the share of samples drawn.
  bool transparent() const;
  const ShaderUniform* uniform(std::string_view name) const;
};

class ShaderText {
 public:
  static ShaderInfo parse(std::string_view text);

  // Replaces every line whose text, without surrounding blanks, is exactly `marker`. The
  // replacement may span several lines. Text without the marker comes back unchanged.
  static std::string replace_line(std::string_view text, std::string_view marker,
                                  std::string_view replacement);
  // Replaces every occurrence of `from`.
  static std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
  static bool has_line(std::string_view text, std::string_view marker);

  // The type named in GLSL, or none for a type that cannot be a parameter.
  static ValueType type_from_glsl(std::string_view glsl_type);
};

}  // namespace kiv
