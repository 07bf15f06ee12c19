// Large lit faces as area lights. The light budget lays up to eight face plates into `plates`
// (4 × 8 texels of four floats, `plates_n` rows in use); a material that includes this text (its
// "//PLATES" line) adds `plate_light(position, normal) × albedo` to what it emits. Row i:
// column 0 centre and reach, 1 x axis × half width and half width, 2 y axis × half height and
// half height, 3 linear colour × energy × fade and the cosine of half the light's angle. A plate
// shines along the side opposite cross(x, y).
#define KIV_PLATES
global uniform sampler2D plates;
global uniform int plates_n;
vec3 plate_light(vec3 p, vec3 n) {
  vec3 sum = vec3(0.0);
  for (int i = 0; i < 8; ++i) {
    if (i >= plates_n) break;
    vec4 c = texelFetch(plates, ivec2(0, i), 0);
    vec4 ax = texelFetch(plates, ivec2(1, i), 0);
    vec4 ay = texelFetch(plates, ivec2(2, i), 0);
    vec4 col = texelFetch(plates, ivec2(3, i), 0);
    if (ax.w <= 0.0 || ay.w <= 0.0 || c.w <= 0.0) continue;
    vec3 ux = ax.xyz / ax.w;
    vec3 uy = ay.xyz / ay.w;
    vec3 s = -normalize(cross(ux, uy));
    vec3 r = p - c.xyz;
    float h = dot(r, s);
    if (h <= 0.0 || h >= c.w) continue;
    // The nearest point of the face stands in for the whole face.
    vec3 q = c.xyz + ux * clamp(dot(r, ux), -ax.w, ax.w) + uy * clamp(dot(r, uy), -ay.w, ay.w);
    vec3 d = q - p;
    float dist = length(d);
    vec3 l = dist > 0.0001 ? d / dist : -s;
    float ndl = max(dot(n, l), 0.0);
    // Beyond the light's angle the face gives nothing; a soft edge of 0.1 in cosine.
    float cone = clamp((dot(-l, s) - col.w) / 0.1 + 1.0, 0.0, 1.0);
    float k = h / c.w;
    k *= k;
    float fall = max(1.0 - k * k, 0.0);
    sum += col.rgb * ndl * cone * fall * fall;
  }
  return sum;
}
