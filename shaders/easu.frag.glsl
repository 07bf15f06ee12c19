// Edge-adaptive upscaling of the finished picture from the render size to the view size: twelve
// texels around each output pixel, weighed by a windowed kernel stretched along the local edge
// (the luma gradient of the four nearest bilinear quadrants), then clamped to the range of the
// four nearest texels so that no ring is added. It runs on perceptual values: source and output
// are stored at a gamma of two (the square root of the light), which costs no conversion here.
in vec2 kiv_ndc;
layout(location = 0) out vec4 kiv_out;

uniform sampler2D kiv_source;  // the picture at the render size
uniform vec4 kiv_scale;        // xy source texels per output pixel, zw the source size

vec3 fetch(ivec2 at) {
  ivec2 size = ivec2(kiv_scale.zw);
  return texelFetch(kiv_source, clamp(at, ivec2(0), size - 1), 0).rgb;
}

// Luma, doubled: blue and red at half weight, green at one.
float luma(vec3 c) { return c.b * 0.5 + (c.r * 0.5 + c.g); }

// One axis of a quadrant's edge: the gradient across the centre c (from lo to hi) adds to the
// direction, and how far it runs one way on both sides adds to the length (a reversal adds 0).
void axis(inout float dir, inout float len, float w, float lo, float c, float hi) {
  float most = max(abs(hi - c), abs(c - lo));
  float across = hi - lo;
  dir += across * w;
  float l = clamp(abs(across) * (most > 0.0 ? 1.0 / most : 0.0), 0.0, 1.0);
  len += l * l * w;
}

// One quadrant's share of the edge direction and length: a, b, c, d, e are the texels above,
// left of, at, right of and below its corner; w its bilinear weight.
void edge(inout vec2 dir, inout float len, float w, float a, float b, float c, float d, float e) {
  axis(dir.x, len, w, b, c, d);
  axis(dir.y, len, w, a, c, e);
}

// One tap of the kernel: the offset turned into the edge's frame and scaled by its stretch, then
// a windowed approximation of the lobed kernel (lob sets the negative lobe, clp clips the window).
void tap(inout vec3 sum, inout float weight, vec2 off, vec2 dir, vec2 len2, float lob, float clp, vec3 c) {
  vec2 v = vec2(off.x * dir.x + off.y * dir.y, off.x * -dir.y + off.y * dir.x) * len2;
  float d2 = min(dot(v, v), clp);
  float wb = 2.0 / 5.0 * d2 - 1.0;
  float wa = lob * d2 - 1.0;
  wb *= wb;
  wa *= wa;
  wb = 25.0 / 16.0 * wb - (25.0 / 16.0 - 1.0);
  float w = wb * wa;
  sum += c * w;
  weight += w;
}

void main() {
  // The output pixel's centre in source texels, split into the texel f and the place within it.
  vec2 pp = floor(gl_FragCoord.xy) + 0.5;
  pp = pp * kiv_scale.xy - 0.5;
  vec2 fp = floor(pp);
  pp -= fp;
  ivec2 f0 = ivec2(fp);
  //    b c
  //  e f g h
  //  i j k l
  //    n o
  vec3 b = fetch(f0 + ivec2(0, -1)), c = fetch(f0 + ivec2(1, -1));
  vec3 e = fetch(f0 + ivec2(-1, 0)), f = fetch(f0), g = fetch(f0 + ivec2(1, 0)), h = fetch(f0 + ivec2(2, 0));
  vec3 i = fetch(f0 + ivec2(-1, 1)), j = fetch(f0 + ivec2(0, 1)), k = fetch(f0 + ivec2(1, 1));
  vec3 l = fetch(f0 + ivec2(2, 1)), n = fetch(f0 + ivec2(0, 2)), o = fetch(f0 + ivec2(1, 2));
  float bl = luma(b), cl = luma(c), el = luma(e), fl = luma(f), gl = luma(g), hl = luma(h);
  float il = luma(i), jl = luma(j), kl = luma(k), ll = luma(l), nl = luma(n), ol = luma(o);
  vec2 dir = vec2(0.0);
  float len = 0.0;
  edge(dir, len, (1.0 - pp.x) * (1.0 - pp.y), bl, el, fl, gl, jl);
  edge(dir, len, pp.x * (1.0 - pp.y), cl, fl, gl, hl, kl);
  edge(dir, len, (1.0 - pp.x) * pp.y, fl, il, jl, kl, nl);
  edge(dir, len, pp.x * pp.y, gl, jl, kl, ll, ol);
  // Normalise the direction (a flat neighbourhood points along x).
  float dir_r = dot(dir, dir);
  bool flat_here = dir_r < 1.0 / 32768.0;
  dir_r = flat_here ? 1.0 : inversesqrt(dir_r);
  dir.x = flat_here ? 1.0 : dir.x;
  dir *= dir_r;
  // From the edge's length: the stretch along the edge and the kernel's negative lobe.
  len = len * 0.5;
  len *= len;
  float stretch = dot(dir, dir) / max(abs(dir.x), abs(dir.y));
  vec2 len2 = vec2(1.0 + (stretch - 1.0) * len, 1.0 - 0.5 * len);
  float lob = 0.5 + ((1.0 / 4.0 - 0.04) - 0.5) * len;
  float clp = 1.0 / lob;
  vec3 lo = min(min(f, g), min(j, k)), hi = max(max(f, g), max(j, k));
  vec3 sum = vec3(0.0);
  float weight = 0.0;
  tap(sum, weight, vec2(0.0, -1.0) - pp, dir, len2, lob, clp, b);
  tap(sum, weight, vec2(1.0, -1.0) - pp, dir, len2, lob, clp, c);
  tap(sum, weight, vec2(-1.0, 1.0) - pp, dir, len2, lob, clp, i);
  tap(sum, weight, vec2(0.0, 1.0) - pp, dir, len2, lob, clp, j);
  tap(sum, weight, vec2(0.0, 0.0) - pp, dir, len2, lob, clp, f);
  tap(sum, weight, vec2(-1.0, 0.0) - pp, dir, len2, lob, clp, e);
  tap(sum, weight, vec2(1.0, 1.0) - pp, dir, len2, lob, clp, k);
  tap(sum, weight, vec2(2.0, 1.0) - pp, dir, len2, lob, clp, l);
  tap(sum, weight, vec2(2.0, 0.0) - pp, dir, len2, lob, clp, h);
  tap(sum, weight, vec2(1.0, 0.0) - pp, dir, len2, lob, clp, g);
  tap(sum, weight, vec2(1.0, 2.0) - pp, dir, len2, lob, clp, o);
  tap(sum, weight, vec2(0.0, 2.0) - pp, dir, len2, lob, clp, n);
  vec3 px = clamp(sum / max(weight, 1e-5), lo, hi);
  kiv_out = vec4(px, 1.0);
}
