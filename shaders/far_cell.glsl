// The desktop far field's merged cells: vertex-coloured meshes of levels 2 and 3 of the prebaked
// cells. The surface kinds are variants made by replacing the marker lines "//MODE" (drawing
// mode), "//UNIFORM" (parameters), "//VERTEX" (vertex stage) and "//BODY" (the surface).
shader_type spatial;
//MODE
//UNIFORM
void vertex() {
  vec3 eye = INV_VIEW_MATRIX[3].xyz;
//VERTEX
}
void fragment() {
  ALBEDO = COLOR.rgb;
  ROUGHNESS = 0.92;
  METALLIC = 0.0;
  SPECULAR = 0.15;
//BODY
}
