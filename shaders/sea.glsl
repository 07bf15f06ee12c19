// The open sea. `ground` holds the height of the terrain under each 8 × 8 cell of the sea's
// rectangle (`place`: its lowest corner and the inverse of its size), so shallows near the shore
// turn clearer and lighter than deep water.
shader_type spatial;
render_mode blend_mix, depth_draw_always, cull_disabled;
uniform sampler2D waves : hint_normal;
uniform vec3 tint = vec3(0.05, 0.33, 0.36);
uniform float clear = 0.3;
uniform float shine = 1.0;
uniform sampler2D ground : hint_default_black;
uniform vec4 place = vec4(0.0, 0.0, 0.0, 0.0);
varying vec3 spot;
void vertex() {
  spot = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
}
void fragment() {
  vec2 uv = spot.xz * 0.03;
  vec3 a = texture(waves, uv + vec2(TIME * 0.011, TIME * 0.007)).xyz * 2.0 - 1.0;
  vec3 b = texture(waves, uv * 1.7 - vec2(TIME * 0.008, -TIME * 0.013)).xyz * 2.0 - 1.0;
  vec3 n = normalize(vec3(a.x + b.x, 4.0, a.y + b.y));
  NORMAL = n;
  float depth = 30.0;
  if (place.z > 0.0) depth = spot.y - texture(ground, (spot.xz - place.xy) * place.zw).r;
  float deep = clamp(depth / 12.0, 0.0, 1.0);
  ALBEDO = mix(tint * 2.2 + vec3(0.05, 0.08, 0.06), tint, deep);
  ALPHA = mix(clamp(clear, 0.0, 1.0), 0.92, deep);
  ROUGHNESS = mix(0.25, 0.05, clamp(shine, 0.0, 1.0));
  SPECULAR = 0.5 * shine;
}
