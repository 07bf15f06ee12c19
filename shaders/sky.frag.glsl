// The sky: the material's sky() paints COLOR for the direction EYEDIR. Drawn behind everything
// in the view, and into the small radiance cube that ambient light and reflections sample.
in vec2 kiv_ndc;
layout(location = 0) out vec4 kiv_out;

//@FRAME

uniform mat4 kiv_sky_ray;  // from clip space to a world direction
uniform int kiv_cube_pass;

vec3 EYEDIR;
vec2 SCREEN_UV;
vec2 SKY_COORDS;
vec3 COLOR;
bool AT_CUBEMAP_PASS;
vec3 LIGHT0_DIRECTION;
vec3 LIGHT0_COLOR;
float LIGHT0_ENERGY;
bool LIGHT0_ENABLED;

//@DECLARATIONS

void kiv_user_sky() {
//@SKY
}

void main() {
  vec4 d = kiv_sky_ray * vec4(kiv_ndc, 1.0, 1.0);
  EYEDIR = normalize(d.xyz);
  SCREEN_UV = kiv_ndc * 0.5 + 0.5;
  SKY_COORDS = vec2(atan(EYEDIR.x, -EYEDIR.z) / 6.2831853 + 0.5, acos(clamp(EYEDIR.y, -1.0, 1.0)) / 3.14159265);
  AT_CUBEMAP_PASS = kiv_cube_pass != 0;
  LIGHT0_ENABLED = false;
  LIGHT0_DIRECTION = vec3(0.0, 1.0, 0.0);
  LIGHT0_COLOR = vec3(1.0);
  LIGHT0_ENERGY = 0.0;
  for (int i = 0; i < 8; ++i) {
    if (i >= kiv_counts.x) break;
    if (kiv_light_position[i].w < 0.5 && kiv_light_direction[i].x > -2.0) {
      LIGHT0_ENABLED = true;
      LIGHT0_DIRECTION = kiv_light_position[i].xyz;
      LIGHT0_COLOR = kiv_light_colour[i].rgb;
      LIGHT0_ENERGY = 1.0;
      break;
    }
  }
  COLOR = vec3(0.0);
  kiv_user_sky();
  vec3 c = COLOR * kiv_fog_sky.y;
  if (kiv_env.w > 0.5) c = mix(c, kiv_fog.rgb, kiv_fog_sky.x);
  kiv_out = vec4(c, 1.0);
}
