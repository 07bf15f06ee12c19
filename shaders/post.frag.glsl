// From the HDR image to the screen: glow, exposure, tone mapping, colour adjustments and the
// colour-correction table, which applies to the tone-mapped sRGB-encoded colour. The output is
// linear: the target encodes it to sRGB.
in vec2 kiv_ndc;
layout(location = 0) out vec4 kiv_out;

uniform sampler2D kiv_hdr;
uniform sampler2D kiv_glow;
uniform highp sampler3D kiv_lut;
uniform vec4 kiv_tone;         // x mode (0 linear, 1 Reinhard, 2 filmic, 3 ACES), y exposure, z white,
                                // w 1: keep the alpha (a transparent background)
uniform vec4 kiv_glow_on;      // x on, y intensity, z blend mode, w levels
uniform vec4 kiv_glow_w0;      // weights of levels 1 … 4
uniform vec4 kiv_glow_w1;      // weights of levels 5 … 7
uniform vec4 kiv_adjust;       // x on, y brightness, z contrast, w saturation
uniform int kiv_lut_on;
uniform int kiv_fxaa;  // 1: screen-space antialiasing of edges
uniform sampler2D kiv_depth;      // the view's depth, 0 … 1
uniform sampler2D kiv_ambient;    // the ambient light in each opaque pixel's colour
uniform sampler2D kiv_occlusion;  // red: ambient light left, 0 … 1; green: view distance
uniform vec4 kiv_ao;    // x on, y render texels per occlusion texel, z: show the occlusion alone
uniform vec4 kiv_lens;  // z near, w far
uniform int kiv_linear_out;  // 1: write the light as it is (a 16-bit float target read as light)
uniform int kiv_gamma2_out;
uniform int kiv_exact;  // 1: the target has the picture's size  // 1: write the square root of the light (the edge upscale's input)

// The occlusion at a pixel, from the four nearest occlusion texels: each weighs by how near it
// lies and by how close its distance is to the pixel's, so that a texel of another surface
// never darkens this one.
float occlusion(vec2 uv) {
  float depth = texture(kiv_depth, uv).r;
  if (depth >= 1.0) return 1.0;
  float n = kiv_lens.z, f = kiv_lens.w;
  float z = 2.0 * n * f / ((f + n) - (depth * 2.0 - 1.0) * (f - n));
  ivec2 size = textureSize(kiv_occlusion, 0);
  vec2 at = (uv * vec2(textureSize(kiv_depth, 0)) - 0.5) / kiv_ao.y;
  ivec2 base = ivec2(floor(at));
  vec2 frac_of = at - floor(at);
  float sum = 0.0, weight = 0.0;
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      vec2 s = texelFetch(kiv_occlusion, clamp(base + ivec2(i, j), ivec2(0), size - 1), 0).rg;
      float w = (i == 0 ? 1.0 - frac_of.x : frac_of.x) * (j == 0 ? 1.0 - frac_of.y : frac_of.y) *
                max(0.0, 1.0 - abs(s.g - z) / (0.05 * z));
      sum += s.r * w;
      weight += w;
    }
  }
  if (weight > 1e-3) return sum / weight;
  // A thin or pointed bit of surface may have no texel of its own among the four: the closest
  // in distance of the sixteen around serves.
  float best = 1.0, closest = 1e30;
  for (int j = -1; j < 3; ++j) {
    for (int i = -1; i < 3; ++i) {
      vec2 s = texelFetch(kiv_occlusion, clamp(base + ivec2(i, j), ivec2(0), size - 1), 0).rg;
      float off = abs(s.g - z);
      if (off < closest) {
        closest = off;
        best = s.r;
      }
    }
  }
  return best;
}

float luma_of(vec3 c) {
  c = max(c, vec3(0.0));
  return sqrt(dot(c / (1.0 + c), vec3(0.299, 0.587, 0.114)));
}

// Fast approximate antialiasing: where the contrast round a pixel is high, the pixel is blended
// across the edge by how much it stands out from its neighbours.
vec4 fxaa(vec2 uv) {
  vec2 px = 1.0 / vec2(textureSize(kiv_hdr, 0));
  vec4 mid = texture(kiv_hdr, uv);
  float m = luma_of(mid.rgb);
  float n = luma_of(texture(kiv_hdr, uv + vec2(0.0, px.y)).rgb);
  float s = luma_of(texture(kiv_hdr, uv - vec2(0.0, px.y)).rgb);
  float e = luma_of(texture(kiv_hdr, uv + vec2(px.x, 0.0)).rgb);
  float w = luma_of(texture(kiv_hdr, uv - vec2(px.x, 0.0)).rgb);
  float most = max(m, max(max(n, s), max(e, w)));
  float least = min(m, min(min(n, s), min(e, w)));
  float range = most - least;
  if (range < max(0.0312, most * 0.125)) return mid;
  float ne = luma_of(texture(kiv_hdr, uv + px).rgb);
  float sw = luma_of(texture(kiv_hdr, uv - px).rgb);
  float nw = luma_of(texture(kiv_hdr, uv + vec2(-px.x, px.y)).rgb);
  float se = luma_of(texture(kiv_hdr, uv + vec2(px.x, -px.y)).rgb);
  float around = (2.0 * (n + s + e + w) + ne + sw + nw + se) / 12.0;
  float blend = clamp(abs(around - m) / range, 0.0, 1.0);
  blend = smoothstep(0.0, 1.0, blend);
  blend = blend * blend * 0.75;
  // A horizontal edge (the change is across rows) blends up or down, a vertical one sideways.
  float across_rows = abs(n + s - 2.0 * m) * 2.0 + abs(ne + se - 2.0 * e) + abs(nw + sw - 2.0 * w);
  float across_columns = abs(e + w - 2.0 * m) * 2.0 + abs(ne + nw - 2.0 * n) + abs(se + sw - 2.0 * s);
  vec2 step_to;
  if (across_rows >= across_columns) step_to = vec2(0.0, abs(n - m) >= abs(s - m) ? px.y : -px.y);
  else step_to = vec2(abs(e - m) >= abs(w - m) ? px.x : -px.x, 0.0);
  return texture(kiv_hdr, uv + step_to * blend);
}

vec3 to_srgb(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}
vec3 to_linear(vec3 c) {
  return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c));
}
vec3 filmic(vec3 x) {
  const float A = 0.22, B = 0.30, C = 0.10, D = 0.20, E = 0.01, F = 0.30;
  return ((x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F)) - E / F;
}
vec3 aces(vec3 x) {
  return clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
}

void main() {
  vec2 uv = kiv_ndc * 0.5 + 0.5;
  // Shaders may write negative colour; no tone curve should turn that into light.
  // Drawn texel for texel (no scaling here), one fetch serves: filtering would take four.
  vec4 hdr = kiv_fxaa != 0 ? fxaa(uv)
             : kiv_exact != 0 ? texelFetch(kiv_hdr, ivec2(gl_FragCoord.xy), 0)
                              : texture(kiv_hdr, uv);
  if (kiv_ao.z > 0.5) {
    // The ambient occlusion buffer as grey: white where nothing is occluded (all white while the
    // view draws no occlusion).
    float left = kiv_ao.x > 0.5 ? occlusion(uv) : 1.0;
    kiv_out = vec4(vec3(left), 1.0);
    return;
  }
  if (kiv_ao.x > 0.5) hdr.rgb -= texture(kiv_ambient, uv).rgb * (1.0 - occlusion(uv));
  vec3 c = max(hdr.rgb, vec3(0.0));
  // On a transparent background the colour was blended over nothing, so it is weighted by its
  // alpha; tone curves and the output want it straight.
  float alpha = kiv_tone.w > 0.5 ? clamp(hdr.a, 0.0, 1.0) : 1.0;
  if (alpha < 1.0) c = alpha > 0.0 ? c / alpha : vec3(0.0);
  if (kiv_linear_out != 0) {
    // Kept below the half float's largest value, so that it never reads back as infinity.
    kiv_out = vec4(min(c, vec3(65000.0)), alpha);
    return;
  }
  if (kiv_glow_on.x > 0.5) {
    vec3 g = vec3(0.0);
    for (int k = 0; k < 7; ++k) {
      float w = k < 4 ? kiv_glow_w0[k] : kiv_glow_w1[k - 4];
      if (w > 0.0 && float(k) < kiv_glow_on.w) g += textureLod(kiv_glow, uv, float(k)).rgb * w;
    }
    g *= kiv_glow_on.y;
    int mode = int(kiv_glow_on.z);
    if (mode == 0) c += g;
    else if (mode == 1) c = max(c + g - c * clamp(g, 0.0, 1.0), vec3(0.0));
    else if (mode == 2) {
      vec3 gc = clamp(g, 0.0, 1.0);
      c = max(mix(2.0 * c * gc + c * c * (1.0 - 2.0 * gc), sqrt(max(c, 0.0)) * (2.0 * gc - 1.0) + 2.0 * c * (1.0 - gc),
                  step(0.5, gc)), vec3(0.0));
    } else if (mode == 3) c = g;
    else c = mix(c, g, clamp(kiv_glow_on.y, 0.0, 1.0));
  }
  c *= kiv_tone.y;
  float white = max(kiv_tone.z, 0.001);
  int mode = int(kiv_tone.x);
  if (mode == 1) c = c * (1.0 + c / (white * white)) / (1.0 + c);
  else if (mode == 2) c = filmic(c) / filmic(vec3(white));
  else if (mode == 3) c = aces(c);
  c = clamp(c, 0.0, 1.0);
  if (kiv_adjust.x > 0.5) {
    c = c * kiv_adjust.y;
    c = mix(vec3(0.5), c, kiv_adjust.z);
    c = mix(vec3(dot(vec3(1.0 / 3.0), c)), c, kiv_adjust.w);
    c = clamp(c, 0.0, 1.0);
  }
  if (kiv_lut_on != 0) c = to_linear(clamp(texture(kiv_lut, to_srgb(c)).rgb, 0.0, 1.0));
  kiv_out = vec4(kiv_gamma2_out != 0 ? sqrt(c) : c, alpha);
}
