// A picture pinned to one face of a mesh part (`face` 0 to 7); the other faces keep the part's
// colour.
shader_type spatial;
uniform sampler2D pic : source_color, hint_default_white;
uniform int face = 0;
varying vec3 side;
//PLATES
void vertex() {
  side = NORMAL;
}
void fragment() {
  vec3 n = normalize(side);
  vec3 a = abs(n);
  int f = a.x > a.y && a.x > a.z ? (n.x > 0.0 ? 0 : 3) : (a.y > a.z ? (n.y > 0.0 ? 1 : 4) : (n.z > 0.0 ? 2 : 5));
  vec4 p = texture(pic, UV);
  vec3 own = kiv_to_linear(COLOR.rgb);
  ALBEDO = f == face ? mix(own, p.rgb, p.a) : own;
  ROUGHNESS = 0.7;
  SPECULAR = 0.3;
#ifdef KIV_PLATES
  EMISSION += ALBEDO * (1.0 - METALLIC) * plate_light(VERTEX, NORMAL);
#endif
}
