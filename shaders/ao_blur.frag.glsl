// One blur pass over the ambient occlusion: a 3 × 3 tent whose taps lie kiv_step texels apart.
// After a pass of step 1 and one of step 2, every step of the 4 × 4 tap pattern weighs the same
// on a smooth surface, so the pattern leaves no trace there. A tap counts less the
// further its distance lies from the plane through the centre and its nearer neighbours, so
// occlusion does not cross depth edges. Red is the occlusion, green the view distance (kept).
in vec2 kiv_ndc;
layout(location = 0) out vec4 kiv_out;

uniform sampler2D kiv_source;
uniform int kiv_step;

const float kFar = 60000.0;

vec2 at(ivec2 c, ivec2 size) { return texelFetch(kiv_source, clamp(c, ivec2(0), size - 1), 0).rg; }

void main() {
  ivec2 size = textureSize(kiv_source, 0);
  ivec2 c = ivec2(gl_FragCoord.xy);
  vec2 mid = at(c, size);
  if (mid.g >= kFar) {
    kiv_out = vec4(mid, 0.0, 1.0);
    return;
  }
  // On a plane the reciprocal of the view distance changes linearly across the screen: its slope
  // from the nearer neighbour on each axis predicts where every tap's distance should be.
  float w = 1.0 / mid.g;
  float wr = 1.0 / at(c + ivec2(1, 0), size).g - w, wl = w - 1.0 / at(c - ivec2(1, 0), size).g;
  float wu = 1.0 / at(c + ivec2(0, 1), size).g - w, wd = w - 1.0 / at(c - ivec2(0, 1), size).g;
  vec2 slope = vec2(abs(wr) < abs(wl) ? wr : wl, abs(wu) < abs(wd) ? wu : wd);
  const float tent[3] = float[3](0.25, 0.5, 0.25);
  float sum = 0.0, weight = 0.0;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      ivec2 q = clamp(c + ivec2(x, y) * kiv_step, ivec2(0), size - 1);
      vec2 s = texelFetch(kiv_source, q, 0).rg;
      float expect = w + dot(slope, vec2(q - c));
      float same = max(0.0, 1.0 - abs(1.0 / s.g - expect) / (0.03 * w));
      float k = tent[x + 1] * tent[y + 1] * same;
      sum += s.r * k;
      weight += k;
    }
  }
  kiv_out = vec4(weight > 0.0 ? sum / weight : mid.r, mid.g, 0.0, 1.0);
}
