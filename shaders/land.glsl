// The ground of terrain chunks. CUSTOM0 carries a vertex's material bytes: bytes 0 to 2 are the
// ground layers of its triangle's three corners. CUSTOM1 carries its normal bytes: xyz the normal,
// w the vertex's corner number in its triangle (0, 1 or 2), which gives the blend between the
// three layers. The per-layer tables arrive as one small picture, `tables` (24 × 2 texels):
// row 0 the layer's look (linear colour × dye, 1 / tile), row 1 its texture index and that
// texture's mean brightness.
shader_type spatial;
// Baked ground may wind either way; both faces draw.
render_mode cull_disabled;
uniform sampler2D tables : hint_default_black;
uniform sampler2D grain : hint_default_white;
uniform sampler2DArray ctex : hint_default_white;
uniform sampler2DArray ntex : hint_normal;
uniform float pictured = 0.0;
varying vec3 spot;
varying vec3 mats;
varying vec3 share;
void vertex() {
  spot = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
  mats = floor(CUSTOM0.xyz * 255.0 + 0.5);
  float c = floor(CUSTOM1.w * 127.0 + 0.5);
  share = vec3(c < 0.5 ? 1.0 : 0.0, abs(c - 1.0) < 0.5 ? 1.0 : 0.0, c > 1.5 ? 1.0 : 0.0);
  vec3 n = CUSTOM1.xyz;
  NORMAL = dot(n, n) > 0.0001 ? normalize(n) : vec3(0.0, 1.0, 0.0);
}
vec3 layer_colour(float layer) {
  int l = int(clamp(layer, 0.0, 23.0));
  vec4 look = texelFetch(tables, ivec2(l, 0), 0);
  vec4 info = texelFetch(tables, ivec2(l, 1), 0);
  vec3 c = look.rgb;
  if (pictured > 0.5) {
    vec3 pic = texture(ctex, vec3(spot.xz * look.w, info.x)).rgb;
    c *= pic / max(info.y, 0.01);
  }
  return c;
}
void fragment() {
  vec3 w = share / max(share.x + share.y + share.z, 0.0001);
  vec3 c = layer_colour(mats.x) * w.x + layer_colour(mats.y) * w.y + layer_colour(mats.z) * w.z;
  float g = texture(grain, spot.xz * 0.05).r;
  ALBEDO = c * (0.92 + 0.16 * g);
  ROUGHNESS = 0.95;
  SPECULAR = 0.2;
}
