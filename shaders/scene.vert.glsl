// Vertex stage of every spatial material. The backend puts the version line and defines first
// and the material's own declarations and vertex() body at the marker lines.
layout(location = 0) in vec3 kiv_position;
layout(location = 1) in vec3 kiv_normal;
layout(location = 2) in vec2 kiv_uv;
layout(location = 3) in vec2 kiv_uv2;
layout(location = 4) in vec4 kiv_colour;
layout(location = 5) in vec4 kiv_custom0;
// Per instance: the rows of a 3 × 4 transform, the colour and the custom floats.
layout(location = 6) in vec4 kiv_row0;
layout(location = 7) in vec4 kiv_row1;
layout(location = 8) in vec4 kiv_row2;
layout(location = 9) in vec4 kiv_instance_colour;
layout(location = 10) in vec4 kiv_instance_custom;
// A second per-vertex channel (signed bytes in the terrain's meshes).
layout(location = 11) in vec4 kiv_custom1;
// Instance uniforms carried as attributes, from location 12 (declared by the backend): a
// constant value for an item drawn alone, one value per instance in an instanced run.
//@INSTANCE_INPUTS

//@FRAME

uniform mat4 kiv_model;
uniform mat4 kiv_shadow_matrix;  // shadow passes: the light's view and projection

out vec3 kiv_world_position;
out vec3 kiv_world_normal;
out vec2 kiv_v_uv;
out vec2 kiv_v_uv2;
out vec4 kiv_v_colour;
out vec4 kiv_v_custom0;
out vec4 kiv_v_instance_custom;
out float kiv_view_depth;

vec3 VERTEX;
vec3 NORMAL;
vec2 UV;
vec2 UV2;
vec4 COLOR;
vec4 CUSTOM0;
vec4 CUSTOM1;
vec4 INSTANCE_CUSTOM;
int INSTANCE_ID;
mat4 MODEL_MATRIX;
// Written by a vertex() that places its vertex in clip space itself (full-screen effects); a w
// of 0 leaves the usual projection.
vec4 POSITION;

//@DECLARATIONS

void kiv_user_vertex() {
//@VERTEX
}

void main() {
  mat4 rows = mat4(vec4(kiv_row0.x, kiv_row1.x, kiv_row2.x, 0.0), vec4(kiv_row0.y, kiv_row1.y, kiv_row2.y, 0.0),
                   vec4(kiv_row0.z, kiv_row1.z, kiv_row2.z, 0.0), vec4(kiv_row0.w, kiv_row1.w, kiv_row2.w, 1.0));
  MODEL_MATRIX = kiv_model * rows;
  VERTEX = kiv_position;
  NORMAL = kiv_normal;
  UV = kiv_uv;
  UV2 = kiv_uv2;
  COLOR = kiv_colour * kiv_instance_colour;
  CUSTOM0 = kiv_custom0;
  CUSTOM1 = kiv_custom1;
  INSTANCE_CUSTOM = kiv_instance_custom;
  INSTANCE_ID = gl_InstanceID;
  POSITION = vec4(0.0);
//@INSTANCE_VALUES
  kiv_user_vertex();
  vec4 world = MODEL_MATRIX * vec4(VERTEX, 1.0);
  // Cofactors of the basis: the inverse transpose up to scale, right for non-uniform scale.
  mat3 m = mat3(MODEL_MATRIX);
  mat3 cof = mat3(cross(m[1], m[2]), cross(m[2], m[0]), cross(m[0], m[1]));
  kiv_world_position = world.xyz;
  kiv_world_normal = cof * NORMAL;
  kiv_v_uv = UV;
  kiv_v_uv2 = UV2;
  kiv_v_colour = COLOR;
  kiv_v_custom0 = CUSTOM0;
  kiv_v_instance_custom = INSTANCE_CUSTOM;
#ifdef KIV_SHADOW_PASS
  kiv_view_depth = 0.0;
  gl_Position = kiv_shadow_matrix * world;
#else
  vec4 view = kiv_view * world;
  kiv_view_depth = -view.z;
  gl_Position = POSITION.w != 0.0 ? POSITION : kiv_projection * view;
#endif
}
