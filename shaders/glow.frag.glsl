// Glow: level 0 takes what is brighter than the threshold from the HDR image; every further
// level is a blurred half-size copy of the level before it.
in vec2 kiv_ndc;
layout(location = 0) out vec4 kiv_out;

uniform sampler2D kiv_source;
uniform float kiv_source_lod;
uniform int kiv_bright_pass;
uniform vec4 kiv_glow_params;  // x threshold, y HDR scale, z luminance cap, w bloom

void main() {
  vec2 uv = kiv_ndc * 0.5 + 0.5;
  vec2 texel = 1.0 / vec2(textureSize(kiv_source, int(kiv_source_lod)));
  vec3 c = vec3(0.0);
  // A 3 × 3 tent over the source's texels.
  float w[3] = float[3](0.25, 0.5, 0.25);
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      c += max(textureLod(kiv_source, uv + vec2(float(x), float(y)) * texel, kiv_source_lod).rgb, vec3(0.0)) * w[x + 1] * w[y + 1];
    }
  }
  if (kiv_bright_pass != 0) {
    vec3 g = max(c - vec3(kiv_glow_params.x), vec3(0.0)) * kiv_glow_params.y + c * kiv_glow_params.w;
    float lum = dot(g, vec3(0.2126, 0.7152, 0.0722));
    if (lum > kiv_glow_params.z) g *= kiv_glow_params.z / lum;
    c = g;
  }
  kiv_out = vec4(c, 1.0);
}
