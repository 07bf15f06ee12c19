// Pictures on map parts: a textured mesh, a leaf (cut out by the picture's alpha) or a clear
// picture. The instance colour tints the picture. Marker lines make the variants: "//SIDES"
// (render modes), "//SURFACE" (a detail picture laid over), "//CLEAR", "//HOLES" and
// "//FOLIAGE_END".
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
	vec3 c = p.rgb * kiv_to_linear(COLOR.rgb);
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
	//HOLES
	//FOLIAGE_END
#ifdef KIV_PLATES
	EMISSION += ALBEDO * (1.0 - METALLIC) * plate_light(VERTEX, NORMAL);
#endif
}
