// Highlight copies of a part mesh: a flat colour drawn a hair in front of the part, never
// writing depth. The fill is one copy; the outline is an instanced batch of eight copies, each
// shifted by `wide` pixels (more on tall screens) in one of eight directions. A stencil value
// per highlight keeps each pixel from being drawn twice, so the fill is even and the outline
// only shows as a ring around the silhouette. "//DEPTH" becomes the depth mode: tested against
// the scene, or drawn on top of it.
shader_type spatial;
render_mode unshaded, shadows_disabled, depth_draw_never, cull_disabled;
//DEPTH
uniform vec4 tint : source_color = vec4(1.0, 1.0, 1.0, 1.0);
uniform float wide = 0.0;
void vertex() {
  vec4 view = VIEW_MATRIX * (MODEL_MATRIX * vec4(VERTEX, 1.0));
  view.xyz *= 0.9985;
  vec4 clip = PROJECTION_MATRIX * view;
  if (wide > 0.0) {
    float turn = float(INSTANCE_ID) * 0.78539816;
    float px = wide * max(1.0, VIEWPORT_SIZE.y / 720.0);
    clip.xy += vec2(cos(turn), sin(turn)) * px * 2.0 / max(VIEWPORT_SIZE, vec2(1.0)) * clip.w;
  }
  vec4 back = inverse(PROJECTION_MATRIX) * clip;
  vec4 world = INV_VIEW_MATRIX * vec4(back.xyz / back.w, 1.0);
  MODEL_MATRIX = mat4(1.0);
  VERTEX = world.xyz;
}
void fragment() {
  ALBEDO = tint.rgb;
  ALPHA = tint.a;
}
