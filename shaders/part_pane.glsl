// Glass panes: a darkened colour, mostly clear, with a sharp highlight.
shader_type spatial;
//SIDES
uniform vec4 tint : source_color = vec4(0.4, 0.4, 0.4, 0.5);
void fragment() {
  ALBEDO = tint.rgb;
  ALPHA = tint.a;
  ROUGHNESS = 0.05;
  SPECULAR = 0.8;
}
