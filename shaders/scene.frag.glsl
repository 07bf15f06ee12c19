// Fragment stage of every spatial material: the material's fragment() fills the surface, then
// this forward pass lights it (directional, omni and spot lights, shadow maps, ambient and sky
// reflections) and fogs it. Colours are linear; the post pass tone-maps and encodes.
in vec3 kiv_world_position;
in vec3 kiv_world_normal;
in vec2 kiv_v_uv;
in vec2 kiv_v_uv2;
in vec4 kiv_v_colour;
in vec4 kiv_v_custom0;
in vec4 kiv_v_instance_custom;
in float kiv_view_depth;
// Instance uniforms carried as attributes (declared by the backend).
//@INSTANCE_INPUTS

layout(location = 0) out vec4 kiv_out;
// The part of the colour that is ambient light, for ambient occlusion to take away.
layout(location = 1) out vec4 kiv_out_ambient;

//@FRAME

uniform highp sampler2DArrayShadow kiv_sun_shadow_map;
uniform highp sampler2DArrayShadow kiv_local_shadow_map;
uniform samplerCube kiv_radiance;
// What the view held before its blended items (opaque surfaces and sky, linear colour) and its
// depth; only blended materials see them, opaque ones read black and the far plane.
uniform sampler2D kiv_screen;
uniform highp sampler2D kiv_screen_depth;
#define SCREEN_TEXTURE kiv_screen
#define DEPTH_TEXTURE kiv_screen_depth

vec3 VERTEX;
vec3 NORMAL;
vec2 UV;
vec2 UV2;
vec4 COLOR;
vec4 CUSTOM0;
vec4 INSTANCE_CUSTOM;
vec3 VIEW;
vec4 FRAGCOORD;
bool FRONT_FACING;
vec2 SCREEN_UV;
vec3 ALBEDO;
float ALPHA;
vec3 EMISSION;
float ROUGHNESS;
float METALLIC;
float SPECULAR;
float AO;
float ALPHA_SCISSOR_THRESHOLD;
// Soft cut-outs: with an edge of 0 or more, ALPHA becomes the pixel's coverage across the cut
// at the scissor threshold (or at 0.5 without one), the ramp twice the edge wide in pixels;
// the coordinate is the picture's, in texels, so far (minified) pictures keep their body.
float ALPHA_ANTIALIASING_EDGE;
vec2 ALPHA_TEXTURE_COORDINATE;
vec4 REFLECTION;

vec3 kiv_to_linear(vec3 c) {
  return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c));
}

//@DECLARATIONS

void kiv_user_fragment() {
//@FRAGMENT
}

#if !defined(KIV_SHADOW_PASS) && !defined(KIV_UNSHADED)
float kiv_sun_lookup(int split, vec3 pos, vec3 n) {
  vec3 p = pos + n * kiv_sun_shadow.x * kiv_sun_texel[split];
  vec4 lp = kiv_sun_matrix[split] * vec4(p, 1.0);
  vec3 c = lp.xyz / lp.w * 0.5 + 0.5;
  if (c.z >= 1.0) return 1.0;
  c.z -= kiv_sun_bias[split];
  vec2 texel = 1.0 / vec2(textureSize(kiv_sun_shadow_map, 0).xy) * kiv_sun_shadow.y;
  int r = int(kiv_quality.x);
  float sum = 0.0;
  for (int y = -r; y <= r; ++y) {
    for (int x = -r; x <= r; ++x) {
      sum += texture(kiv_sun_shadow_map, vec4(c.xy + vec2(float(x), float(y)) * texel, float(split), c.z));
    }
  }
  return sum / float((2 * r + 1) * (2 * r + 1));
}

float kiv_sun_visibility(vec3 pos, vec3 n) {
  if (kiv_counts.y == 0) return 1.0;
  int count = int(kiv_sun_shadow.z);
  int split = count;
  for (int i = 0; i < 4; ++i) {
    if (i < count && kiv_view_depth < kiv_sun_splits[i]) {
      split = i;
      break;
    }
  }
  if (split >= count) return 1.0;
  float v = kiv_sun_lookup(split, pos, n);
  if (kiv_sun_shadow.w > 0.5 && split + 1 < count) {
    float begin = split == 0 ? 0.0 : kiv_sun_splits[split - 1];
    float end = kiv_sun_splits[split];
    float edge = end - (end - begin) * 0.1;
    if (kiv_view_depth > edge) v = mix(v, kiv_sun_lookup(split + 1, pos, n), (kiv_view_depth - edge) / (end - edge));
  }
  return v;
}

float kiv_local_visibility(int i, vec3 pos, vec3 n) {
  float base = kiv_light_params[i].w;
  if (base < 0.0) return 1.0;
  vec3 d = pos - kiv_light_position[i].xyz;
  int layer = int(base);
  if (kiv_light_position[i].w < 1.5) {
    vec3 a = abs(d);
    if (a.x >= a.y && a.x >= a.z) layer += d.x > 0.0 ? 0 : 1;
    else if (a.y >= a.z) layer += d.y > 0.0 ? 2 : 3;
    else layer += d.z > 0.0 ? 4 : 5;
  }
  vec3 p = pos + n * kiv_light_direction[i].w * 0.01 * length(d);
  vec4 lp = kiv_local_matrix[layer] * vec4(p, 1.0);
  vec3 c = lp.xyz / lp.w * 0.5 + 0.5;
  if (c.z >= 1.0 || lp.w <= 0.0) return 1.0;
  c.z -= 0.0005;
  vec2 texel = 1.0 / vec2(textureSize(kiv_local_shadow_map, 0).xy);
  int r = int(kiv_quality.x);
  float sum = 0.0;
  for (int y = -r; y <= r; ++y) {
    for (int x = -r; x <= r; ++x) {
      sum += texture(kiv_local_shadow_map, vec4(c.xy + vec2(float(x), float(y)) * texel, float(layer), c.z));
    }
  }
  return sum / float((2 * r + 1) * (2 * r + 1));
}

vec3 kiv_shade(vec3 albedo, vec3 n, vec3 v, vec3 l, vec3 radiance, float amount) {
  float ndl = dot(n, l);
  if (ndl <= 0.0) return vec3(0.0);
  vec3 h = normalize(l + v);
  float shine = exp2(10.0 * (1.0 - ROUGHNESS) + 1.0);
  vec3 f0 = mix(vec3(0.08 * SPECULAR), albedo, METALLIC);
  vec3 specular = amount * f0 * pow(max(dot(n, h), 0.0), shine) * (shine + 8.0) / 25.13;
  return (albedo * (1.0 - METALLIC) + specular) * radiance * ndl;
}
#endif

void main() {
//@INSTANCE_VALUES
  VERTEX = kiv_world_position;
  FRONT_FACING = gl_FrontFacing;
  NORMAL = normalize(kiv_world_normal) * (gl_FrontFacing ? 1.0 : -1.0);
  UV = kiv_v_uv;
  UV2 = kiv_v_uv2;
  COLOR = kiv_v_colour;
  CUSTOM0 = kiv_v_custom0;
  INSTANCE_CUSTOM = kiv_v_instance_custom;
  FRAGCOORD = gl_FragCoord;
#ifndef KIV_SHADOW_PASS
  VIEW = normalize(kiv_camera.xyz - kiv_world_position);
  SCREEN_UV = (gl_FragCoord.xy - vec2(kiv_quality.y, 0.0)) * kiv_viewport.zw;
#endif
  ALBEDO = vec3(1.0);
  ALPHA = 1.0;
  EMISSION = vec3(0.0);
  ROUGHNESS = 1.0;
  METALLIC = 0.0;
  SPECULAR = 0.5;
  AO = 1.0;
  ALPHA_SCISSOR_THRESHOLD = -1.0;
  ALPHA_ANTIALIASING_EDGE = -1.0;
  ALPHA_TEXTURE_COORDINATE = vec2(0.0);
  REFLECTION = vec4(0.0);
#if !defined(KIV_SHADOW_PASS) || defined(KIV_SHADOW_RUNS_FRAGMENT)
  kiv_user_fragment();
#endif
#ifndef KIV_SHADOW_PASS
  if (ALPHA_ANTIALIASING_EDGE >= 0.0) {
    vec2 tx = dFdx(ALPHA_TEXTURE_COORDINATE), ty = dFdy(ALPHA_TEXTURE_COORDINATE);
    float mip = max(0.0, 0.5 * log2(max(max(dot(tx, tx), dot(ty, ty)), 1e-8)));
    float a = ALPHA * (1.0 + mip * 0.25);
    float cut = ALPHA_SCISSOR_THRESHOLD >= 0.0 ? ALPHA_SCISSOR_THRESHOLD : 0.5;
    float ramp = max(fwidth(a), 1e-4) * max(2.0 * ALPHA_ANTIALIASING_EDGE, 0.01);
    ALPHA = clamp((a - cut) / ramp + 0.5, 0.0, 1.0);
    // Without multisampling there is no coverage to share out: cut where it is half.
    if (kiv_quality.z < 2.0) ALPHA = step(0.5, ALPHA);
    if (ALPHA <= 0.0) discard;
    ALPHA_SCISSOR_THRESHOLD = -1.0;
  }
#endif
  if (ALPHA_SCISSOR_THRESHOLD >= 0.0 && ALPHA < ALPHA_SCISSOR_THRESHOLD) discard;
#ifdef KIV_SHADOW_PASS
  kiv_out = vec4(1.0);
  kiv_out_ambient = vec4(0.0);
#else
  // The debug picture of the main view (0: the normal one).
  int picture = int(kiv_quality.w + 0.5);
  vec3 surface = ALBEDO;
  if (picture == 2) ALBEDO = vec3(1.0);
  vec3 n = normalize(NORMAL);
  vec3 colour;
  vec3 lit_ambient = vec3(0.0);
#ifdef KIV_UNSHADED
  colour = ALBEDO;
#else
  colour = vec3(0.0);
  for (int i = 0; i < 8; ++i) {
    if (i >= kiv_counts.x) break;
    vec4 lp = kiv_light_position[i];
    vec3 radiance = kiv_light_colour[i].rgb;
    vec3 l;
    if (lp.w < 0.5) {
      l = lp.xyz;
      if (i == 0 && kiv_light_params[0].w >= 0.0) radiance *= kiv_sun_visibility(VERTEX, n);
    } else {
      vec3 d = lp.xyz - VERTEX;
      float dist = length(d);
      l = d / max(dist, 0.0001);
      float range = kiv_light_colour[i].w;
      float nd = dist / range;
      nd *= nd;
      nd *= nd;
      nd = max(1.0 - nd, 0.0);
      float att = nd * nd * pow(max(dist, 0.0001), -kiv_light_params[i].x);
      if (lp.w > 1.5) {
        float cone = kiv_light_params[i].y;
        float s = max(dot(-l, kiv_light_direction[i].xyz), cone);
        float rim = max(0.0001, (1.0 - s) / max(1.0 - cone, 0.0001));
        att *= 1.0 - pow(rim, kiv_light_params[i].z);
      }
      if (att <= 0.0) continue;
      radiance *= att * kiv_local_visibility(i, VERTEX, n);
    }
    colour += kiv_shade(ALBEDO, n, VIEW, l, radiance, kiv_light_extra[i].x);
  }
  vec3 ambient = kiv_ambient.rgb;
  if (kiv_env.x > 0.5) ambient += kiv_ambient.w * textureLod(kiv_radiance, n, kiv_env.z).rgb;
  lit_ambient = ALBEDO * (1.0 - METALLIC) * ambient * AO;
  colour += lit_ambient;
  float room = clamp(REFLECTION.a, 0.0, 1.0);
  if (kiv_env.y > 0.5 || room > 0.0) {
    vec3 r = reflect(-VIEW, n);
    float ndv = max(dot(n, VIEW), 0.0);
    vec3 f0 = mix(vec3(0.08 * SPECULAR), ALBEDO, METALLIC);
    vec3 fresnel = f0 + (1.0 - f0) * pow(1.0 - ndv, 5.0) * (1.0 - ROUGHNESS);
    vec3 seen = kiv_env.y > 0.5 ? textureLod(kiv_radiance, r, ROUGHNESS * kiv_env.z).rgb : vec3(0.0);
    // What the material saw of its surroundings takes the sky's place by its weight.
    seen = mix(seen, REFLECTION.rgb, room);
    colour += seen * fresnel * AO;
  }
#endif
  colour += EMISSION;
  if (kiv_env.w > 0.5) {
    float f = 1.0 - exp(-kiv_fog.w * length(kiv_camera.xyz - kiv_world_position));
    colour = mix(colour, kiv_fog.rgb, f);
    lit_ambient *= 1.0 - f;
  }
  if (picture == 1) {
    colour = surface;
  } else if (picture == 3) {
    // Every layer drawn adds the same amount: bright where pixels are drawn many times.
    colour = vec3(0.06, 0.035, 0.015);
    ALPHA = 1.0;
  } else if (picture == 5) {
    colour = n * 0.5 + 0.5;
  } else if (picture == 14) {
    // Near to far: red, green, blue, yellow; beyond the last split the surface as it is.
    float depth = -(kiv_view * vec4(VERTEX, 1.0)).z;
    vec3 tint = vec3(1.0);
    if (depth < kiv_sun_splits.x) tint = vec3(1.0, 0.2, 0.2);
    else if (depth < kiv_sun_splits.y) tint = vec3(0.2, 1.0, 0.2);
    else if (depth < kiv_sun_splits.z) tint = vec3(0.2, 0.3, 1.0);
    else if (depth < kiv_sun_splits.w) tint = vec3(1.0, 1.0, 0.2);
    // Shaded by the light it takes, so that shapes stay apart within a split.
    colour = tint * (0.2 + 0.8 * clamp(dot(colour, vec3(0.3, 0.59, 0.11)), 0.0, 1.0));
  } else if (picture == 20 || picture == 21) {
    // How many point (20) or spot (21) lamps reach this place: dark blue for none, then green,
    // yellow, orange, and red for four or more.
    float kind = picture == 20 ? 1.0 : 2.0;
    int reach = 0;
    for (int i = 0; i < 8; ++i) {
      if (i >= kiv_counts.x) break;
      vec4 lp = kiv_light_position[i];
      if (abs(lp.w - kind) > 0.5) continue;
      if (length(lp.xyz - VERTEX) < kiv_light_colour[i].w) ++reach;
    }
    const vec3 heat[5] = vec3[5](vec3(0.05, 0.05, 0.3), vec3(0.1, 0.8, 0.2), vec3(0.95, 0.9, 0.1),
                                 vec3(1.0, 0.5, 0.05), vec3(1.0, 0.1, 0.1));
    colour = heat[min(reach, 4)];
    ALPHA = 1.0;
  }
  if (picture != 0 && picture != 2) lit_ambient = vec3(0.0);
  kiv_out = vec4(colour, ALPHA);
  kiv_out_ambient = vec4(lit_ambient, 1.0);
#endif
}
