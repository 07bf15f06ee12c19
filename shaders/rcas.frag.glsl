// Contrast-adaptive sharpening after the upscale: each pixel moves away from its four neighbours
// by the most that keeps every channel within 0 … 1 given the neighbourhood's range, less where
// the centre looks like noise, times the sharpness. It reads the upscale's gamma-two values and
// writes light, which the output encodes.
in vec2 kiv_ndc;
layout(location = 0) out vec4 kiv_out;

uniform sampler2D kiv_source;  // the upscaled picture at the view size
uniform float kiv_sharp;       // 2^-stops: 1 is the sharpest

vec3 fetch(ivec2 at) {
  ivec2 size = textureSize(kiv_source, 0);
  return texelFetch(kiv_source, clamp(at, ivec2(0), size - 1), 0).rgb;
}

float luma(vec3 c) { return c.b * 0.5 + (c.r * 0.5 + c.g); }

void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  //   b
  // d e f
  //   h
  vec3 b = fetch(at + ivec2(0, -1)), d = fetch(at + ivec2(-1, 0)), e = fetch(at);
  vec3 f = fetch(at + ivec2(1, 0)), h = fetch(at + ivec2(0, 1));
  float bl = luma(b), dl = luma(d), el = luma(e), fl = luma(f), hl = luma(h);
  // Noise: how far the centre stands out from its ring, against the neighbourhood's range.
  float range = max(max(max(bl, dl), max(el, fl)), hl) - min(min(min(bl, dl), min(el, fl)), hl);
  float nz = 0.25 * (bl + dl + fl + hl) - el;
  nz = range > 0.0 ? clamp(abs(nz) / range, 0.0, 1.0) : 0.0;
  nz = -0.5 * nz + 1.0;
  vec3 lo = min(min(b, d), min(f, h)), hi = max(max(b, d), max(f, h));
  // The strongest negative lobe that neither clips below 0 nor above 1.
  vec3 hit_lo = min(lo, e) / max(4.0 * hi, vec3(1e-5));
  vec3 hit_hi = (1.0 - max(hi, e)) / min(4.0 * lo - 4.0, vec3(-1e-5));
  vec3 lobe_rgb = max(-hit_lo, hit_hi);
  float lobe = max(-(0.25 - 1.0 / 16.0), min(max(max(lobe_rgb.r, lobe_rgb.g), lobe_rgb.b), 0.0)) * kiv_sharp;
  lobe *= nz;
  vec3 px = (lobe * (b + d + f + h) + e) / (4.0 * lobe + 1.0);
  px = clamp(px, 0.0, 1.0);
  kiv_out = vec4(px * px, 1.0);
}
