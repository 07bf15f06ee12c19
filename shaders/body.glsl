// A character limb: its skin colour with the garments of its clothing layer over it. The layer
// (0 torso, 1 arm, 2 leg) is the first of the second texture coordinates; the templates are read
// through the first. Torsos wear the shirt over the trousers, arms the shirt, legs the trousers;
// the graphic sits on the torso front.
shader_type spatial;
instance uniform vec4 skin : source_color = vec4(1.0, 1.0, 1.0, 1.0);
uniform sampler2D shirt : source_color, hint_default_white;
uniform sampler2D pants : source_color, hint_default_white;
uniform sampler2D graphic : source_color, hint_default_white;
uniform int has_shirt = 0;
uniform int has_pants = 0;
uniform int has_graphic = 0;
void fragment() {
  vec3 c = skin.rgb;
  float layer = UV2.x;
  if (has_pants != 0 && layer != 1.0) {
    vec4 p = texture(pants, UV);
    c = mix(c, p.rgb, p.a);
  }
  if (has_shirt != 0 && layer < 1.5) {
    vec4 s = texture(shirt, UV);
    c = mix(c, s.rgb, s.a);
  }
  if (has_graphic != 0 && layer < 0.5) {
    // The torso front spans template pixels 231..359 across and 74..202 down.
    vec2 g = (UV * vec2(585.0, 559.0) - vec2(231.0, 74.0)) / 128.0;
    if (g.x >= 0.0 && g.x <= 1.0 && g.y >= 0.0 && g.y <= 1.0) {
      vec4 p = texture(graphic, g);
      c = mix(c, p.rgb, p.a);
    }
  }
  ALBEDO = c;
  ROUGHNESS = 0.75;
  SPECULAR = 0.3;
}
