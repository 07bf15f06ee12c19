// Ambient occlusion at its own size (the render size, or half of it on each axis): red is how
// much ambient light reaches the texel, 0 … 1, green the texel's distance along the view, which
// the blur passes and the upsampling compare so that occlusion never crosses a depth edge.
in vec2 kiv_ndc;
layout(location = 0) out vec4 kiv_out;

uniform sampler2D kiv_depth;  // the view's depth, 0 … 1, at render size
uniform vec4 kiv_ao;          // x render texels per occlusion texel, y intensity, z radius in world units, w power
uniform vec4 kiv_ao_more;     // x taps, y fade begins, z fade ends (view distance), w adaptive target 0 … 1
uniform vec4 kiv_lens;        // x, y the projection's scale, z near, w far

// What the green channel holds where nothing was drawn: farther than any surface.
const float kFar = 60000.0;

vec3 view_at(ivec2 texel, vec2 px) {
  ivec2 size = textureSize(kiv_depth, 0);
  texel = clamp(texel, ivec2(0), size - 1);
  float d = texelFetch(kiv_depth, texel, 0).r * 2.0 - 1.0;
  float n = kiv_lens.z, f = kiv_lens.w;
  float z = -2.0 * n * f / ((f + n) - d * (f - n));
  vec2 uv = (vec2(texel) + 0.5) * px;
  return vec3((uv * 2.0 - 1.0) / kiv_lens.xy * -z, z);
}

vec3 view_at(vec2 uv) {
  float d = texture(kiv_depth, uv).r * 2.0 - 1.0;
  float n = kiv_lens.z, f = kiv_lens.w;
  float z = -2.0 * n * f / ((f + n) - d * (f - n));
  return vec3((uv * 2.0 - 1.0) / kiv_lens.xy * -z, z);
}

// How far the stored depth one and two texels away along dir departs from a straight line
// through the texel's own.
float plane_error(ivec2 texel, ivec2 dir, float c0) {
  ivec2 size = textureSize(kiv_depth, 0);
  float d1 = texelFetch(kiv_depth, clamp(texel + dir, ivec2(0), size - 1), 0).r;
  float d2 = texelFetch(kiv_depth, clamp(texel + 2 * dir, ivec2(0), size - 1), 0).r;
  return abs(2.0 * d1 - d2 - c0);
}

// A 4 × 4 ordered pattern: neighbouring texels get steps far apart, and every step of 16 occurs
// once in each 4 × 4 block, which the first two blur passes average away.
const float kOrder[16] = float[16](0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0, 3.0, 11.0, 1.0, 9.0, 15.0, 7.0,
                                   13.0, 5.0);

void main() {
  ivec2 size = textureSize(kiv_depth, 0);
  vec2 px = 1.0 / vec2(size);
  ivec2 cell = ivec2(gl_FragCoord.xy);
  ivec2 here = min(cell * int(kiv_ao.x), size - 1);
  if (texelFetch(kiv_depth, here, 0).r >= 1.0) {
    kiv_out = vec4(1.0, kFar, 0.0, 1.0);
    return;
  }
  vec3 p = view_at(here, px);
  float dist = -p.z;
  if (dist >= kiv_ao_more.z) {
    kiv_out = vec4(1.0, dist, 0.0, 1.0);
    return;
  }
  // The surface's normal from the neighbours on the side of each axis that continues the
  // texel's own plane: stored depth is linear across the screen on a plane, so the side whose
  // next two texels extend it in a straight line belongs to this surface, not to one across an
  // edge (the nearer neighbour alone is often the other face at a convex edge).
  float c0 = texelFetch(kiv_depth, here, 0).r;
  bool right = plane_error(here, ivec2(1, 0), c0) <= plane_error(here, ivec2(-1, 0), c0);
  bool above = plane_error(here, ivec2(0, 1), c0) <= plane_error(here, ivec2(0, -1), c0);
  vec3 dx = right ? view_at(here + ivec2(1, 0), px) - p : p - view_at(here - ivec2(1, 0), px);
  vec3 dy = above ? view_at(here + ivec2(0, 1), px) - p : p - view_at(here - ivec2(0, 1), px);
  vec3 n = normalize(cross(dx, dy));
  if (n.z < 0.0) n = -n;
  float radius = kiv_ao.z;
  // The radius as seen on screen, in uv units.
  vec2 reach = radius * kiv_lens.xy * 0.5 / max(dist, 0.01);
  vec2 uv = (vec2(here) + 0.5) * px;
  // Every texel turns the taps and shifts their distances by its own step of the pattern, so
  // that neighbours sample different points and no contour of a fixed pattern shows.
  float step_of = kOrder[(cell.x & 3) + (cell.y & 3) * 4];
  float turn = (step_of + 0.5) / 16.0;
  float shift = fract(step_of * 0.4375 + 0.03125);
  int taps = int(kiv_ao_more.x);
  // Adaptive: after the first quarter of the taps a texel whose surroundings hide less than the
  // target allows stops there; a target of 1 always takes every tap.
  int first = max(4, taps / 4);
  float quiet = (1.0 - clamp(kiv_ao_more.w, 0.0, 1.0)) * 0.1;
  float k = 0.5 * kiv_ao.y * radius;
  float sum = 0.0;
  // Taps that land on depth beyond the radius (a nearer object in front, the background behind)
  // say nothing about this texel's surroundings: they count in neither the sum nor the mean, so
  // that a crease keeps its darkness up to the silhouette of something in front of it. The mean
  // is over at least half the taps taken, so that the few taps that stay on a thin pole or wire
  // do not darken it on their own.
  int took = 0, tried = 0;
  for (int i = 0; i < 32; ++i) {
    if (i >= taps) break;
    if (i == first && k * sum / float(max(took, (first + 1) / 2)) < quiet) break;
    ++tried;
    // A two-dimensional low-discrepancy sequence: any first taps already cover the whole disc.
    float a = fract(turn + float(i) * 0.7548777) * 6.2831853;
    float t = fract(shift + float(i) * 0.5698403);
    vec2 o = vec2(cos(a), sin(a)) * sqrt(t) * reach;
    vec3 v = view_at(uv + o) - p;
    float vv = dot(v, v);
    if (vv > radius * radius) continue;
    ++took;
    sum += max(dot(v, n) - 0.02 * dist, 0.0) / (vv + 0.01);
  }
  float ao = clamp(1.0 - k * sum / float(max(took, (tried + 1) / 2)), 0.0, 1.0);
  ao = pow(ao, kiv_ao.w);
  kiv_out = vec4(mix(ao, 1.0, smoothstep(kiv_ao_more.y, kiv_ao_more.z, dist)), dist, 0.0, 1.0);
}
