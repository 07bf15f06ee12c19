// Per-view data shared by every scene and sky program, filled once per view.
layout(std140) uniform KivFrame {
  mat4 kiv_view;
  mat4 kiv_projection;
  mat4 kiv_camera_transform;
  vec4 kiv_camera;    // xyz camera position, w time in seconds
  vec4 kiv_viewport;  // xy render size in pixels, zw their inverses
  vec4 kiv_ambient;   // rgb: fixed ambient light (linear, energy applied); w: weight of sky light
  vec4 kiv_env;       // x: radiance cube holds the sky; y: reflections on; z: lowest cube level; w: fog on
  vec4 kiv_fog;       // rgb fog colour (linear, energy applied), w density
  vec4 kiv_fog_sky;   // x: how much fog covers the sky; y: sky energy
  vec4 kiv_sun_splits;  // far end of each split, view depth
  vec4 kiv_sun_texel;   // world units per shadow texel, per split
  vec4 kiv_sun_bias;    // depth bias per split, in shadow depth units
  vec4 kiv_sun_shadow;  // x normal bias, y blur, z split count, w blend splits
  mat4 kiv_sun_matrix[4];
  mat4 kiv_local_matrix[12];
  ivec4 kiv_counts;  // x lights, y sun shadow map in use
  vec4 kiv_light_position[8];   // xyz position, or the direction toward a directional light; w type
  vec4 kiv_light_colour[8];     // rgb linear × energy, w range
  vec4 kiv_light_params[8];     // x decay, y cos of the cone angle, z cone fall-off, w first shadow layer or -1
  vec4 kiv_light_direction[8];  // xyz the way a spot light shines (directional: x −3 when the
                                // light is kept from sky shaders), w shadow normal bias
  vec4 kiv_light_extra[8];      // x specular amount
  vec4 kiv_quality;             // x half width of the soft-shadow filter in texels (0: one tap);
                                // y left edge of the part being drawn, in pixels (a panorama's
                                // quarter; 0 otherwise); z samples per pixel of the
                                // colour target (0: not multisampled); w the debug
                                // picture's number (0: the normal picture)
};
#define TIME (kiv_camera.w)
#define VIEW_MATRIX kiv_view
#define PROJECTION_MATRIX kiv_projection
#define INV_VIEW_MATRIX kiv_camera_transform
#define CAMERA_POSITION_WORLD (kiv_camera.xyz)
#define VIEWPORT_SIZE (kiv_viewport.xy)
