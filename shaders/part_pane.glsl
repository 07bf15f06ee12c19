// Glass panes: a darkened colour, mostly clear, with a sharp highlight.
shader_type spatial;
//SIDES
uniform vec4 tint : source_color = vec4(0.4, 0.4, 0.4, 0.5);
void fragment() {
  // Batches carry each pane's colour as the instance colour; single meshes carry white.
  ALBEDO = tint.rgb * kiv_to_linear(COLOR.rgb);
  ALPHA = tint.a * COLOR.a;
  ROUGHNESS = 0.05;
  SPECULAR = 0.8;
}
