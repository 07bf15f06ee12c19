// A character head: the skin colour with the face picture over it once one is set. The face is
// read through the first texture coordinates.
shader_type spatial;
instance uniform vec4 skin : source_color = vec4(1.0, 1.0, 1.0, 1.0);
uniform sampler2D face : source_color, hint_default_white;
uniform int has_face = 0;
void fragment() {
  vec3 c = skin.rgb;
  if (has_face != 0) {
    vec4 f = texture(face, UV);
    c = mix(c, f.rgb, f.a);
  }
  ALBEDO = c;
  ROUGHNESS = 0.7;
  SPECULAR = 0.3;
}
