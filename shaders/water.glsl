// The flat surface on top of a water box.
shader_type spatial;
render_mode blend_mix, cull_disabled;
uniform sampler2D waves : hint_normal;
uniform vec3 tint = vec3(0.06, 0.3, 0.34);
varying vec3 spot;
void vertex() {
  spot = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
}
void fragment() {
  vec2 uv = spot.xz * 0.05;
  vec3 a = texture(waves, uv + vec2(TIME * 0.01, TIME * 0.006)).xyz * 2.0 - 1.0;
  NORMAL = normalize(vec3(a.x, 4.0, a.y));
  ALBEDO = tint;
  ALPHA = 0.75;
  ROUGHNESS = 0.08;
}
