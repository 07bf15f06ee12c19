// The lens effects over the screen copy: a blur (`soft`, the largest blur size in pixels at a
// 1080-line screen) softens the whole picture; depth of field (`power`) blurs what lies beyond
// `near` from the camera, fading in over as far again.
shader_type spatial;
render_mode unshaded, depth_test_disabled, cull_disabled;
uniform float power = 0.0;
uniform float near = 10.05;
uniform float soft = 0.0;
void vertex() {
  POSITION = vec4(VERTEX.xy, 0.0, 1.0);
  // The quad stands at the camera, so fog does not veil the copy a second time.
  MODEL_MATRIX = mat4(1.0);
  VERTEX = INV_VIEW_MATRIX[3].xyz;
}
void fragment() {
  // The distance of what the copy shows here, from its depth (the far plane counts as endless).
  float z = texture(DEPTH_TEXTURE, SCREEN_UV).r * 2.0 - 1.0;
  float dist = z >= 1.0                         ? 1e9
               : PROJECTION_MATRIX[3][3] > 0.5 ? (PROJECTION_MATRIX[3][2] - z) / PROJECTION_MATRIX[2][2]
                                                : PROJECTION_MATRIX[3][2] / (z + PROJECTION_MATRIX[2][2]);
  float far = power * clamp((dist - near) / max(near, 0.01), 0.0, 1.0);
  // Blur radius in pixels of this view: the blur's own size scaled to the view's height, and up to
  // 2 % of the height for depth of field.
  float px = max(soft * VIEWPORT_SIZE.y / 1080.0, far * VIEWPORT_SIZE.y * 0.02);
  if (px < 0.5) discard;
  px = min(px, VIEWPORT_SIZE.y * 0.1);
  // A golden-angle spiral of taps, each with its mirror so the blur stays centred, covers the
  // disc evenly.
  vec3 sum = texture(SCREEN_TEXTURE, SCREEN_UV).rgb;
  float n = 1.0;
  for (int i = 1; i < 16; ++i) {
    float r = sqrt(float(i) / 15.0) * px;
    float a = float(i) * 2.39996;
    vec2 o = vec2(cos(a), sin(a)) * r / VIEWPORT_SIZE;
    sum += texture(SCREEN_TEXTURE, clamp(SCREEN_UV + o, vec2(0.0), vec2(1.0))).rgb;
    sum += texture(SCREEN_TEXTURE, clamp(SCREEN_UV - o, vec2(0.0), vec2(1.0))).rgb;
    n += 2.0;
  }
  ALBEDO = sum / n;
  ALPHA = 1.0;
}
