// A picture laid over a part's own colour: the instance colour is the part's colour and the
// instance data's first three values the picture's tint. Marker lines as in part_skin.glsl.
shader_type spatial;
//SIDES
//SURFACE
uniform sampler2D pic : source_color, hint_default_white;
uniform sampler2D detail : source_color, hint_default_white;
uniform int bumped = 0;
uniform int mapped = 0;
//PLATES
void fragment() {
	vec4 p = texture(pic, UV);
	vec3 tinted = INSTANCE_CUSTOM.a > 0.5 ? p.rgb * INSTANCE_CUSTOM.rgb : p.rgb;
	vec3 c = mix(kiv_to_linear(COLOR.rgb), tinted, p.a);
#ifdef SURFACE
	if (mapped != 0) {
		vec3 d = texture(detail, UV * 4.0).rgb;
		c *= bumped != 0 ? mix(vec3(1.0), d * 2.0, 0.5) : d * 2.0;
	}
#endif
	ALBEDO = c;
	ROUGHNESS = 0.7;
	SPECULAR = 0.3;
	//CLEAR
	//FOLIAGE_END
#ifdef KIV_PLATES
	EMISSION += ALBEDO * (1.0 - METALLIC) * plate_light(VERTEX, NORMAL);
#endif
}
