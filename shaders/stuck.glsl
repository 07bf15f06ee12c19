// Decal and texture layers over a part: the part's mesh drawn again a hair in front of it, with
// up to eight pictures painted on its faces. Each layer has a picture `picN`, a linear colour with
// alpha `tintN`, a tile `tileN` (studs per tile U and V, offsets U and V; zero covers the face
// once) and a face mask `sidesN` (bit 0 Right +x, 1 Top +y, 2 Back +z, 3 Left −x, 4 Bottom −y,
// 5 Front −z). `place_x/y/z/o` is the mesh's transform in the part's frame (rows and origin),
// `box` the part's size; with `own_uv` the pictures follow the mesh's own texture coordinates.
shader_type spatial;
render_mode depth_draw_never, shadows_disabled;
uniform vec3 place_x = vec3(1.0, 0.0, 0.0);
uniform vec3 place_y = vec3(0.0, 1.0, 0.0);
uniform vec3 place_z = vec3(0.0, 0.0, 1.0);
uniform vec3 place_o = vec3(0.0);
uniform vec3 box = vec3(1.0);
uniform vec3 start = vec3(0.5);
uniform int own_uv = 0;
uniform int count = 0;
uniform sampler2D pic0 : hint_default_white;
uniform vec4 tint0 = vec4(1.0);
uniform vec4 tile0 = vec4(0.0);
uniform int sides0 = 0;
uniform sampler2D pic1 : hint_default_white;
uniform vec4 tint1 = vec4(1.0);
uniform vec4 tile1 = vec4(0.0);
uniform int sides1 = 0;
uniform sampler2D pic2 : hint_default_white;
uniform vec4 tint2 = vec4(1.0);
uniform vec4 tile2 = vec4(0.0);
uniform int sides2 = 0;
uniform sampler2D pic3 : hint_default_white;
uniform vec4 tint3 = vec4(1.0);
uniform vec4 tile3 = vec4(0.0);
uniform int sides3 = 0;
uniform sampler2D pic4 : hint_default_white;
uniform vec4 tint4 = vec4(1.0);
uniform vec4 tile4 = vec4(0.0);
uniform int sides4 = 0;
uniform sampler2D pic5 : hint_default_white;
uniform vec4 tint5 = vec4(1.0);
uniform vec4 tile5 = vec4(0.0);
uniform int sides5 = 0;
uniform sampler2D pic6 : hint_default_white;
uniform vec4 tint6 = vec4(1.0);
uniform vec4 tile6 = vec4(0.0);
uniform int sides6 = 0;
uniform sampler2D pic7 : hint_default_white;
uniform vec4 tint7 = vec4(1.0);
uniform vec4 tile7 = vec4(0.0);
uniform int sides7 = 0;
varying vec3 inside;
varying vec3 facing;
void vertex() {
  // In the part's frame: where on its box this vertex lies, and which way it faces.
  inside = vec3(dot(place_x, VERTEX), dot(place_y, VERTEX), dot(place_z, VERTEX)) + place_o;
  facing = vec3(dot(place_x, NORMAL), dot(place_y, NORMAL), dot(place_z, NORMAL));
  // Drawn just in front of the part so that it wins the depth test.
  vec4 view = VIEW_MATRIX * (MODEL_MATRIX * vec4(VERTEX, 1.0));
  view.xyz *= 0.9992;
  MODEL_MATRIX = mat4(1.0);
  VERTEX = (INV_VIEW_MATRIX * view).xyz;
}
int face_of(vec3 n) {
  vec3 a = abs(n);
  if (a.x >= a.y && a.x >= a.z) return n.x > 0.0 ? 0 : 3;
  if (a.y >= a.z) return n.y > 0.0 ? 1 : 4;
  return n.z > 0.0 ? 2 : 5;
}
// Face coordinates 0..1 as seen from outside the face, v down, and the face's size in studs.
vec2 face_uv(int f, vec3 q, out vec2 size) {
  if (f == 0) { size = box.zy; return vec2(1.0 - q.z, 1.0 - q.y); }
  if (f == 3) { size = box.zy; return vec2(q.z, 1.0 - q.y); }
  if (f == 1) { size = box.xz; return vec2(q.x, q.z); }
  if (f == 4) { size = box.xz; return vec2(q.x, 1.0 - q.z); }
  if (f == 2) { size = box.xy; return vec2(q.x, 1.0 - q.y); }
  size = box.xy;
  return vec2(1.0 - q.x, 1.0 - q.y);
}
vec4 layer(sampler2D pic, vec4 tint, vec4 tile, vec2 uv, vec2 size) {
  vec2 at = uv;
  if (tile.x > 0.0 && tile.y > 0.0) at = fract((uv * size - tile.zw) / tile.xy);
  return texture(pic, at) * tint;
}
void fragment() {
  vec3 q = inside / max(box, vec3(1e-4)) + vec3(0.5);
  int f = face_of(facing);
  int bit = 1 << f;
  vec2 size;
  vec2 uv = own_uv != 0 ? UV : face_uv(f, q, size);
  if (own_uv != 0) size = vec2(1.0);
  vec3 c = vec3(0.0);
  float a = 0.0;
  if (count > 0 && (sides0 & bit) != 0) {
    vec4 l = layer(pic0, tint0, tile0, uv, size);
    c = l.rgb * l.a + c * (1.0 - l.a);
    a = a + (1.0 - a) * l.a;
  }
  if (count > 1 && (sides1 & bit) != 0) {
    vec4 l = layer(pic1, tint1, tile1, uv, size);
    c = l.rgb * l.a + c * (1.0 - l.a);
    a = a + (1.0 - a) * l.a;
  }
  if (count > 2 && (sides2 & bit) != 0) {
    vec4 l = layer(pic2, tint2, tile2, uv, size);
    c = l.rgb * l.a + c * (1.0 - l.a);
    a = a + (1.0 - a) * l.a;
  }
  if (count > 3 && (sides3 & bit) != 0) {
    vec4 l = layer(pic3, tint3, tile3, uv, size);
    c = l.rgb * l.a + c * (1.0 - l.a);
    a = a + (1.0 - a) * l.a;
  }
  if (count > 4 && (sides4 & bit) != 0) {
    vec4 l = layer(pic4, tint4, tile4, uv, size);
    c = l.rgb * l.a + c * (1.0 - l.a);
    a = a + (1.0 - a) * l.a;
  }
  if (count > 5 && (sides5 & bit) != 0) {
    vec4 l = layer(pic5, tint5, tile5, uv, size);
    c = l.rgb * l.a + c * (1.0 - l.a);
    a = a + (1.0 - a) * l.a;
  }
  if (count > 6 && (sides6 & bit) != 0) {
    vec4 l = layer(pic6, tint6, tile6, uv, size);
    c = l.rgb * l.a + c * (1.0 - l.a);
    a = a + (1.0 - a) * l.a;
  }
  if (count > 7 && (sides7 & bit) != 0) {
    vec4 l = layer(pic7, tint7, tile7, uv, size);
    c = l.rgb * l.a + c * (1.0 - l.a);
    a = a + (1.0 - a) * l.a;
  }
  // Each layer lies over those before it by its own alpha; the sum is blended over the part.
  ALBEDO = a > 0.0 ? c / a : vec3(0.0);
  ALPHA = a;
}
