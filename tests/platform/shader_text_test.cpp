// Reading shader text, and the marker-line edits callers make to it at run time.
#include "platform/shader_text.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

// One material that holds the parser's harder cases: three uniform scopes, hints with and without
// commas, a vector default, a conditional block, a helper function and an unmatched brace inside a
// comment. The marker stands alone on its line above the #ifdef, and the tests below depend on
// that, as they do on the number of uniforms.
constexpr char kMaterial[] = R"(shader_type spatial;
render_mode cull_disabled, unshaded;
// A per-instance colour and seed.
instance uniform vec4 tint : source_color;
instance uniform float seed = -1.0;
uniform float tile = 10.0;
uniform vec3 gain = vec3(0.9, 0.8, 0.7);
uniform sampler2D ntex : hint_normal, filter_linear_mipmap;
uniform float rough : hint_range(0.0, 1.0) = 0.5;
global uniform vec3 sky_sun;
varying vec3 local;
//ORGANIC
#ifdef ORGANIC
const float SPREAD = 2.0;
#endif
vec3 lit(vec3 n) { return normalize(n); }
void vertex() {
  local = VERTEX;
}
void fragment() {
  /* braces in a comment { */
  ALBEDO = tint.rgb * gain;
}
)";

TEST(ShaderTextTest, ReadsDeclarationsModesAndStages) {
  ShaderInfo info = ShaderText::parse(kMaterial);
  // The lone opening brace in the comment in fragment() must not count, or the stage would look
  // unclosed and the parse would fail.
  ASSERT_TRUE(info.ok()) << info.error;
  EXPECT_EQ(info.kind, ShaderKind::spatial);
  EXPECT_TRUE(info.has_mode("cull_disabled"));
  EXPECT_TRUE(info.has_mode("unshaded"));
  // Instance, material and global uniforms share one list: tint, seed, tile, gain, ntex, rough and
  // sky_sun. The varying and the const are not in it.
  ASSERT_EQ(info.uniforms.size(), 7u);
  const ShaderUniform* tint = info.uniform("tint");
  ASSERT_TRUE(tint);
  EXPECT_EQ(tint->scope, UniformScope::instance);
  EXPECT_TRUE(tint->source_colour);
  EXPECT_EQ(tint->type, ValueType::vec4);
  EXPECT_EQ(std::get<float>(info.uniform("seed")->default_value), -1.0f);
  EXPECT_EQ(std::get<Vec3>(info.uniform("gain")->default_value), (Vec3{0.9f, 0.8f, 0.7f}));
  // The default texture comes from hint_normal; the filter hint after the comma does not disturb
  // it.
  EXPECT_EQ(info.uniform("ntex")->default_texture, "normal");
  EXPECT_EQ(info.uniform("ntex")->type, ValueType::sampler2d);
  EXPECT_EQ(std::get<float>(info.uniform("rough")->default_value), 0.5f) << "hints with commas";
  EXPECT_EQ(info.uniform("sky_sun")->scope, UniformScope::global);
  EXPECT_NE(info.vertex_body.find("local = VERTEX;"), std::string::npos);
  EXPECT_NE(info.fragment_body.find("ALBEDO = tint.rgb * gain;"), std::string::npos);
  // The declarations keep helpers and preprocessor lines, and plain uniform lines.
  EXPECT_NE(info.declarations.find("uniform vec4 tint;"), std::string::npos);
  EXPECT_NE(info.declarations.find("vec3 lit(vec3 n)"), std::string::npos);
  EXPECT_NE(info.declarations.find("#ifdef ORGANIC"), std::string::npos);
  // Hints are dropped from the declarations, so the tint line is reduced to its plain form, while
  // the parsed uniform still records source_colour.
  EXPECT_EQ(info.declarations.find("source_color"), std::string::npos);
  EXPECT_FALSE(info.transparent());
}

TEST(ShaderTextTest, MarkerLinesAreReplacedWholeLinesOnly) {
  std::string organic = ShaderText::replace_line(kMaterial, "//ORGANIC", "#define ORGANIC");
  // The line breaks on both sides survive the swap, so the directive gets a line of its own.
  EXPECT_NE(organic.find("\n#define ORGANIC\n"), std::string::npos);
  EXPECT_EQ(organic.find("//ORGANIC"), std::string::npos);
  EXPECT_NE(ShaderText::parse(organic).declarations.find("#define ORGANIC"), std::string::npos);
  // A marker is matched as a whole line (surrounding blanks aside), not inside other text.
  EXPECT_EQ(ShaderText::replace_line("  //SIDES  \nx //SIDES y\n", "//SIDES", "render_mode cull_disabled;"),
            "render_mode cull_disabled;\nx //SIDES y\n");
  // The marker's carriage return counts as a blank and goes with it, while the line before keeps
  // its own.
  EXPECT_EQ(ShaderText::replace_line("a\r\n//M\r\nb", "//M", "c"), "a\r\nc\nb");
  EXPECT_EQ(ShaderText::replace_line("no marker here", "//M", "c"), "no marker here");
  EXPECT_TRUE(ShaderText::has_line(kMaterial, "//ORGANIC"));
  EXPECT_FALSE(ShaderText::has_line(kMaterial, "//SIDES"));
  // The plain-text edits the material library makes.
  std::string coat = ShaderText::replace_all(kMaterial, "instance uniform", "uniform");
  // This still matches after the first edit because the search text starts at the type, not at the
  // scope words.
  coat = ShaderText::replace_all(coat, "float seed = -1.0", "float seed = 1.0");
  ShaderInfo info = ShaderText::parse(coat);
  EXPECT_EQ(info.uniform("tint")->scope, UniformScope::material);
  EXPECT_EQ(std::get<float>(info.uniform("seed")->default_value), 1.0f);
}

TEST(ShaderTextTest, TransparencyAndKinds) {
  EXPECT_TRUE(ShaderText::parse("shader_type spatial;\nvoid fragment() { ALPHA = 0.5; }").transparent());
  // ALPHA must match as a whole identifier; a longer name that begins with it does not make the
  // material transparent.
  EXPECT_FALSE(ShaderText::parse("shader_type spatial;\nvoid fragment() { ALPHA_SCISSOR_THRESHOLD = 0.5; }")
                   .transparent());
  // The blend mode is enough by itself, even with an empty fragment body.
  EXPECT_TRUE(
      ShaderText::parse("shader_type spatial;\nrender_mode blend_add;\nvoid fragment() {}").transparent());
  EXPECT_EQ(ShaderText::parse("shader_type sky;\nvoid sky() { COLOR = vec3(1.0); }").kind, ShaderKind::sky);
  EXPECT_FALSE(ShaderText::parse("shader_type canvas_item;").ok());
  EXPECT_FALSE(ShaderText::parse("shader_type spatial;\nvoid fragment() { if (x) {").ok());
  // A declaration without a name is an error, not a skipped line.
  EXPECT_FALSE(ShaderText::parse("shader_type spatial;\nuniform float;").ok());
  EXPECT_FALSE(ShaderText::parse("shader_type spatial;\nconst float X = 1.0").ok()) << "no end";
  // Empty text parses without error, so a missing shader_type is no failure here.
  EXPECT_TRUE(ShaderText::parse("").ok());
}

}  // namespace
}  // namespace kiv
