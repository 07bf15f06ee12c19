// Sun rays: a soft additive glow around the sun's place on the screen.
shader_type spatial;
render_mode unshaded, blend_add, depth_test_disabled, cull_disabled;
uniform vec3 sun = vec3(0.0, 1.0, 0.0);
uniform float power = 0.0;
varying vec3 spot;
void vertex() {
  vec4 v = VIEW_MATRIX * vec4(normalize(sun), 0.0);
  vec4 clip = PROJECTION_MATRIX * vec4(v.xyz, 1.0);
  spot = vec3(clip.xy / max(abs(clip.w), 0.0001), v.z < 0.0 ? 1.0 : 0.0);
  POSITION = vec4(VERTEX.xy, 0.0, 1.0);
}
void fragment() {
  vec2 ndc = SCREEN_UV * 2.0 - 1.0;
  float d = length(ndc - spot.xy);
  float g = spot.z * power * 0.05 * exp(-d * 2.5);
  ALBEDO = vec3(1.0, 0.93, 0.8) * g;
  ALPHA = 1.0;
}
