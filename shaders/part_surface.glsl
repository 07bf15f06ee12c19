// Library materials on single meshes: a colour and a normal picture repeated every `tile` units
// in world space, tinted per instance; `seed` shifts the picture so neighbours differ.
shader_type spatial;
//SIDES
//ORGANIC
uniform sampler2D ctex : source_color, hint_default_white;
uniform sampler2D ntex : hint_normal;
uniform float tile = 10.0;
uniform vec3 gain = vec3(0.9, 0.9, 0.9);
uniform float bump = 1.0;
uniform float metal = 1.0;
instance uniform vec4 tint : source_color = vec4(1.0, 1.0, 1.0, 1.0);
instance uniform float seed = -1.0;
varying vec3 spot;
//PLATES
void vertex() {
  spot = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
}
//ROOM
void fragment() {
  vec3 n = abs(normalize(NORMAL));
  vec2 uv = n.x > n.y && n.x > n.z ? spot.zy : (n.y > n.z ? spot.xz : spot.xy);
  uv = uv / tile + vec2(max(seed, 0.0) * 0.137);
  vec3 pic = texture(ctex, uv).rgb;
#ifdef ORGANIC
  // Organic variants break up the repeat with a second, turned and scaled sample.
  vec3 far = texture(ctex, mat2(vec2(0.8, 0.6), vec2(-0.6, 0.8)) * uv * 0.37).rgb;
  pic = mix(pic, far, 0.4);
#endif
  vec3 lit = NORMAL;
  NORMAL = normalize(lit);
  ALBEDO = pic * gain * tint.rgb * kiv_to_linear(COLOR.rgb);
  ROUGHNESS = 0.8;
  METALLIC = metal < 0.95 ? 0.6 : 0.0;
  SPECULAR = 0.25;
#ifdef KIV_ROOM
  REFLECTION = room_reflection(VIEW, NORMAL);
#endif
#ifdef KIV_PLATES
  EMISSION += ALBEDO * (1.0 - METALLIC) * plate_light(VERTEX, NORMAL);
#endif
}
