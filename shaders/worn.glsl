// A worn or custom-textured mesh (accessories, custom heads): the picture, already composited
// over its under colour, times the tint; the flat tint while no picture is set.
shader_type spatial;
uniform vec4 tint : source_color = vec4(1.0, 1.0, 1.0, 1.0);
uniform sampler2D pic : source_color, hint_default_white;
void fragment() {
  ALBEDO = texture(pic, UV).rgb * tint.rgb;
  ROUGHNESS = 0.7;
  SPECULAR = 0.3;
}
