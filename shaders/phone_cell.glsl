// The phone map's prebaked cells: one mesh per cell and surface kind, coloured per vertex and
// textured from a shared picture array whose layer comes in custom bytes 0 and 1. The surface
// kinds are variants made by replacing the marker lines: "//MODE" (drawing mode), "//HOLES"
// (cut-out fragments dropped), "//CLEAR" (alpha from picture and vertex), "//PUSH" (drawn a hair
// toward the camera, so glass on a wall wins the depth test), "//GLOW" (emission only).
shader_type spatial;
//MODE
uniform sampler2DArray pics : source_color, hint_default_white;
varying flat float layer;
void vertex() {
  layer = floor(CUSTOM0.x * 255.0 + 0.5) + 256.0 * floor(CUSTOM0.y * 255.0 + 0.5);
  vec3 eye = INV_VIEW_MATRIX[3].xyz;
//PUSH
}
void fragment() {
  vec4 p = texture(pics, vec3(UV, layer));
  ALBEDO = p.rgb * COLOR.rgb;
  ROUGHNESS = 0.9;
//HOLES
//CLEAR
//GLOW
}
