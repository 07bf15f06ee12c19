// A decal or texture glued to a face: the instance data carry its tiling (x, y) and offset (z, w).
shader_type spatial;
uniform sampler2D pic : source_color, hint_default_white;
//PLATES
void fragment() {
  vec2 tiling = max(abs(INSTANCE_CUSTOM.xy), vec2(0.0001)) * sign(INSTANCE_CUSTOM.xy + vec2(0.00001));
  vec2 uv = INSTANCE_CUSTOM.xy == vec2(0.0) ? UV : UV * tiling + INSTANCE_CUSTOM.zw;
  vec4 p = texture(pic, uv);
  ALBEDO = p.rgb * kiv_to_linear(COLOR.rgb);
  ALPHA = p.a * COLOR.a;
  ROUGHNESS = 0.7;
  SPECULAR = 0.3;
#ifdef KIV_PLATES
  EMISSION += ALBEDO * (1.0 - METALLIC) * plate_light(VERTEX, NORMAL);
#endif
}
