// Glowing parts: unshaded and blended. `tint` is the glow colour (channels may exceed 1 so the
// glow picks them up) with its alpha; with `painted` set the vertex or instance colour is used.
shader_type spatial;
render_mode unshaded, cull_disabled;
uniform vec4 tint : source_color = vec4(1.0, 1.0, 1.0, 1.0);
uniform int painted = 0;
void fragment() {
  vec4 c = painted != 0 ? vec4(kiv_to_linear(COLOR.rgb), COLOR.a) : tint;
  ALBEDO = c.rgb;
  ALPHA = c.a;
}
