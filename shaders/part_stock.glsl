// The stock material of parts that no finer rule takes: a colour with alpha, roughness,
// specular and metal, optional pictures. Marker lines make its variants: "//SIDES" (both
// sides drawn), "//UNSHADED", "//BLEND" (alpha blending), "//SCISSOR" (cut-out holes).
shader_type spatial;
//SIDES
//UNSHADED
uniform vec4 albedo : source_color = vec4(1.0, 1.0, 1.0, 1.0);
uniform float roughness = 0.5;
uniform float specular = 0.5;
uniform float metallic = 0.0;
uniform vec3 emission : source_color = vec3(0.0, 0.0, 0.0);
uniform sampler2D albedo_tex : source_color, hint_default_white;
uniform sampler2D roughness_tex : hint_default_white;
uniform sampler2D metallic_tex : hint_default_white;
uniform sampler2D normal_tex : hint_normal;
uniform int normal_on = 0;
uniform float scissor = 0.5;
//ROOM
void fragment() {
  vec4 pic = texture(albedo_tex, UV);
  vec4 c = albedo * pic;
  ALBEDO = c.rgb * kiv_to_linear(COLOR.rgb);
  ROUGHNESS = roughness * texture(roughness_tex, UV).r;
  METALLIC = metallic * texture(metallic_tex, UV).r;
  SPECULAR = specular;
  EMISSION = emission;
  if (normal_on != 0) {
    // A tangent frame from the screen-space derivatives of position and UV.
    vec3 dp1 = dFdx(VERTEX), dp2 = dFdy(VERTEX);
    vec2 du1 = dFdx(UV), du2 = dFdy(UV);
    vec3 t = normalize(dp1 * du2.y - dp2 * du1.y);
    vec3 b = normalize(cross(NORMAL, t));
    vec3 m = texture(normal_tex, UV).rgb * 2.0 - 1.0;
    NORMAL = normalize(t * m.x + b * m.y + NORMAL * max(m.z, 0.05));
  }
#ifdef KIV_ROOM
  REFLECTION = room_reflection(VIEW, NORMAL);
#endif
  //BLEND
  //SCISSOR
}
