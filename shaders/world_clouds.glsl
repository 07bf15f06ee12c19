// A cloud layer over the whole sky, drawn just in front of the sky and behind everything else:
// the shared noise picture stretched over a plane high above, thinned by `cover`.
shader_type spatial;
render_mode unshaded, cull_disabled, depth_draw_never;
uniform sampler2D grain : hint_default_white;
uniform vec3 ink = vec3(1.0, 1.0, 1.0);
uniform float cover = 0.5;
uniform float density = 0.7;
varying vec3 ray;
void vertex() {
  vec4 v = inverse(PROJECTION_MATRIX) * vec4(VERTEX.xy, 1.0, 1.0);
  ray = mat3(INV_VIEW_MATRIX) * (v.xyz / v.w);
  POSITION = vec4(VERTEX.xy, 0.99999, 1.0);
}
void fragment() {
  vec3 d = normalize(ray);
  if (d.y <= 0.02) discard;
  vec2 p = d.xz / d.y * 0.35 + vec2(TIME * 0.002, 0.0);
  float n = texture(grain, p).r * 0.65 + texture(grain, p * 2.7 + 0.31).r * 0.35;
  float c = smoothstep(1.0 - cover, 1.0 - cover + 0.3, n) * density;
  ALBEDO = ink;
  ALPHA = clamp(c * smoothstep(0.02, 0.25, d.y), 0.0, 1.0);
}
