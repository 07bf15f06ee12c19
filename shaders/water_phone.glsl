// The water-box surface on phones: one wave lookup, opaque.
shader_type spatial;
render_mode cull_disabled;
uniform sampler2D waves : hint_normal;
uniform vec3 tint = vec3(0.06, 0.3, 0.34);
void fragment() {
  vec3 a = texture(waves, UV * 4.0 + vec2(TIME * 0.01)).xyz * 2.0 - 1.0;
  NORMAL = normalize(vec3(a.x, 4.0, a.y));
  ALBEDO = tint;
  ROUGHNESS = 0.1;
}
