// Indoor reflections. The room around the camera is captured as a panorama plate (four 90°
// quarters side by side, looking −z, −x, +z, +x); "room_a" and "room_b" hold the latest two and
// "room_mix" is (weight of "room_b", strength). A material that includes this text (its "//ROOM"
// line) sets `REFLECTION = room_reflection(VIEW, NORMAL);` at the end of fragment() so that its
// reflections show the room in place of the sky by that strength.
#define KIV_ROOM
global uniform sampler2D room_a;
global uniform sampler2D room_b;
global uniform vec2 room_mix;

vec3 room_seen(vec3 d) {
  int i;
  if (abs(d.z) >= abs(d.x)) i = d.z < 0.0 ? 0 : 2;
  else i = d.x < 0.0 ? 1 : 3;
  float a = float(i) * 1.5707963;
  vec3 f = vec3(-sin(a), 0.0, -cos(a));
  vec3 r = vec3(cos(a), 0.0, -sin(a));
  float ahead = max(dot(d, f), 0.0001);
  float x = clamp(dot(d, r) / ahead, -1.0, 1.0);
  float y = clamp(d.y / ahead, -1.0, 1.0);
  vec2 uv = vec2((float(i) + 0.5 + 0.5 * x) * 0.25, clamp(0.5 + 0.5 * y, 0.004, 0.996));
  return mix(texture(room_a, uv).rgb, texture(room_b, uv).rgb, room_mix.x);
}

vec4 room_reflection(vec3 view, vec3 normal) {
  if (room_mix.y <= 0.0) return vec4(0.0);
  return vec4(room_seen(reflect(-view, normalize(normal))), room_mix.y);
}
