// Beams: the mesh carries the centre line; each vertex moves by its signed half width (UV2.x)
// along the carried width axis (NORMAL), or, for a camera-facing strip (UV2.y 1), at right angles
// to the carried tangent and the line of sight. Vertex colours are sRGB with the opacity.
// `scroll` is the texture's offset along the strip, kept by the client in full precision.
shader_type spatial;
render_mode unshaded, cull_disabled, depth_draw_never;
uniform sampler2D pic : hint_default_white;
uniform float shown = 1.0;
uniform float emission = 0.0;
uniform float influence = 0.0;
uniform float gain = 1.0;
uniform float speed = 1.0;
uniform float lift = 0.0;
uniform float scroll = 0.0;
uniform vec3 day = vec3(1.0, 1.0, 1.0);

void vertex() {
  vec3 world = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
  vec3 eye = INV_VIEW_MATRIX[3].xyz;
  vec3 to_eye = normalize(eye - world);
  vec3 side = NORMAL;
  if (UV2.y > 0.5) {
    vec3 s = cross(NORMAL, to_eye);
    side = dot(s, s) > 1e-10 ? normalize(s) : vec3(0.0, 1.0, 0.0);
  }
  VERTEX = world + side * UV2.x + to_eye * lift;
  NORMAL = to_eye;
  MODEL_MATRIX = mat4(1.0);
}

void fragment() {
  vec4 t = texture(pic, vec2(UV.x - scroll, UV.y));
  vec3 tint = mix(kiv_to_linear(day), vec3(1.0), clamp(emission + (1.0 - influence), 0.0, 1.0));
  ALBEDO = kiv_to_linear(COLOR.rgb) * t.rgb * gain * tint;
  ALPHA = clamp(COLOR.a * t.a, 0.0, 1.0) * shown;
}
