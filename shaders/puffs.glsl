// Particles: one camera-facing quad (corners at ±1) per instance. The instance's origin is the
// particle's centre and its second basis column the way it travels; its custom floats are
// (half width, half height, rotation in radians, sprite-sheet frame); its colour is linear with
// the particle's opacity. Marker lines pick the variant: ADD adds light instead of covering,
// DENSE (with ADD) draws a crowd of overlapping particles as fewer, heavier ones, LIT lets the
// scene's lights shade the particle by `influence`.
shader_type spatial;
render_mode unshaded, cull_disabled, depth_draw_never;
//ADD
//LIT
//DENSE
uniform sampler2D pic : hint_default_white;
uniform float shown = 1.0;
uniform int side = 1;
uniform int stand = 0;
uniform float lift = 0.0;
uniform float influence = 0.0;
uniform float crowd = 1.0;

void vertex() {
  vec3 centre = (MODEL_MATRIX * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
  vec3 travel = (MODEL_MATRIX * vec4(0.0, 1.0, 0.0, 0.0)).xyz;
  vec3 eye = INV_VIEW_MATRIX[3].xyz;
  vec3 to_eye = normalize(eye - centre);
  vec3 right = INV_VIEW_MATRIX[0].xyz;
  vec3 up = INV_VIEW_MATRIX[1].xyz;
  if (stand == 1) {
    up = vec3(0.0, 1.0, 0.0);
    vec3 r = cross(up, to_eye);
    if (dot(r, r) > 1e-8) right = normalize(r);
  } else if (stand >= 2 && dot(travel, travel) > 1e-8) {
    vec3 along = normalize(travel);
    if (stand == 2) {
      vec3 r = cross(along, to_eye);
      if (dot(r, r) > 1e-8) {
        up = along;
        right = normalize(r);
      }
    } else {
      vec3 other = abs(along.y) < 0.9 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
      right = normalize(cross(other, along));
      up = cross(along, right);
    }
  }
  float c = cos(INSTANCE_CUSTOM.z);
  float s = sin(INSTANCE_CUSTOM.z);
  vec2 q = VERTEX.xy * INSTANCE_CUSTOM.xy;
  q = vec2(q.x * c - q.y * s, q.x * s + q.y * c);
  float n = float(max(side, 1));
  float f = floor(INSTANCE_CUSTOM.w + 0.5);
  vec2 cell = vec2(mod(f, n), floor(f / n));
  UV = (cell + UV) / n;
  VERTEX = centre + right * q.x + up * q.y + to_eye * lift;
  NORMAL = to_eye;
  MODEL_MATRIX = mat4(1.0);
}

void fragment() {
  vec4 t = texture(pic, UV);
  vec4 colour = COLOR * t;
  float a = clamp(colour.a, 0.0, 1.0) * shown;
#ifdef DENSE
  float h = min(crowd * a, 2.0);
  ALBEDO = colour.rgb * h * h / max(crowd, 1.0) * shown;
  ALPHA = 1.0;
#elif defined(ADD)
  ALBEDO = colour.rgb;
  ALPHA = a;
#elif defined(LIT)
  ALBEDO = colour.rgb * influence;
  EMISSION = colour.rgb * (1.0 - influence);
  ALPHA = a;
#else
  ALBEDO = colour.rgb;
  ALPHA = a;
#endif
}
