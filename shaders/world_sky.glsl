// The world's sky: six skybox pictures once they have all arrived (else a gradient), tinted by
// the hour's gain, with the sun and moon discs, stars by night and the atmosphere's glare.
shader_type sky;
uniform vec3 sun = vec3(0.0, 1.0, 0.0);
uniform float sun_size = 21.0;
uniform float moon_size = 5.5;
uniform float stars = 3000.0;
uniform float night = 0.0;
uniform vec3 gain = vec3(0.72, 0.72, 0.72);
uniform vec3 fill = vec3(0.2, 0.2, 0.2);
uniform float diffuse = 0.0;
uniform sampler2D ft : source_color, hint_default_white;
uniform sampler2D bk : source_color, hint_default_white;
uniform sampler2D lf : source_color, hint_default_white;
uniform sampler2D rt : source_color, hint_default_white;
uniform sampler2D up : source_color, hint_default_white;
uniform sampler2D dn : source_color, hint_default_white;
uniform float ready = 0.0;
uniform sampler2D sun_pic : source_color, hint_default_white;
uniform float sun_there = 0.0;
uniform sampler2D moon : source_color, hint_default_white;
uniform float moon_there = 0.0;
global uniform vec4 sky_glare;

vec3 face(vec3 d) {
  vec3 a = abs(d);
  if (a.y >= a.x && a.y >= a.z) {
    vec2 uv = vec2(d.x, d.y > 0.0 ? d.z : -d.z) / a.y * 0.5 + 0.5;
    return d.y > 0.0 ? texture(up, uv).rgb : texture(dn, uv).rgb;
  }
  if (a.x >= a.z) {
    vec2 uv = vec2(d.x > 0.0 ? d.z : -d.z, -d.y) / a.x * 0.5 + 0.5;
    return d.x > 0.0 ? texture(rt, uv).rgb : texture(lf, uv).rgb;
  }
  vec2 uv = vec2(d.z > 0.0 ? -d.x : d.x, -d.y) / a.z * 0.5 + 0.5;
  return d.z > 0.0 ? texture(bk, uv).rgb : texture(ft, uv).rgb;
}

float hash(vec3 p) {
  p = fract(p * 0.3183099 + 0.1);
  p *= 17.0;
  return fract(p.x * p.y * p.z * (p.x + p.y + p.z));
}

void sky() {
  vec3 d = normalize(EYEDIR);
  float h = max(d.y, 0.0);
  vec3 base = ready > 0.5 ? face(d)
                          : mix(vec3(0.62, 0.74, 0.86), vec3(0.22, 0.42, 0.8), pow(h, 0.5));
  if (ready <= 0.5 && d.y < 0.0) base = mix(vec3(0.62, 0.74, 0.86), vec3(0.3, 0.32, 0.34), min(-d.y * 4.0, 1.0));
  vec3 c = base * gain / 0.72;
  vec3 s = normalize(sun);
  float cs = dot(d, s);
  // The sun's disc and its halo, faded out by night.
  float r = radians(max(sun_size, 0.0) * 0.06);
  if (r > 0.0 && !AT_CUBEMAP_PASS) {
    float disc = smoothstep(cos(r), cos(r * 0.8), cs);
    c += vec3(1.0, 0.95, 0.85) * disc * 24.0 * (1.0 - night);
  }
  c += sky_glare.rgb * pow(max(cs, 0.0), 8.0) * sky_glare.a;
  // The moon opposite the sun by night, and the stars.
  vec3 m = normalize(vec3(-s.x, -s.y, s.z));
  float mr = radians(max(moon_size, 0.0) * 0.12);
  if (mr > 0.0 && !AT_CUBEMAP_PASS) c += vec3(0.8, 0.85, 0.95) * smoothstep(cos(mr), cos(mr * 0.8), dot(d, m)) * 2.0 * night;
  if (stars > 0.0 && night > 0.0 && d.y > 0.0 && !AT_CUBEMAP_PASS) {
    vec3 cell = floor(d * 300.0);
    float star = step(1.0 - stars / 300000.0, hash(cell));
    c += vec3(star) * night * 1.5 * h;
  }
  COLOR = c;
}
