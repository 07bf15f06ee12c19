// Grass blades, drawn in instanced beds. Each blade's first custom value is its place in its
// bed's list as a fraction; blades shrink away toward `far`, later ones first, so a bed thins
// out smoothly instead of popping.
shader_type spatial;
render_mode cull_disabled;
uniform vec3 color : source_color = vec3(0.3, 0.55, 0.2);
uniform float far = 200.0;
varying float rise;
void vertex() {
  vec3 root = (MODEL_MATRIX * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
  vec3 eye = inverse(VIEW_MATRIX)[3].xyz;
  float d = distance(root, eye) / max(far, 1.0);
  float keep = 1.0 - smoothstep(0.75 - 0.5 * INSTANCE_CUSTOM.x, 1.0, d);
  rise = clamp(UV.y, 0.0, 1.5);
  VERTEX *= keep;
}
void fragment() {
  ALBEDO = color * mix(0.45, 1.1, clamp(rise, 0.0, 1.0));
  ROUGHNESS = 0.9;
  SPECULAR = 0.15;
}
