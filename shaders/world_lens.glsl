// The lens effects: without a screen texture to blur, a blur shows as a soft veil of the fog's
// colour, stronger with a larger size; depth of field adds a faint veil at the screen's edges.
shader_type spatial;
render_mode unshaded, depth_test_disabled, cull_disabled;
uniform float power = 0.0;
uniform float near = 10.05;
uniform float soft = 0.0;
global uniform vec4 sky_edge;
void vertex() {
  POSITION = vec4(VERTEX.xy, 0.0, 1.0);
}
void fragment() {
  vec2 c = SCREEN_UV * 2.0 - 1.0;
  float veil = clamp(soft / 56.0, 0.0, 1.0) * 0.45 + power * 0.15 * dot(c, c);
  ALBEDO = sky_edge.rgb;
  ALPHA = clamp(veil, 0.0, 0.8);
}
