// Plain plastic parts. Drawn alone, a part sets its colour in `tint` (alpha = 1 − gloss) and its
// look code in `kind`; drawn in a batch, the colour arrives as the instance colour (sRGB) and the
// look code as the first custom value, while `tint` and `kind` keep their defaults.
shader_type spatial;
uniform sampler2D grain : hint_default_white;
uniform vec3 above : source_color = vec3(0.47, 0.7, 0.95);
instance uniform vec4 tint : source_color = vec4(1.0, 1.0, 1.0, 1.0);
instance uniform float kind = 0.0;
varying vec3 spot;
//PLATES
void vertex() {
  spot = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
}
void fragment() {
  vec3 base = tint.rgb * kiv_to_linear(COLOR.rgb);
  float shine = clamp(1.0 - tint.a * COLOR.a, 0.0, 1.0);
  float code = max(kind, INSTANCE_CUSTOM.x);
  // A faint world-space grain keeps large faces from looking flat.
  float g = texture(grain, spot.xz * 0.11 + spot.y * 0.07).r;
  base *= mix(1.0, 0.94 + 0.12 * g, code > 0.5 ? 1.0 : 0.4);
  vec3 lit = NORMAL;
  NORMAL = normalize(lit);
  ALBEDO = mix(base, kiv_to_linear(above), shine * 0.5);
  ROUGHNESS = mix(0.7, 0.2, shine);
  METALLIC = shine * 0.5;
  SPECULAR = 0.3;
#ifdef KIV_PLATES
  EMISSION += ALBEDO * (1.0 - METALLIC) * plate_light(VERTEX, NORMAL);
#endif
}
