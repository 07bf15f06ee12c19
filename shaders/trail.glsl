// Trails: each vertex pair stands at the midpoint of the two attachments when its point was
// laid; NORMAL is the side vector between them and UV2.x the signed half width, CUSTOM0.xyz the
// tangent. UV2.y is the time the point was laid and `now` the trail clock, both wrapped at WRAP
// seconds so that they stay precise in long sessions. The ramp's row 0 holds colour and opacity
// over the point's age, row 1 (red) the width scale. UV.x is the distance along the trail.
shader_type spatial;
render_mode unshaded, cull_disabled, depth_draw_never;
uniform sampler2D pic : hint_default_white;
uniform sampler2D ramp : hint_default_white;
uniform float shown = 1.0;
uniform float emission = 0.0;
uniform float influence = 0.0;
uniform float gain = 1.0;
uniform float speed = 1.0;
uniform float lift = 0.0;
uniform vec3 day = vec3(1.0, 1.0, 1.0);
uniform float life = 2.0;
uniform int mode = 0;
uniform float every = 1.0;
uniform int face = 0;
uniform float head = 0.0;
uniform float now = 0.0;
uniform float most = 0.0;
varying float trail_age;

const float WRAP = 16384.0;

vec4 ramp_at(float t, float row) { return texture(ramp, vec2(clamp(t, 0.0, 1.0) * (63.0 / 64.0) + 0.5 / 64.0, row)); }

void vertex() {
  float age = mod(now - UV2.y + WRAP, WRAP) / max(life, 0.001);
  trail_age = age;
  vec3 world = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
  vec3 eye = INV_VIEW_MATRIX[3].xyz;
  vec3 to_eye = normalize(eye - world);
  vec3 side = dot(NORMAL, NORMAL) > 1e-12 ? normalize(NORMAL) : vec3(0.0, 1.0, 0.0);
  if (face != 0) {
    vec3 s = cross(CUSTOM0.xyz, to_eye);
    if (dot(s, s) > 1e-10) side = normalize(s);
  }
  VERTEX = world + side * UV2.x * ramp_at(age, 0.75).r + to_eye * lift;
  NORMAL = to_eye;
  MODEL_MATRIX = mat4(1.0);
}

void fragment() {
  float t = trail_age;
  if (t > 1.0) discard;
  if (most > 0.0 && head - UV.x > most) discard;
  vec4 c = ramp_at(t, 0.25);
  float u = mode == 1 ? (head - UV.x) / every : mode == 2 ? UV.x / every : t;
  vec4 p = texture(pic, vec2(u, UV.y));
  ALBEDO = c.rgb * p.rgb * gain;
  ALPHA = clamp(c.a * p.a, 0.0, 1.0) * shown;
}
