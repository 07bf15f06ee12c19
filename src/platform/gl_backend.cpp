/*
 * Draws a planned frame with desktop OpenGL or GLES: `render` drops the GL objects of freed
 * records, draws the plan's views one after another into float targets, finishes them in a post
 * pass and then calls the overlay. GL copies of meshes, textures, shaders and batches are made on
 * first use, kept by record id and refreshed when the record's version differs. Within a view,
 * shadow maps and sky light come first, then opaque items, sky and blended items, then resolve,
 * occlusion, glow and post. The `bound_*` fields mirror GL state, so code that changes that state
 * directly has to reset them.
 */
#include "platform/gl_backend.h"

// Has to come before the GL header, which declares function prototypes when this is defined.
// Without it only the function pointer types would exist and the direct gl calls would not
// compile.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

#include "platform/gl_backend_runs.h"
#include "platform/gl_picture.h"
#include "platform/gl_program.h"
#include "platform/gl_upscale.h"
#include "platform/log.h"
#include "platform/mat4.h"
#include "platform/shader_library.h"

#ifndef GL_TEXTURE_MAX_ANISOTROPY
// A core profile header may leave out extension names. Each one has its own test, so a header that
// does define a name keeps its value and no macro is defined twice.
#define GL_TEXTURE_MAX_ANISOTROPY 0x84FE
#endif
#ifndef GL_MAX_TEXTURE_MAX_ANISOTROPY
#define GL_MAX_TEXTURE_MAX_ANISOTROPY 0x84FF
#endif
#ifndef GL_TEXTURE_LOD_BIAS
#define GL_TEXTURE_LOD_BIAS 0x8501
#endif
#ifndef GL_COMPRESSED_RGBA_BPTC_UNORM
#define GL_COMPRESSED_RGBA_BPTC_UNORM 0x8E8C
#endif
#ifndef GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM
#define GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM 0x8E8D
#endif

namespace kiv {
namespace {

// A view-sized texture of a view's targets, edges clamped, without mipmaps.
void target_texture(GLuint& tex, int w, int h, GLint internal, GLenum format, GLenum type, GLint filter) {
  // The null pixel pointer allocates storage with undefined contents, so a target must be cleared
  // or fully drawn before it is read. Format and type must still be a legal pair for the internal
  // format, which is why depth targets pass GL_DEPTH_STENCIL with GL_UNSIGNED_INT_24_8. The new
  // texture stays bound on the active unit.
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// A depth texture array for shadow maps, compared on sampling.
void make_depth_array(GLuint& tex, int size, int layers) {
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D_ARRAY, tex);
  glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_DEPTH_COMPONENT24, size, size, layers, 0, GL_DEPTH_COMPONENT,
               GL_UNSIGNED_INT, nullptr);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // In this mode a shadow sampler answers whether the reference depth is at most the stored one,
  // not the depth itself. With the linear filter set above, GL may blend the answers of
  // neighbouring texels, so a single tap can already give a value between 0 and 1.
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
}

// These two counts size arrays inside FrameBlock, so changing one changes the layout that the
// shader block has to match, not only a loop bound here. Lights after the first eight of a view
// are not drawn.
constexpr int kMaxLights = 8;
// An omni light takes six layers, one per cube face, and a spot light takes one. Twelve layers
// therefore hold two omni lights, or one omni and six spots.
constexpr int kLocalLayers = 12;
// Bounds the glow chain in targets_for and equals the number of level weights, glow_levels[0] to
// [6], that post_pass uploads.
constexpr int kGlowLevels = 7;
// Texture units: the frame's own samplers first, the material's after them.
constexpr int kUnitSunShadow = 0;
// Unit numbers are written into a program once, when it is built, and the textures are bound to
// the same units per view. The two sides agree only through these constants.
constexpr int kUnitLocalShadow = 1;
constexpr int kUnitRadiance = 2;
// The copy of the opaque picture and its depth that blended materials read.
constexpr int kUnitScreen = 3;
constexpr int kUnitScreenDepth = 4;
// Material samplers are numbered from here up to unit 14, which gives a shader ten of them. Unit
// 15 is the scratch unit of upload_texture, so an upload cannot disturb a texture that is already
// bound for drawing.
constexpr int kFirstMaterialUnit = 5;
constexpr int kMaxUnits = 16;

// Mirrors the KivFrame block of shaders/frame.glsl, std140.
struct FrameBlock {
  // Matrices are stored column after column, as they are handed to GL without transposing. The
  // fields are whole four-component vectors or arrays of them, because std140 gives array elements
  // a stride of 16 bytes and plain floats packed in an array would not line up.
  float view[16];
  float projection[16];
  float camera_transform[16];
  float camera[4];
  float viewport[4];
  float ambient[4];
  float env[4];
  float fog[4];
  float fog_sky[4];
  float sun_splits[4];
  float sun_texel[4];
  float sun_bias[4];
  float sun_shadow[4];
  float sun_matrix[4][16];
  float local_matrix[kLocalLayers][16];
  std::int32_t counts[4];
  float light_position[kMaxLights][4];
  float light_colour[kMaxLights][4];
  float light_params[kMaxLights][4];
  float light_direction[kMaxLights][4];
  float light_extra[kMaxLights][4];
  float quality[4];
};
// Guards the layout against padding and forgotten fields: 192 bytes for three matrices, 160 for
// ten vectors, 256 for the split matrices, 768 for the local ones, 16 for the counts, 640 for the
// lights and 16 for quality, 2048 in all. A new field needs its term here and its line in the
// shader block.
static_assert(sizeof(FrameBlock) ==
              16 * 4 * 3 + 16 * 10 + 64 * 4 + 64 * kLocalLayers + 16 + 16 * 5 * kMaxLights + 16);

// Half the width, in texels, of the filter that softens shadow edges; 0 takes one filtered tap.
int soft_radius(SoftShadows q) {
  switch (q) {
    case SoftShadows::hard: return 0;
    case SoftShadows::very_low:
    case SoftShadows::low: return 1;
    case SoftShadows::medium:
    case SoftShadows::high: return 2;
    case SoftShadows::ultra: return 3;
  }
  // Reached only by a value outside the listed enumerators, which is then treated like `low`.
  return 1;
}

// The values index the three-entry arrays of ShaderPrograms, so they have to stay 0, 1 and 2.
enum Pass { kColour = 0, kShadow = 1, kSky = 2 };

// Ambient occlusion: render texels per occlusion texel on each axis, and the most blur passes
// (each costs nine reads a texel; beyond four the crease only spreads).
int ao_step(const ViewQuality& q) { return q.ssao_half_size ? 2 : 1; }
constexpr int kMostBlurPasses = 4;

// The sRGB decoding curve: a straight line near black and a power above it. For example 0.5 gives
// (0.555 / 1.055) ^ 2.4, about 0.214. Negative input takes the straight branch, so pow is not
// given a negative base here.
float to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
Vec3 to_linear(Vec3 c) { return {to_linear(c.x), to_linear(c.y), to_linear(c.z)}; }

void copy_mat(float* dst, const Mat4& m) { std::memcpy(dst, m.m, sizeof(float) * 16); }

// A point is on the inner side when a·x + b·y + c·z + d is not negative. The normal is not scaled
// to length one, so the sign of the result can be used but its size is not a distance.
struct Plane {
  float a, b, c, d;
};

// Frustum planes of a view-projection matrix, for culling shadow casters per split.
std::array<Plane, 6> planes_of(const Mat4& vp) {
  std::array<Plane, 6> p;
  // A clip-space point is inside when −w ≤ x, y, z ≤ w. Row 3 of the matrix yields w and row i
  // yields one coordinate, so their sum and difference are the two planes of that axis: for i = 0
  // the entries 0 and 1 say w + x ≥ 0 and w − x ≥ 0.
  for (int i = 0; i < 3; ++i) {
    for (int s = 0; s < 2; ++s) {
      float sign = s == 0 ? 1.0f : -1.0f;
      p[i * 2 + s] = {vp.at(3, 0) + sign * vp.at(i, 0), vp.at(3, 1) + sign * vp.at(i, 1),
                      vp.at(3, 2) + sign * vp.at(i, 2), vp.at(3, 3) + sign * vp.at(i, 3)};
    }
  }
  return p;
}

// Tests, for each plane, only the box corner that lies farthest along the plane's normal: if even
// that one is behind, the whole box is. The test errs on the side of drawing: a box outside near
// an edge of the frustum can pass, while one that reaches inside is not dropped.
bool box_in(const std::array<Plane, 6>& planes, const Aabb& b) {
  for (const Plane& p : planes) {
    Vec3 v{p.a >= 0 ? b.max.x : b.min.x, p.b >= 0 ? b.max.y : b.min.y, p.c >= 0 ? b.max.z : b.min.z};
    if (p.a * v.x + p.b * v.y + p.c * v.z + p.d < 0) return false;
  }
  return true;
}

// One declared uniform of a built program and the way its value reaches the shader: a texture unit
// for a sampler, a vertex attribute for a carried instance uniform, otherwise a location. A
// location of −1 means the linked program has nothing to set, and upload_value then skips it.
struct GlUniform {
  std::string name;
  ValueType type = ValueType::none;
  UniformScope scope = UniformScope::material;
  bool srgb = false;
  ShaderValue fallback;
  std::string default_texture;
  GLint location = -1;
  int unit = -1;
  // An instance uniform that travels as a vertex attribute: its location (−1 for a uniform).
  GLint attribute = -1;
};

// A linked program with the locations looked up once after linking. Locations belong to this one
// link, so they must be fetched again whenever the program is rebuilt; build_program does so by
// filling a fresh Program.
struct Program {
  GLuint id = 0;
  GLint model = -1;
  GLint shadow_matrix = -1;
  GLint sky_ray = -1;
  GLint cube_pass = -1;
  std::vector<GlUniform> uniforms;
  bool has_instance_uniforms = false;
  // Instance uniforms carried as attributes, one four-float slot each in a run's instance data.
  int slots = 0;
  // Reads SCREEN_TEXTURE or DEPTH_TEXTURE, so the view copies its picture before blended items.
  bool reads_screen = false;
  // The globals version whose plain values this program object already holds. GL keeps uniform
  // values per program, so use_program uploads them again only when this differs from the plan's
  // version.
  Version globals_seen = 0;
};

// A float or float vector value as four floats, for a uniform or an attribute: the declared
// default when unset, colours linearised, zeros for a value of another type.
void value_floats(const GlUniform& u, const ShaderValue& value, float out[4]) {
  // An unset value is replaced by the declared default first, so everything below works on one
  // variant. A default that is itself unset matches no branch and leaves the zeros.
  const ShaderValue& v = std::holds_alternative<std::monostate>(value) ? u.fallback : value;
  auto colour = [&](float c) { return u.srgb ? to_linear(c) : c; };
  out[0] = out[1] = out[2] = out[3] = 0;
  switch (u.type) {
    case ValueType::float_:
      if (auto* f = std::get_if<float>(&v))
        out[0] = *f;
      else if (auto* i = std::get_if<int>(&v))
        out[0] = static_cast<float>(*i);
      break;
    case ValueType::vec2:
      if (auto* f = std::get_if<Float2>(&v)) out[0] = f->x, out[1] = f->y;
      break;
    case ValueType::vec3:
    case ValueType::vec4:
      // A three-component value given to a vec4 gets 1 as its fourth component, so a colour
      // without alpha is opaque. A four-component value given to a vec3 loses its last. The fourth
      // component is passed on without the sRGB decoding, since alpha is not light.
      if (auto* f = std::get_if<Vec3>(&v)) {
        out[0] = colour(f->x), out[1] = colour(f->y), out[2] = colour(f->z);
        if (u.type == ValueType::vec4) out[3] = 1;
      } else if (auto* g = std::get_if<Float4>(&v)) {
        out[0] = colour(g->x), out[1] = colour(g->y), out[2] = colour(g->z);
        if (u.type == ValueType::vec4) out[3] = g->w;
      }
      break;
    default:
      break;
  }
}

// The programs of one shader record, built per pass when first needed. `tried` and `failed`
// remember the outcome for this version, so a shader that does not build is compiled and logged
// once rather than each frame.
struct ShaderPrograms {
  Version version = 0;
  Program pass[3];
  bool tried[3] = {false, false, false};
  bool failed[3] = {false, false, false};
};

// The GL side of a mesh record. The vertex array remembers attribute pointers, enabled arrays and
// the index buffer, so whatever one draw switches on in it is still on for the next draw of the
// same mesh.
struct GlMesh {
  GLuint vao = 0, vbo = 0, ebo = 0;
  Version version = 0;
  GLsizei count = 0;  // indices, or vertices when not indexed
  bool indexed = false;
  std::vector<std::pair<std::size_t, GLsizei>> lods;  // byte offset into ebo, index count
  // The vertex array reads the transform and instance values from the run buffer.
  bool run_arrays = false;
};

// `target` is kept because a texture name cannot change its target once bound. Filtering is state
// of the texture object, shared by the views that use it, so the values last set are remembered
// here and compared before setting them again.
struct GlTexture {
  GLuint id = 0;
  GLenum target = GL_TEXTURE_2D;
  Version version = 0;
  bool mips = false;
  // The filtering last applied for a view: anisotropy and level bias.
  float anisotropy = 1;
  float bias = 0;
};

// `capacity` is the size in bytes of the buffer's store, which can be larger than the data of the
// current version; batch_for decides by it whether to write in place or allocate anew.
struct GlBatch {
  GLuint vbo = 0;
  Version version = 0;
  std::size_t capacity = 0;
};

// The drawing targets of one viewport. rw and rh are the size the scene is rendered at, w and h
// the size it is shown at; they differ when the view is scaled. A name of 0 means that the object
// does not exist, and free_targets brings the whole struct back to that state.
struct ViewTargets {
  int rw = 0, rh = 0, w = 0, h = 0;
  GLuint hdr_fbo = 0, hdr_colour = 0, hdr_depth = 0;
  // The ambient light each opaque pixel received (second colour target) and the depth as a
  // texture: what ambient occlusion takes away, and where.
  GLuint hdr_ambient = 0, depth_tex = 0;
  GLuint ms_ambient = 0;
  GLuint glow_tex = 0;
  std::vector<GLuint> glow_fbos;
  int glow_levels = 0;
  GLuint out_fbo = 0, out_tex = 0, out_depth = 0;  // offscreen viewports only
  bool out_hdr = false;  // out_tex holds linear 16-bit float light instead of sRGB bytes
  // Multisampled colour and depth the 3D passes draw into, resolved into hdr_colour before the
  // post pass; none when samples is 0.
  int samples = 0;
  GLuint ms_fbo = 0, ms_colour = 0, ms_depth = 0;
  // The screen copy: made the first time a blended material of this view reads it, as wide as
  // the part of the view being drawn (a panorama's quarter, else the whole view).
  GLuint screen_fbo = 0, screen_colour = 0, screen_depth = 0;
  int screen_w = 0;
  // Ambient occlusion at its own size, made the first time the view draws occlusion: two
  // targets the blur passes take turns on; `ao_last` holds the finished occlusion.
  int ao_w = 0, ao_h = 0, ao_last = 0;
  GLuint ao_tex[2] = {0, 0}, ao_fbo[2] = {0, 0};
  bool ao_failed = false;  // the driver refused the targets: not retried until the view is remade
  GlUpscaleTargets up;     // made the first time the view is upscaled along its edges
};

// The fixed fullscreen programs and their uniform locations. A location stays −1 when the linker
// removed the uniform, and glUniform calls ignore that value.
struct Programs2D {
  GLuint post = 0, glow = 0, ao = 0, ao_blur = 0;
  GLint post_tone = -1, post_glow_on = -1, post_glow_w0 = -1, post_glow_w1 = -1, post_adjust = -1,
        post_lut_on = -1, post_fxaa = -1, post_ao = -1, post_lens = -1, post_linear = -1, post_gamma2 = -1,
        post_exact = -1;
  GLint glow_lod = -1, glow_bright = -1, glow_params = -1;
  GLint ao_params = -1, ao_more = -1, ao_lens = -1, ao_blur_step = -1;
};

std::string version_header(bool gles) {
  // GLES has no default precision for several of these sampler types and none for float in
  // fragment shaders, so a shader without these lines would not compile there. Desktop GLSL needs
  // only the version.
  if (gles) {
    return "#version 300 es\nprecision highp float;\nprecision highp int;\nprecision highp sampler2DArray;\n"
           "precision highp sampler3D;\nprecision highp samplerCube;\nprecision highp "
           "sampler2DArrayShadow;\n";
  }
  return "#version 330 core\n";
}

// The material's declarations for one stage: varyings become that stage's outputs or inputs.
std::string stage_declarations(const std::string& decl, bool vertex) {
  // Works line by line, so a varying is recognised only when it begins its line, spaces and tabs
  // aside. "varying flat vec3 n;" becomes "flat out vec3 n;" for the vertex stage and "flat in
  // vec3 n;" for the fragment stage. The interpolation word has to move in front because GLSL
  // wants it before in and out. Other lines pass through unchanged.
  std::string out;
  size_t i = 0;
  while (i < decl.size()) {
    size_t e = decl.find('\n', i);
    if (e == std::string::npos) e = decl.size();
    std::string line = decl.substr(i, e - i);
    size_t b = line.find_first_not_of(" \t");
    if (b != std::string::npos && line.compare(b, 8, "varying ") == 0) {
      std::string rest = line.substr(b + 8);
      std::string qualifier;
      for (const char* q : {"flat ", "smooth ", "noperspective "}) {
        if (rest.rfind(q, 0) == 0) {
          qualifier = q;
          rest = rest.substr(std::strlen(q));
        }
      }
      line = qualifier + (vertex ? "out " : "in ") + rest;
    }
    out += line + "\n";
    i = e + 1;
  }
  return out;
}

// glUniform1i writes to the program in use, so `program` must be current when this is called. A
// sampler that the linker removed has no location and is skipped.
void set_sampler(GLuint program, const char* name, int unit) {
  GLint loc = glGetUniformLocation(program, name);
  if (loc >= 0) glUniform1i(loc, unit);
}

struct TexFormat {
  GLenum internal, format, type;
  bool compressed = false;
};

// The srgb flag matters for rgba8 and bc7 alone: with it the GPU decodes to linear light before
// filtering. The other formats are sampled as they are stored.
TexFormat gl_format(const TextureData& d) {
  switch (d.format) {
    case TextureFormat::r8:
      return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case TextureFormat::rg8:
      return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
    case TextureFormat::rgba8:
      return {d.srgb ? GLenum(GL_SRGB8_ALPHA8) : GLenum(GL_RGBA8), GL_RGBA, GL_UNSIGNED_BYTE};
    case TextureFormat::rgba16f:
      return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    case TextureFormat::r16f:
      return {GL_R16F, GL_RED, GL_HALF_FLOAT};
    case TextureFormat::rgb32f:
      return {GL_RGB32F, GL_RGB, GL_FLOAT};
    case TextureFormat::rgba32f:
      return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
    case TextureFormat::bc7:
      return {d.srgb ? GLenum(GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM) : GLenum(GL_COMPRESSED_RGBA_BPTC_UNORM),
              GL_RGBA, GL_UNSIGNED_BYTE, true};
  }
  return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
}

}  // namespace

// Everything the backend owns on the GL side, plus the state of the frame being drawn. The maps
// are keyed by the numeric record id and hand out pointers to their entries, which stay valid as
// entries are added; entries are erased by drop_freed, which runs before a frame draws.
struct GlBackend::State {
  GlContext* ctx = nullptr;
  Settings settings;
  bool gles = false;
  bool bptc = false;
  bool timer = false;
  float most_anisotropy = 1;  // 1 without the anisotropic filtering extension
  // The view being drawn (its texture filtering) and the texture texture_for last answered.
  const ViewQuality* view_quality = nullptr;
  GlTexture* last_texture = nullptr;
  std::string frame_glsl, scene_vert, scene_frag, sky_frag, fullscreen_vert, glow_frag, post_frag, ao_frag,
      ao_blur_frag, easu_frag, rcas_frag;
  std::string last_error;

  GLuint frame_ubo = 0;
  GLuint empty_vao = 0;
  GLuint tex_white = 0, tex_black = 0, tex_normal = 0, tex_white3d = 0, tex_white_array = 0;
  GLuint sun_shadow = 0, local_shadow = 0, shadow_fbo = 0;
  GLuint radiance = 0;
  std::vector<GLuint> radiance_fbos;
  int radiance_levels = 1;
  Programs2D p2d;
  GlUpscale upscale;
  GlPicture picture;

  // Draws keep pointers into this map, and `bound_program` compares them. Adding entries does not
  // move existing ones in an unordered_map, so they hold across a frame that builds new programs.
  std::unordered_map<std::uint32_t, ShaderPrograms> programs;
  std::unordered_map<std::uint32_t, GlMesh> meshes;
  std::unordered_map<std::uint32_t, GlTexture> textures;
  std::unordered_map<std::uint32_t, GlBatch> batches;
  std::unordered_map<std::uint32_t, ViewTargets> views;
  std::unordered_map<std::uint32_t, double> view_ms;  // processor time of each view's last drawing

  // Per-pass timing: the name of the pass that starts at each stamp of this frame.
  bool pass_timing = false;
  // Grows to the largest number of stamps a timed frame has needed and is reused from the start in
  // the next one; `stamps` says how many belong to the current frame.
  std::vector<GLuint> stamp_queries;
  std::vector<const char*> stamp_names;
  std::size_t stamps = 0;
  std::vector<std::pair<std::string, double>> pass_ms;
  void stamp(const char* pass);
  void read_stamps();

  // A ring of four elapsed-time queries. A frame uses the slot at query_next if its earlier result
  // has been collected and goes unmeasured otherwise, so timing does not stall the frame.
  GLuint queries[4] = {0, 0, 0, 0};
  bool query_pending[4] = {false, false, false, false};
  int query_next = 0;
  double gpu_ms = 0;

  int main_w = 0, main_h = 0;
  // Frames drawn, and the frame and sky the sky light was last rendered for.
  std::uint64_t frame_no = 0, radiance_at = 0;
  const MaterialRecord* radiance_sky = nullptr;
  Version radiance_version = 0;

  // Per-frame draw state.
  const FramePlan* plan = nullptr;
  // Reset at the start of render and returned at its end; the passes add to it as they issue
  // draws.
  FrameCounters counters;
  const Program* bound_program = nullptr;
  const MaterialRecord* bound_material = nullptr;
  Version bound_material_version = 0;
  // −1 means that the GL state is not known, so the next setter call goes through whatever value
  // it is given.
  int bound_cull = -1, bound_blend = -1, bound_depth_write = -1, bound_depth_test = -1;
  int bound_stencil = -1;  // 0 off, else the value drawn against and written
  // Samples per pixel of the view being drawn (0: not multisampled), and whether alpha to
  // coverage is on: only soft cut-outs in a multisampled colour pass use it.
  int target_samples = 0;
  bool bound_coverage = false;

  // Instanced runs: the items of the pass being drawn in run order, the runs, and their
  // per-instance data (a 3 × 4 transform, then four floats per carried instance uniform),
  // uploaded once per pass into one buffer.
  GlInstanceRuns runs;
  // Scratch vectors that draw_items refills for each pass. They hold pointers into the item list
  // given to it, so they are meaningful only until that call returns, and a pass must not start
  // another one in the middle.
  std::vector<const DrawItem*> run_items;
  std::vector<GlInstanceRuns::Run> run_list;
  std::vector<std::size_t> run_offsets;  // byte offset of each run's data, for runs of two or more
  std::vector<float> run_data;
  GLuint run_vbo = 0;

  ~State();
  bool init();
  bool build_fixed_programs();
  Program* program_for(const ShaderRecord& shader, Pass pass);
  bool build_program(const ShaderRecord& shader, Pass pass, Program& out);
  GlMesh* mesh_for(const MeshRecord& m);
  GLuint texture_for(TextureId id, ValueType type, const std::string& fallback);
  GLuint upload_texture(const TextureRecord& rec, GlTexture& t);
  GlBatch* batch_for(const BatchRecord& b);
  ViewTargets& targets_for(const ViewPlan& v);
  void free_targets(ViewTargets& t);
  bool wants_screen(const std::vector<DrawItem>& items);
  void copy_screen(ViewTargets& t, int x0, int width);

  void fill_frame(const ViewPlan& v, FrameBlock& fb, int shadow_layers_used[kMaxLights]);
  void render_view(const ViewPlan& v);
  void shadow_passes(const ViewPlan& v, FrameBlock& fb);
  void radiance_pass(const ViewPlan& v);
  void draw_items(const std::vector<DrawItem>& items, Pass pass, const Mat4* shadow_matrix,
                  const std::array<Plane, 6>* cull);
  void draw_item(const DrawItem& d, const Program& p, Pass pass);
  void issue_draw(const GlMesh& mesh, int lod, int instances, Pass pass);
  void set_item_state(const DrawItem& d, Program& p, Pass pass, const Mat4* shadow_matrix);
  void fill_runs(Pass pass);
  void draw_run(const DrawItem* const* items, std::uint32_t count, const Program& p, Pass pass,
                std::size_t offset);
  void use_program(Program& p);
  void bind_material(const Program& p, const MaterialRecord& m);
  void upload_value(const GlUniform& u, const ShaderValue& v, bool bind_textures);
  void set_cull(int mode);
  void set_blend(int mode);
  void set_coverage(bool on);
  void set_depth(bool test, bool write);
  void set_stencil(int value);
  void post_pass(const ViewPlan& v, ViewTargets& t);
  bool occlusion_passes(const ViewPlan& v, ViewTargets& t);
  bool draws_occlusion(const ViewPlan& v, const ViewTargets& t) const;
  void drop_freed(const FramePlan& plan);
};

// GL objects can be deleted only while their context is current; when it cannot be made current,
// this releases none of them. It also runs after an init that stopped half way, and the names
// still at 0 are then ignored by the delete calls.
GlBackend::State::~State() {
  if (!ctx || !ctx->make_current()) return;
  for (auto& [k, sp] : programs) {
    for (auto& p : sp.pass) {
      if (p.id) glDeleteProgram(p.id);
    }
  }
  for (auto& [k, m] : meshes) {
    glDeleteVertexArrays(1, &m.vao);
    glDeleteBuffers(1, &m.vbo);
    if (m.ebo) glDeleteBuffers(1, &m.ebo);
  }
  for (auto& [k, t] : textures) glDeleteTextures(1, &t.id);
  for (auto& [k, b] : batches) glDeleteBuffers(1, &b.vbo);
  for (auto& [k, v] : views) free_targets(v);
  GLuint texs[] = {tex_white,       tex_black,  tex_normal,   tex_white3d,
                   tex_white_array, sun_shadow, local_shadow, radiance};
  glDeleteTextures(static_cast<GLsizei>(std::size(texs)), texs);
  if (!radiance_fbos.empty())
    glDeleteFramebuffers(static_cast<GLsizei>(radiance_fbos.size()), radiance_fbos.data());
  glDeleteFramebuffers(1, &shadow_fbo);
  glDeleteBuffers(1, &frame_ubo);
  if (run_vbo) glDeleteBuffers(1, &run_vbo);
  glDeleteVertexArrays(1, &empty_vao);
  if (p2d.post) glDeleteProgram(p2d.post);
  if (p2d.glow) glDeleteProgram(p2d.glow);
  if (p2d.ao) glDeleteProgram(p2d.ao);
  if (p2d.ao_blur) glDeleteProgram(p2d.ao_blur);
  if (timer) glDeleteQueries(4, queries);
  if (!stamp_queries.empty()) glDeleteQueries(GLsizei(stamp_queries.size()), stamp_queries.data());
}

// Marks the moment where `pass` begins; the pass ends at the next stamp. It does nothing unless
// pass timing was asked for and the context has timer queries, so callers need no test of their
// own.
void GlBackend::State::stamp(const char* pass) {
  if (!pass_timing || !timer) return;
  if (stamps == stamp_queries.size()) {
    stamp_queries.push_back(0);
    glGenQueries(1, &stamp_queries.back());
    stamp_names.push_back(nullptr);
  }
  // A renderer that bins its work (a software rasteriser, a tiler) would run the pass before
  // at the next flush and bill it to a later pass: finish it first.
  glFinish();
  glQueryCounter(stamp_queries[stamps], GL_TIMESTAMP);
  stamp_names[stamps] = pass;
  ++stamps;
}

// Turns n stamps into n − 1 durations, with a closing stamp so that the last pass has an end.
// Stamps "opaque" at 2.0 ms and "sky" at 3.5 ms add 1.5 ms to "opaque". Passes of the same name
// add up, within a frame and over frames, until time_passes empties the list.
void GlBackend::State::read_stamps() {
  if (stamps == 0) return;
  stamp("end");
  GLuint64 last = 0;
  for (std::size_t i = 0; i < stamps; ++i) {
    GLuint64 ns = 0;
    glGetQueryObjectui64v(stamp_queries[i], GL_QUERY_RESULT, &ns);  // waits
    // The times are unsigned, so an earlier time after a later one would give an enormous
    // difference; such a pair is left out.
    if (i > 0 && ns >= last) {
      const std::string name = stamp_names[i - 1];
      auto it = std::find_if(pass_ms.begin(), pass_ms.end(), [&](const auto& p) { return p.first == name; });
      if (it == pass_ms.end()) it = pass_ms.insert(pass_ms.end(), {name, 0.0});
      it->second += static_cast<double>(ns - last) / 1e6;
    }
    last = ns;
  }
  stamps = 0;
}

// Answers false when the context cannot draw scenes; create then destroys the State, which
// releases what was made up to that point. The shader texts are loaded first, so an unreadable one
// ends the start before GL objects are created. Shadow and sky sizes must already be clamped, as
// create does.
bool GlBackend::State::init() {
  gles = ctx->is_gles();
  struct File {
    const char* name;
    std::string* text;
  };
  for (File f : {File{"frame.glsl", &frame_glsl}, File{"scene.vert.glsl", &scene_vert},
                 File{"scene.frag.glsl", &scene_frag}, File{"sky.frag.glsl", &sky_frag},
                 File{"fullscreen.vert.glsl", &fullscreen_vert}, File{"glow.frag.glsl", &glow_frag},
                 File{"post.frag.glsl", &post_frag}, File{"ao.frag.glsl", &ao_frag},
                 File{"ao_blur.frag.glsl", &ao_blur_frag}, File{"easu.frag.glsl", &easu_frag},
                 File{"rcas.frag.glsl", &rcas_frag}}) {
    auto text = ShaderLibrary::read(f.name);
    if (!text) {
      log::warning(std::string("gl: shader file missing: ") + f.name);
      return false;
    }
    *f.text = std::move(*text);
  }
  // A core profile no longer gives the extensions as one string; they are counted and fetched by
  // index.
  GLint n = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &n);
  for (GLint i = 0; i < n; ++i) {
    const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (!e) continue;
    if (!std::strcmp(e, "GL_ARB_texture_compression_bptc") ||
        !std::strcmp(e, "GL_EXT_texture_compression_bptc")) {
      bptc = true;
    }
    if (!std::strcmp(e, "GL_ARB_texture_filter_anisotropic") ||
        !std::strcmp(e, "GL_EXT_texture_filter_anisotropic")) {
      GLfloat most = 1;
      glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &most);
      // Stays at 1 without the extension, and upload_value takes that as the sign not to touch the
      // anisotropy parameter, which such a driver would refuse.
      most_anisotropy = std::max(1.0f, most);
    }
  }
  // These timer queries are not part of core GLES 3. There gpu_ms stays 0 and stamp() returns at
  // once.
  timer = !gles;
  if (timer) glGenQueries(4, queries);

  glGenBuffers(1, &frame_ubo);
  glBindBuffer(GL_UNIFORM_BUFFER, frame_ubo);
  glBufferData(GL_UNIFORM_BUFFER, sizeof(FrameBlock), nullptr, GL_DYNAMIC_DRAW);
  glGenVertexArrays(1, &empty_vao);

  auto pixel = [](GLuint& tex, std::array<std::uint8_t, 4> c) {
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, c.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  };
  pixel(tex_white, {255, 255, 255, 255});
  pixel(tex_black, {0, 0, 0, 255});
  pixel(tex_normal, {128, 128, 255, 255});
  const std::uint8_t white[4] = {255, 255, 255, 255};
  glGenTextures(1, &tex_white3d);
  glBindTexture(GL_TEXTURE_3D, tex_white3d);
  glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 1, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glGenTextures(1, &tex_white_array);
  glBindTexture(GL_TEXTURE_2D_ARRAY, tex_white_array);
  glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, 1, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);

  make_depth_array(sun_shadow, settings.sun_shadow_size, 4);
  make_depth_array(local_shadow, settings.local_shadow_size, kLocalLayers);
  glGenFramebuffers(1, &shadow_fbo);

  glGenTextures(1, &radiance);
  glBindTexture(GL_TEXTURE_CUBE_MAP, radiance);
  radiance_levels = 1;
  // Counts halvings down to one texel: a size of 128 passes through 64, 32, 16, 8, 4 and 2 to 1,
  // which makes 8 levels. The loop below allocates them all, since glGenerateMipmap in
  // radiance_pass fills the chain up to the maximum level set here.
  for (int s = settings.radiance_size; s > 1; s /= 2) ++radiance_levels;
  for (int level = 0, s = settings.radiance_size; level < radiance_levels; ++level, s = std::max(1, s / 2)) {
    for (int f = 0; f < 6; ++f) {
      glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, level, GL_RGBA16F, s, s, 0, GL_RGBA, GL_HALF_FLOAT,
                   nullptr);
    }
  }
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, radiance_levels - 1);
  for (GLenum w : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R}) {
    glTexParameteri(GL_TEXTURE_CUBE_MAP, w, GL_CLAMP_TO_EDGE);
  }
  // One framebuffer per cube face, attached to level 0. The sky is drawn into that level, and the
  // smaller ones are derived from it.
  radiance_fbos.resize(6);
  glGenFramebuffers(6, radiance_fbos.data());
  for (int f = 0; f < 6; ++f) {
    glBindFramebuffer(GL_FRAMEBUFFER, radiance_fbos[f]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, radiance,
                           0);
  }
  // Lets filtering cross from one cube face to the next, which matters most in the small, blurred
  // levels where an edge would show as a seam. GLES 3 filters this way by itself.
  if (!gles) glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  ctx->bind_default_framebuffer();
  return build_fixed_programs();
}

// Links the fullscreen programs and looks up their uniforms, then proves the material templates
// with a trial build. A failed post, glow or occlusion program, or a failed trial, makes the whole
// start fail.
bool GlBackend::State::build_fixed_programs() {
  std::string head = version_header(gles);
  std::string vs = head + fullscreen_vert;
  auto link = [&](GLuint& out, const std::string& frag, const char* what) {
    std::string error;
    out = gl_link_program(vs, head + frag, error, GlProgramKind::draw);
    if (!out) log::warning(std::string("gl: ") + what + " shader: " + error);
    return out != 0;
  };
  if (!link(p2d.post, post_frag, "post") || !link(p2d.glow, glow_frag, "glow") ||
      !link(p2d.ao, ao_frag, "occlusion") || !link(p2d.ao_blur, ao_blur_frag, "occlusion blur"))
    return false;
  // Without the upscale programs views scale bilinearly; nothing else depends on them.
  upscale.build(vs, head + easu_frag, head + rcas_frag);
  // glUniform1i acts on the program in use, so the programs take turns being current while their
  // samplers get units. The numbers 0 to 5 of the post program are the units that post_pass binds
  // its textures to; the two lists have to change together.
  glUseProgram(p2d.post);
  set_sampler(p2d.post, "kiv_hdr", 0);
  set_sampler(p2d.post, "kiv_glow", 1);
  set_sampler(p2d.post, "kiv_lut", 2);
  set_sampler(p2d.post, "kiv_depth", 3);
  set_sampler(p2d.post, "kiv_ambient", 4);
  set_sampler(p2d.post, "kiv_occlusion", 5);
  p2d.post_tone = glGetUniformLocation(p2d.post, "kiv_tone");
  p2d.post_glow_on = glGetUniformLocation(p2d.post, "kiv_glow_on");
  p2d.post_glow_w0 = glGetUniformLocation(p2d.post, "kiv_glow_w0");
  p2d.post_glow_w1 = glGetUniformLocation(p2d.post, "kiv_glow_w1");
  p2d.post_adjust = glGetUniformLocation(p2d.post, "kiv_adjust");
  p2d.post_lut_on = glGetUniformLocation(p2d.post, "kiv_lut_on");
  p2d.post_fxaa = glGetUniformLocation(p2d.post, "kiv_fxaa");
  p2d.post_ao = glGetUniformLocation(p2d.post, "kiv_ao");
  p2d.post_lens = glGetUniformLocation(p2d.post, "kiv_lens");
  p2d.post_linear = glGetUniformLocation(p2d.post, "kiv_linear_out");
  p2d.post_gamma2 = glGetUniformLocation(p2d.post, "kiv_gamma2_out");
  p2d.post_exact = glGetUniformLocation(p2d.post, "kiv_exact");
  glUseProgram(p2d.glow);
  set_sampler(p2d.glow, "kiv_source", 0);
  p2d.glow_lod = glGetUniformLocation(p2d.glow, "kiv_source_lod");
  p2d.glow_bright = glGetUniformLocation(p2d.glow, "kiv_bright_pass");
  p2d.glow_params = glGetUniformLocation(p2d.glow, "kiv_glow_params");
  glUseProgram(p2d.ao);
  set_sampler(p2d.ao, "kiv_depth", 0);
  p2d.ao_params = glGetUniformLocation(p2d.ao, "kiv_ao");
  p2d.ao_more = glGetUniformLocation(p2d.ao, "kiv_ao_more");
  p2d.ao_lens = glGetUniformLocation(p2d.ao, "kiv_lens");
  glUseProgram(p2d.ao_blur);
  set_sampler(p2d.ao_blur, "kiv_source", 0);
  p2d.ao_blur_step = glGetUniformLocation(p2d.ao_blur, "kiv_step");
  glUseProgram(0);
  // Every material's program is built the same way: a plain one proves the templates build.
  ShaderRecord probe;
  // The probe is built directly rather than through program_for, so it leaves no entry in
  // `programs` and its id cannot clash with a real shader's.
  probe.id = ShaderId{0};
  probe.info = ShaderText::parse("shader_type spatial;\nvoid fragment() { ALBEDO = COLOR.rgb; }\n");
  Program p;
  if (!build_program(probe, kColour, p)) {
    log::warning("gl: scene shader: " + last_error);
    return false;
  }
  glDeleteProgram(p.id);
  // The shadow variant is tried too, because its defines select other parts of the templates than
  // the colour variant does.
  Program q;
  if (!build_program(probe, kShadow, q)) {
    log::warning("gl: shadow shader: " + last_error);
    return false;
  }
  glDeleteProgram(q.id);
  return true;
}

// Assembles the source of one pass from the templates and the parsed material, links it and
// records where its values go. On failure the reason is left in `last_error`. It changes the
// program in use and ends with none, so a caller that tracks the bound program has to forget it.
bool GlBackend::State::build_program(const ShaderRecord& shader, Pass pass, Program& out) {
  const ShaderInfo& info = shader.info;
  std::string head = version_header(gles);
  std::string defines;
  if (pass == kShadow) {
    defines += "#define KIV_SHADOW_PASS\n";
    // Depth alone does not need the material's fragment code, unless that code discards pixels by
    // alpha: then the shadow must have the same holes. The search is textual, so a mention of the
    // name in the body is enough to switch it on.
    if (info.fragment_body.find("ALPHA_SCISSOR_THRESHOLD") != std::string::npos) {
      defines += "#define KIV_SHADOW_RUNS_FRAGMENT\n";
    }
  }
  if (info.has_mode("unshaded")) defines += "#define KIV_UNSHADED\n";
  // Indices into info.uniforms of the instance uniforms that fit into vertex attributes. The sky
  // has no instances and carries none.
  const std::vector<int> carried = pass == kSky ? std::vector<int>{} : GlInstanceRuns::slots(info);
  std::string vs, fs;
  if (pass == kSky) {
    vs = head + fullscreen_vert;
    fs = sky_frag;
    fs = ShaderText::replace_line(fs, "//@FRAME", frame_glsl);
    fs = ShaderText::replace_line(fs, "//@DECLARATIONS", stage_declarations(info.declarations, false));
    fs = ShaderText::replace_line(fs, "//@SKY", info.sky_body);
    fs = head + defines + fs;
  } else {
    // Instance uniforms become attributes when they can, so that one program draws an item alone
    // (a constant attribute) and a run of items (one value per instance). The fragment stage
    // gets them through flat varyings: exact, as a uniform would be.
    std::string declarations = info.declarations;
    // A carried uniform keeps its name but becomes an ordinary global variable that is assigned
    // before the material's code runs. "uniform vec4 tint;" turns into "vec4 tint;", set from
    // attribute kiv_slot0 in the vertex stage and from the flat varying kiv_slot_v0 in the
    // fragment stage, so the material's code reads `tint` as before.
    std::string vertex_inputs, vertex_values, fragment_inputs, fragment_values;
    for (std::size_t k = 0; k < carried.size(); ++k) {
      const ShaderUniform& su = info.uniforms[static_cast<std::size_t>(carried[k])];
      const std::string in = "kiv_slot" + std::to_string(k), flat = "kiv_slot_v" + std::to_string(k);
      declarations = ShaderText::replace_line(declarations, "uniform " + su.glsl_type + " " + su.name + ";",
                                              su.glsl_type + " " + su.name + ";");
      vertex_inputs += "layout(location = " + std::to_string(GlInstanceRuns::kFirstSlot + static_cast<int>(k)) +
                       ") in " + su.glsl_type + " " + in + ";\nflat out " + su.glsl_type + " " + flat + ";\n";
      vertex_values += "  " + su.name + " = " + in + ";\n  " + flat + " = " + in + ";\n";
      fragment_inputs += "flat in " + su.glsl_type + " " + flat + ";\n";
      fragment_values += "  " + su.name + " = " + flat + ";\n";
    }
    vs = scene_vert;
    vs = ShaderText::replace_line(vs, "//@FRAME", frame_glsl);
    vs = ShaderText::replace_line(vs, "//@INSTANCE_INPUTS", vertex_inputs);
    vs = ShaderText::replace_line(vs, "//@INSTANCE_VALUES", vertex_values);
    vs = ShaderText::replace_line(vs, "//@DECLARATIONS", stage_declarations(declarations, true));
    vs = ShaderText::replace_line(vs, "//@VERTEX", info.vertex_body);
    // The version line has to open the source, so the header goes in front last, followed by the
    // defines that the templates test.
    vs = head + defines + vs;
    fs = scene_frag;
    fs = ShaderText::replace_line(fs, "//@FRAME", frame_glsl);
    fs = ShaderText::replace_line(fs, "//@INSTANCE_INPUTS", fragment_inputs);
    fs = ShaderText::replace_line(fs, "//@INSTANCE_VALUES", fragment_values);
    fs = ShaderText::replace_line(fs, "//@DECLARATIONS", stage_declarations(declarations, false));
    fs = ShaderText::replace_line(fs, "//@FRAGMENT", info.fragment_body);
    fs = head + defines + fs;
  }
  std::string error;
  // A material's shader is its surface's program; its shadow pass is the same shader specialised.
  GLuint id = gl_link_program(vs, fs, error,
                              pass == kShadow ? GlProgramKind::specialization : GlProgramKind::surface);
  if (!id) {
    last_error = error;
    return false;
  }
  out = Program{};
  out.id = id;
  glUseProgram(id);
  out.model = glGetUniformLocation(id, "kiv_model");
  out.shadow_matrix = glGetUniformLocation(id, "kiv_shadow_matrix");
  out.sky_ray = glGetUniformLocation(id, "kiv_sky_ray");
  out.cube_pass = glGetUniformLocation(id, "kiv_cube_pass");
  set_sampler(id, "kiv_sun_shadow_map", kUnitSunShadow);
  set_sampler(id, "kiv_local_shadow_map", kUnitLocalShadow);
  set_sampler(id, "kiv_radiance", kUnitRadiance);
  set_sampler(id, "kiv_screen", kUnitScreen);
  set_sampler(id, "kiv_screen_depth", kUnitScreenDepth);
  // A textual search decides whether the view has to copy its picture before the blended items.
  // Both places are searched, as a helper function among the declarations can read the screen as
  // well as the fragment body.
  for (const std::string* text : {&info.fragment_body, &info.declarations})
    if (text->find("SCREEN_TEXTURE") != std::string::npos || text->find("DEPTH_TEXTURE") != std::string::npos)
      out.reads_screen = true;
  int unit = kFirstMaterialUnit;
  for (const ShaderUniform& su : info.uniforms) {
    GlUniform u;
    u.name = su.name;
    u.type = su.type;
    u.scope = su.scope;
    u.srgb = su.source_colour;
    u.fallback = su.default_value;
    u.default_texture = su.default_texture;
    u.location = glGetUniformLocation(id, su.name.c_str());
    // Slots are paired by counting: the k-th instance uniform met here is taken to be entry k of
    // `carried`. That matches the generated text only while GlInstanceRuns::slots lists the
    // instance uniforms in declaration order from the first one on. Later instance uniforms keep
    // their location and are set per item.
    if (su.scope == UniformScope::instance && out.slots < static_cast<int>(carried.size())) {
      u.location = -1;
      u.attribute = GlInstanceRuns::kFirstSlot + out.slots++;
    }
    bool sampler = is_sampler(su.type);
    if (sampler) {
      // The last unit is kept for uploads.
      if (unit >= kMaxUnits - 1) {
        // With the first unit at 5 and the limit at 15, an eleventh sampler ends up here. The
        // program has already linked, so it must be deleted by hand, and the id is zeroed so that
        // later clean-up does not delete it twice.
        last_error = "too many textures in one shader";
        glDeleteProgram(id);
        out.id = 0;
        return false;
      }
      // The unit is given out even when the linker removed the sampler, so the numbering follows
      // the declaration order whatever the compiler drops.
      u.unit = unit++;
      if (u.location >= 0) glUniform1i(u.location, u.unit);
    }
    if (u.scope == UniformScope::instance) out.has_instance_uniforms = true;
    out.uniforms.push_back(std::move(u));
  }
  glUseProgram(0);
  return true;
}

// Answers the program of a shader for one pass, building it on first use, or null when this
// version of the shader does not build. Callers skip the item on null. The pointer stays good for
// the frame.
Program* GlBackend::State::program_for(const ShaderRecord& shader, Pass pass) {
  ShaderPrograms& sp = programs[static_cast<std::uint32_t>(shader.id)];
  if (sp.version != shader.version) {
    // A new version discards the programs of the three passes together, but each is rebuilt only
    // when its pass next asks. Clearing the flags also gives a shader that failed before another
    // try.
    for (int i = 0; i < 3; ++i) {
      if (sp.pass[i].id) glDeleteProgram(sp.pass[i].id);
      sp.pass[i] = Program{};
      sp.tried[i] = sp.failed[i] = false;
    }
    sp.version = shader.version;
  }
  if (!sp.tried[pass]) {
    sp.tried[pass] = true;
    // Building leaves no program in use: the next use_program must bind its own again, even
    // when it is the one bound before (a pass prepares its runs' programs before drawing).
    bound_program = nullptr;
    if (!build_program(shader, pass, sp.pass[pass])) {
      sp.failed[pass] = true;
      log::warning("gl: shader " + std::to_string(static_cast<std::uint32_t>(shader.id)) +
                   " does not build: " + last_error);
    }
  }
  return sp.failed[pass] ? nullptr : &sp.pass[pass];
}

// Brings the GL copy of a mesh up to the record's version and answers it. The buffers are kept
// across versions and refilled whole. It leaves no vertex array bound, so the caller binds the
// mesh's own afterwards. A new entry counts as version 0, so the first upload relies on the record
// having another version.
GlMesh* GlBackend::State::mesh_for(const MeshRecord& m) {
  GlMesh& g = meshes[static_cast<std::uint32_t>(m.id)];
  if (g.version == m.version) return &g;
  const MeshArrays& a = m.arrays;
  if (!g.vao) {
    glGenVertexArrays(1, &g.vao);
    glGenBuffers(1, &g.vbo);
  }
  glBindVertexArray(g.vao);
  glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
  const std::size_t n = a.positions.size();
  // Room for the streams one after another, not interleaved. With 100 vertices that have normals
  // and one set of uvs this is 1200 + 1200 + 800 = 3200 bytes, normals starting at 1200 and uvs at
  // 2400. A new stream needs its term here, or its upload would run past the store.
  std::size_t size = n * 12 + a.normals.size() * 12 + a.uvs.size() * 8 + a.uv2s.size() * 8 +
                     a.colours.size() * 16 + a.custom.size() * 16 + a.custom_unorm.size() * 4 +
                     a.custom_snorm.size() * 4;
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(size), nullptr, GL_STATIC_DRAW);
  std::size_t off = 0;
  auto put = [&](GLuint loc, const void* data, std::size_t count, int comps) {
    // The vertex array outlives a version, so a stream that the new version lacks must be switched
    // off; otherwise the draw would read at an old offset. With the array off the shader gets the
    // constant value that render sets for that location.
    if (count == 0) {
      glDisableVertexAttribArray(loc);
      return;
    }
    std::size_t bytes = count * comps * sizeof(float);
    glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(off), static_cast<GLsizeiptr>(bytes), data);
    glEnableVertexAttribArray(loc);
    glVertexAttribPointer(loc, comps, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void*>(off));
    off += bytes;
  };
  put(0, a.positions.data(), a.positions.size(), 3);
  put(1, a.normals.data(), a.normals.size(), 3);
  put(2, a.uvs.data(), a.uvs.size(), 2);
  put(3, a.uv2s.data(), a.uv2s.size(), 2);
  put(4, a.colours.data(), a.colours.size(), 4);
  // Byte channels: four normalised bytes per vertex.
  auto put_bytes = [&](GLuint loc, const void* data, std::size_t count, GLenum type) {
    std::size_t bytes = count * 4;
    glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(off), static_cast<GLsizeiptr>(bytes), data);
    glEnableVertexAttribArray(loc);
    glVertexAttribPointer(loc, 4, type, GL_TRUE, 0, reinterpret_cast<const void*>(off));
    off += bytes;
  };
  // Location 5 takes either full floats or normalised bytes, and the floats win when both are
  // present. The shader sees four floats in both cases, as GL expands the bytes to 0 … 1.
  if (a.custom.empty() && !a.custom_unorm.empty())
    put_bytes(5, a.custom_unorm.data(), a.custom_unorm.size(), GL_UNSIGNED_BYTE);
  else
    put(5, a.custom.data(), a.custom.size(), 4);
  if (!a.custom_snorm.empty())
    put_bytes(11, a.custom_snorm.data(), a.custom_snorm.size(), GL_BYTE);
  else
    glDisableVertexAttribArray(11);
  // Rebuilt with each upload, since the offsets refer to the index buffer about to be filled. The
  // full index list goes first and the levels of detail follow in order: with 300 full indices,
  // level 0 starts at byte 1200.
  g.lods.clear();
  g.indexed = !a.indices.empty();
  if (g.indexed) {
    if (!g.ebo) glGenBuffers(1, &g.ebo);
    std::size_t total = a.indices.size();
    for (auto& l : a.lods) total += l.indices.size();
    // The index buffer binding is stored in the bound vertex array, so this has to happen while
    // the mesh's array is bound. Drawing then needs no separate bind.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ebo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(total * 4), nullptr, GL_STATIC_DRAW);
    std::size_t ioff = 0;
    glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(a.indices.size() * 4),
                    a.indices.data());
    ioff += a.indices.size() * 4;
    for (auto& l : a.lods) {
      glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(ioff),
                      static_cast<GLsizeiptr>(l.indices.size() * 4), l.indices.data());
      g.lods.emplace_back(ioff, static_cast<GLsizei>(l.indices.size()));
      ioff += l.indices.size() * 4;
    }
    g.count = static_cast<GLsizei>(a.indices.size());
  } else {
    g.count = static_cast<GLsizei>(n);
  }
  // Unbound so that an index buffer bound by later code does not replace this mesh's own.
  glBindVertexArray(0);
  g.version = m.version;
  return &g;
}

// Fills the GL texture from the record, levels and sampling parameters included, and notes the
// version. It works on the last texture unit and leaves that unit active, so a caller that wants
// to bind something has to select its own unit after this call.
GLuint GlBackend::State::upload_texture(const TextureRecord& rec, GlTexture& t) {
  const TextureData& d = rec.data;
  GLenum target = d.type == TextureType::k3d     ? GL_TEXTURE_3D
                  : d.type == TextureType::array ? GL_TEXTURE_2D_ARRAY
                                                 : GL_TEXTURE_2D;
  // A name is tied to the target it was first bound to. A record that turned from a flat picture
  // into an array or a volume therefore needs a new name.
  if (t.id && t.target != target) {
    glDeleteTextures(1, &t.id);
    t.id = 0;
  }
  if (!t.id) glGenTextures(1, &t.id);
  t.target = target;
  glActiveTexture(GL_TEXTURE0 + kMaxUnits - 1);
  glBindTexture(target, t.id);
  TexFormat f = gl_format(d);
  if (f.compressed && !bptc) {
    // A driver without the format: a white stand-in rather than garbage.
    const std::uint8_t white[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
    t.version = rec.version;
    return t.id;
  }
  // Rows in the record are packed without padding, while GL by default expects them to start at
  // multiples of four bytes. A one-byte format 3 texels wide has rows of 3 bytes and would be read
  // skewed.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  int w = d.width, h = d.height, z = d.depth;
  const int levels = static_cast<int>(d.levels.size());
  for (int level = 0; level < levels; ++level) {
    const auto& bytes = d.levels[level];
    auto size = static_cast<GLsizei>(bytes.size());
    if (target == GL_TEXTURE_2D) {
      if (f.compressed)
        glCompressedTexImage2D(target, level, f.internal, w, h, 0, size, bytes.data());
      else
        glTexImage2D(target, level, static_cast<GLint>(f.internal), w, h, 0, f.format, f.type, bytes.data());
    } else {
      if (f.compressed)
        glCompressedTexImage3D(target, level, f.internal, w, h, z, 0, size, bytes.data());
      else
        glTexImage3D(target, level, static_cast<GLint>(f.internal), w, h, z, 0, f.format, f.type,
                     bytes.data());
    }
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
    // Only a volume shrinks in depth from level to level; an array keeps its number of layers. The
    // floor of 1 matters for long, thin pictures: 8 × 2 goes on as 4 × 1, 2 × 1 and 1 × 1.
    if (target == GL_TEXTURE_3D) z = std::max(1, z / 2);
  }
  bool mips = levels > 1 || d.mipmaps;
  glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
  // With supplied levels, or without mipmaps, sampling must stop at the last level uploaded, since
  // a texture whose chain has gaps counts as incomplete and reads as black. When GL generates the
  // chain, 1000 leaves it unlimited.
  if (levels > 1 || !d.mipmaps || f.compressed)
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, std::max(0, levels - 1));
  else
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 1000);
  // Only a single supplied level is extended by GL; a chain that came with the record is kept as
  // it is. GL is not asked to generate block-compressed levels, so a compressed picture with one
  // level is sampled without mipmaps.
  if (levels == 1 && d.mipmaps && !f.compressed) glGenerateMipmap(target);
  if (f.compressed && levels == 1) mips = false;
  t.mips = mips;
  t.anisotropy = 1;
  t.bias = 0;
  GLint min = d.filter ? (mips ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR)
                       : (mips ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, min);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, d.filter ? GL_LINEAR : GL_NEAREST);
  GLint wrap = d.repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
  glTexParameteri(target, GL_TEXTURE_WRAP_R, wrap);
  t.version = rec.version;
  return t.id;
}

GLuint GlBackend::State::texture_for(TextureId id, ValueType type, const std::string& fallback) {
  last_texture = nullptr;
  auto stand_in = [&]() -> GLuint {
    if (type == ValueType::sampler3d) return tex_white3d;
    if (type == ValueType::sampler2darray) return tex_white_array;
    if (fallback == "black") return tex_black;
    if (fallback == "normal") return tex_normal;
    return tex_white;
  };
  if (id == TextureId::none || !plan || !plan->texture) return stand_in();
  const TextureRecord* rec = plan->texture(id);
  if (!rec) return stand_in();
  // A texture that shows another viewport has no pixels of its own: the view's output is used. It
  // holds this frame's picture if that view comes earlier in the plan, and the previous one
  // otherwise. The main view draws to the window and has no such output.
  if (rec->viewport != ViewportId::none) {
    auto it = views.find(static_cast<std::uint32_t>(rec->viewport));
    if (it == views.end() || !it->second.out_tex || type != ValueType::sampler2d) return stand_in();
    return it->second.out_tex;
  }
  GLenum want = type == ValueType::sampler3d        ? GL_TEXTURE_3D
                : type == ValueType::sampler2darray ? GL_TEXTURE_2D_ARRAY
                                                    : GL_TEXTURE_2D;
  GlTexture& t = textures[static_cast<std::uint32_t>(id)];
  if (t.version != rec->version || !t.id) upload_texture(*rec, t);
  if (t.target != want) return stand_in();
  last_texture = &t;
  return t.id;
}

GlBatch* GlBackend::State::batch_for(const BatchRecord& b) {
  GlBatch& g = batches[static_cast<std::uint32_t>(b.id)];
  if (!g.vbo) glGenBuffers(1, &g.vbo);
  if (g.version != b.version) {
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
    std::size_t bytes = b.data.size() * sizeof(float);
    // Writes in place while the data fits and fills at least a quarter of the store. With a
    // capacity of 8000 bytes, 2000 to 8000 bytes reuse it; 8001 allocates a larger store and 1999
    // gives the excess back. A batch whose size wavers a little thus does not reallocate each
    // time.
    if (bytes > g.capacity || bytes < g.capacity / 4) {
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(std::max<std::size_t>(bytes, 80)), b.data.data(),
                   GL_DYNAMIC_DRAW);
      g.capacity = std::max<std::size_t>(bytes, 80);
    } else if (bytes > 0) {
      glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), b.data.data());
    }
    g.version = b.version;
  }
  return &g;
}

// Deleting the name 0 is allowed and does nothing, so targets that this view did not need take no
// test. The reset at the end also clears the remembered sizes and `ao_failed`, so the next
// targets_for builds everything again.
void GlBackend::State::free_targets(ViewTargets& t) {
  GLuint fbos[] = {t.hdr_fbo, t.out_fbo, t.ms_fbo, t.screen_fbo, t.ao_fbo[0], t.ao_fbo[1]};
  glDeleteFramebuffers(6, fbos);
  if (!t.glow_fbos.empty())
    glDeleteFramebuffers(static_cast<GLsizei>(t.glow_fbos.size()), t.glow_fbos.data());
  GLuint texs[] = {t.hdr_colour,    t.glow_tex,     t.out_tex,   t.hdr_ambient, t.depth_tex,
                   t.screen_colour, t.screen_depth, t.ao_tex[0], t.ao_tex[1]};
  glDeleteTextures(9, texs);
  GLuint rbs[] = {t.hdr_depth, t.out_depth, t.ms_colour, t.ms_depth, t.ms_ambient};
  glDeleteRenderbuffers(5, rbs);
  GlUpscale::free(t.up);
  t = ViewTargets{};
}

// Answers the view's targets and rebuilds them all when a size, the sample count or the output
// format differs from what they were made for. Screen copy, occlusion and upscale targets are not
// made here but by the pass that first needs them. After a rebuild no framebuffer is left bound
// that a caller could rely on.
ViewTargets& GlBackend::State::targets_for(const ViewPlan& v) {
  ViewTargets& t = views[static_cast<std::uint32_t>(v.viewport->id)];
  bool is_main = v.viewport->main;
  const bool hdr_out = v.viewport->hdr && !is_main;
  // Viewports multisample as their quality asks, within what the driver offers.
  int samples = 0;
  if (v.viewport->quality.msaa != Msaa::off) {
    GLint most = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &most);
    // The enumerator's number is used as the sample count. With a driver limit of 4, a request for
    // 8 gives 4; a result below 2 means that multisampling would bring nothing, so it is off.
    samples = std::min(static_cast<int>(v.viewport->quality.msaa), static_cast<int>(most));
    if (samples < 2) samples = 0;
  }
  // Compares against the sample count that was asked for, which is kept in t.samples even if the
  // multisampled framebuffer could not be made. `ms_fbo` is what tells whether that framebuffer
  // exists.
  if (t.rw == v.render_width && t.rh == v.render_height && t.w == v.width && t.h == v.height && t.hdr_fbo &&
      t.samples == samples && t.out_hdr == hdr_out)
    return t;
  free_targets(t);
  t.rw = v.render_width;
  t.rh = v.render_height;
  t.w = v.width;
  t.h = v.height;
  glGenFramebuffers(1, &t.hdr_fbo);
  target_texture(t.hdr_colour, t.rw, t.rh, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, GL_LINEAR);
  target_texture(t.hdr_ambient, t.rw, t.rh, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, GL_NEAREST);
  // Depth and stencil share this format in the resolved, multisampled and screen copy targets,
  // because a depth blit requires the same format on both sides.
  target_texture(t.depth_tex, t.rw, t.rh, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, t.hdr_fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.hdr_colour, 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, t.hdr_ambient, 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, t.depth_tex, 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    log::warning("gl: HDR target incomplete");
  if (samples > 0) {
    t.samples = samples;
    GLuint rbs[3];
    glGenRenderbuffers(3, rbs);
    t.ms_colour = rbs[0];
    t.ms_depth = rbs[1];
    t.ms_ambient = rbs[2];
    glBindRenderbuffer(GL_RENDERBUFFER, t.ms_colour);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA16F, t.rw, t.rh);
    glBindRenderbuffer(GL_RENDERBUFFER, t.ms_ambient);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA16F, t.rw, t.rh);
    glBindRenderbuffer(GL_RENDERBUFFER, t.ms_depth);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH24_STENCIL8, t.rw, t.rh);
    glGenFramebuffers(1, &t.ms_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.ms_fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.ms_colour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_RENDERBUFFER, t.ms_ambient);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.ms_depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      // Drawn single-sampled instead; the size check above keeps this from being retried each frame.
      log::warning("gl: multisampled view target incomplete; drawing it single-sampled");
      glDeleteFramebuffers(1, &t.ms_fbo);
      glDeleteRenderbuffers(3, rbs);
      t.ms_fbo = t.ms_colour = t.ms_depth = t.ms_ambient = 0;
    }
  }

  // Glow levels: level k is 1 / 2^(k+1) of the render size.
  int gw = std::max(1, t.rw / 2), gh = std::max(1, t.rh / 2);
  // Counts levels down to one texel, seven at most. A 1920 × 1080 render starts at 960 × 540 and
  // reaches the limit with 15 texels of width; a 16 × 16 one has 8, 4, 2 and 1, so four levels.
  t.glow_levels = 1;
  for (int s = std::max(gw, gh); s > 1 && t.glow_levels < kGlowLevels; s /= 2) ++t.glow_levels;
  glGenTextures(1, &t.glow_tex);
  glBindTexture(GL_TEXTURE_2D, t.glow_tex);
  for (int k = 0, w = gw, h = gh; k < t.glow_levels; ++k, w = std::max(1, w / 2), h = std::max(1, h / 2)) {
    glTexImage2D(GL_TEXTURE_2D, k, GL_RGBA16F, w, h, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, t.glow_levels - 1);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // One framebuffer per level, so that a level can be drawn while the one before it, in the same
  // texture, is read.
  t.glow_fbos.resize(t.glow_levels);
  glGenFramebuffers(t.glow_levels, t.glow_fbos.data());
  for (int k = 0; k < t.glow_levels; ++k) {
    glBindFramebuffer(GL_FRAMEBUFFER, t.glow_fbos[k]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.glow_tex, k);
  }
  if (!is_main) {
    glGenFramebuffers(1, &t.out_fbo);
    glGenTextures(1, &t.out_tex);
    glBindTexture(GL_TEXTURE_2D, t.out_tex);
    t.out_hdr = hdr_out;
    // The sRGB format makes GL encode on writing and decode on sampling, so a material that shows
    // this view gets linear light in both cases. The float format keeps light above 1, which bytes
    // would cut off.
    if (hdr_out)
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, t.w, t.h, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
    else
      glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, t.w, t.h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindFramebuffer(GL_FRAMEBUFFER, t.out_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.out_tex, 0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return t;
}

// 0 draws both sides, 1 drops back faces and 2 drops front faces. Which side is the front depends
// on the clockwise winding that render sets for the frame.
void GlBackend::State::set_cull(int mode) {
  if (mode == bound_cull) return;
  bound_cull = mode;
  if (mode == 0) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(mode == 1 ? GL_BACK : GL_FRONT);
  }
}

// Alpha to coverage turns a pixel's alpha into the share of its samples that are written, which
// gives cut-out edges smooth steps without sorting. The cached flag is not reset at the start of a
// frame, so a pass has to leave it off, as draw_items does.
void GlBackend::State::set_coverage(bool on) {
  if (on == bound_coverage) return;
  bound_coverage = on;
  if (on)
    glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
  else
    glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
  // The coverage is the alpha's whole job: the samples drawn stay opaque.
  if (gles) return;
  if (on)
    glEnable(GL_SAMPLE_ALPHA_TO_ONE);
  else
    glDisable(GL_SAMPLE_ALPHA_TO_ONE);
}

// 0 is opaque, 1 mixes by alpha, 2 adds and 3 multiplies. A debug picture that adds up its draws
// overrides the material's choice, which is why this happens before the comparison with the cached
// mode.
void GlBackend::State::set_blend(int mode) {
  if (picture.adds()) mode = 2;
  if (mode == bound_blend) return;
  bound_blend = mode;
  if (mode == 0) {
    glDisable(GL_BLEND);
    return;
  }
  glEnable(GL_BLEND);
  // Alpha has its own factors so that the target's alpha ends as the covered share: 0.5 drawn over
  // 0 gives 0.5. With the colour factors it would be 0.25, and a see-through viewport would look
  // too thin.
  if (mode == 1)
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  else if (mode == 2)
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  else
    glBlendFunc(GL_DST_COLOR, GL_ZERO);
}

// The two switches are cached apart, but GL writes no depth while the test is off, whatever the
// mask says. The mask also governs glClear, so `write` must be on before depth is cleared.
void GlBackend::State::set_depth(bool test, bool write) {
  if (picture.adds()) test = write = false;
  if (static_cast<int>(test) != bound_depth_test) {
    bound_depth_test = test;
    if (test)
      glEnable(GL_DEPTH_TEST);
    else
      glDisable(GL_DEPTH_TEST);
  }
  if (static_cast<int>(write) != bound_depth_write) {
    bound_depth_write = write;
    glDepthMask(write ? GL_TRUE : GL_FALSE);
  }
}

// Draws where the stencil does not yet hold `value` and writes it there, so items that share a
// value cover a pixel once between them, however much they overlap. The first to pass the depth
// test wins; another value can still draw on top. 0 or less switches the test off.
void GlBackend::State::set_stencil(int value) {
  if (value == bound_stencil) return;
  bound_stencil = value;
  if (value <= 0) {
    glDisable(GL_STENCIL_TEST);
    return;
  }
  glEnable(GL_STENCIL_TEST);
  glStencilMask(0xFF);
  glStencilFunc(GL_NOTEQUAL, value, 0xFF);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
}

void GlBackend::State::upload_value(const GlUniform& u, const ShaderValue& value, bool bind_textures) {
  const ShaderValue& v = std::holds_alternative<std::monostate>(value) ? u.fallback : value;
  if (u.unit >= 0) {
    if (!bind_textures) return;
    TextureId id = std::holds_alternative<TextureId>(v) ? std::get<TextureId>(v) : TextureId::none;
    GLuint tex = texture_for(id, u.type, u.default_texture);
    GLenum target = u.type == ValueType::sampler3d        ? GL_TEXTURE_3D
                    : u.type == ValueType::sampler2darray ? GL_TEXTURE_2D_ARRAY
                                                          : GL_TEXTURE_2D;
    // The unit is selected only now because texture_for may have uploaded, which leaves the
    // scratch unit active.
    glActiveTexture(GL_TEXTURE0 + u.unit);
    glBindTexture(target, tex);
    // Mipmapped pictures take the view's anisotropic filtering and level bias.
    if (GlTexture* t = last_texture; t && t->mips && view_quality) {
      const float aniso = std::clamp(static_cast<float>(view_quality->anisotropy), 1.0f, most_anisotropy);
      // The parameter is stored in the texture, so views with different settings that share a
      // picture change it back and forth; the remembered value spares the call when they agree. A
      // request of 16 on a driver that offers 8 is cut to 8.
      if (t->anisotropy != aniso && most_anisotropy > 1) {
        glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY, aniso);
        t->anisotropy = aniso;
      }
      // The bias is checked for being finite first, because clamping a NaN would give a NaN. GLES
      // has no level bias as a texture parameter, so it is applied on desktop GL only.
      const float bias = std::isfinite(view_quality->mip_bias) ? std::clamp(view_quality->mip_bias, -4.0f, 4.0f) : 0.0f;
      if (t->bias != bias && !gles) {
        glTexParameterf(target, GL_TEXTURE_LOD_BIAS, bias);
        t->bias = bias;
      }
    }
    return;
  }
  // Either the linker removed the uniform or its value travels as an attribute; there is nothing
  // to set here.
  if (u.location < 0) return;
  float f[4];
  switch (u.type) {
    case ValueType::float_:
      value_floats(u, v, f);
      glUniform1f(u.location, f[0]);
      break;
    case ValueType::int_:
      if (auto* i = std::get_if<int>(&v))
        glUniform1i(u.location, *i);
      else if (auto* f = std::get_if<float>(&v))
        glUniform1i(u.location, static_cast<int>(*f));
      else
        glUniform1i(u.location, 0);
      break;
    case ValueType::vec2:
      value_floats(u, v, f);
      glUniform2fv(u.location, 1, f);
      break;
    case ValueType::vec3:
      value_floats(u, v, f);
      glUniform3fv(u.location, 1, f);
      break;
    case ValueType::vec4:
      value_floats(u, v, f);
      glUniform4fv(u.location, 1, f);
      break;
    default:
      break;
  }
}

// Makes the program current and refreshes the uniforms shared by all materials. It forgets the
// bound material, since material values live in the program object and texture units are shared,
// so bind_material must run again after a switch.
void GlBackend::State::use_program(Program& p) {
  if (bound_program == &p) return;
  bound_program = &p;
  bound_material = nullptr;
  glUseProgram(p.id);
  bool globals_stale = p.globals_seen != plan->globals_version;
  for (const GlUniform& u : p.uniforms) {
    if (u.scope != UniformScope::global) continue;
    // Plain global values stay stored in the program and can be skipped while their version is
    // unchanged. Samplers cannot: the program remembers only the unit, and another program may
    // have bound a different texture there since.
    if (!globals_stale && u.unit < 0) continue;
    auto it = plan->globals->find(u.name);
    upload_value(u, it == plan->globals->end() ? ShaderValue{} : it->second.value, true);
  }
  p.globals_seen = plan->globals_version;
}

// Uploads a material's parameters, skipping the work when the same record at the same version was
// bound last. A parameter that the material does not set is uploaded as unset, which selects the
// declared default; leaving it out would keep the previous material's value in the program.
void GlBackend::State::bind_material(const Program& p, const MaterialRecord& m) {
  if (bound_material == &m && bound_material_version == m.version) return;
  bound_material = &m;
  bound_material_version = m.version;
  for (const GlUniform& u : p.uniforms) {
    if (u.scope != UniformScope::material) continue;
    auto it = m.params.find(u.name);
    upload_value(u, it == m.params.end() ? ShaderValue{} : it->second, true);
  }
}

// Draws one item, alone or as a batch of instances, with program, shadow matrix and fixed state
// already set by set_item_state. mesh_for comes first because an upload there changes the bound
// vertex array.
void GlBackend::State::draw_item(const DrawItem& d, const Program& p, Pass pass) {
  GlMesh* mesh = mesh_for(*d.mesh);
  if (!mesh || mesh->count == 0) return;
  bind_material(p, *d.material);
  if (p.has_instance_uniforms) {
    static const ShaderValue kUnset;
    for (const GlUniform& u : p.uniforms) {
      if (u.scope != UniformScope::instance) continue;
      auto it = d.instance->params.find(u.name);
      const ShaderValue& value = it == d.instance->params.end() ? kUnset : it->second;
      if (u.attribute >= 0) {
        float f[4];
        value_floats(u, value, f);
        // Sets the constant value of the attribute, which every vertex gets while the array at
        // that location is off. This is how a single item uses the same program as a run.
        glVertexAttrib4fv(static_cast<GLuint>(u.attribute), f);
      } else {
        upload_value(u, value, true);
      }
    }
  }
  if (p.model >= 0) glUniformMatrix4fv(p.model, 1, GL_FALSE, Mat4::from_transform(d.instance->transform).m);
  glBindVertexArray(mesh->vao);
  // An earlier run of this mesh left its slot arrays switched on in the vertex array. They would
  // hide the constant values just set and read from run data that has since been replaced.
  if (mesh->run_arrays) {
    for (int k = 0; k < GlInstanceRuns::kSlots; ++k)
      glDisableVertexAttribArray(static_cast<GLuint>(GlInstanceRuns::kFirstSlot + k));
    mesh->run_arrays = false;
  }
  if (d.batch) {
    GlBatch* b = batch_for(*d.batch);
    glBindBuffer(GL_ARRAY_BUFFER, b->vbo);
    // Locations 6 to 10 take 16 bytes each from the batch's record, and the divisor of 1 moves to
    // the next record per instance rather than per vertex.
    for (GLuint k = 0; k < 5; ++k) {
      glEnableVertexAttribArray(6 + k);
      glVertexAttribPointer(6 + k, 4, GL_FLOAT, GL_FALSE, BatchRecord::kFloats * sizeof(float),
                            reinterpret_cast<const void*>(static_cast<std::uintptr_t>(k * 16)));
      glVertexAttribDivisor(6 + k, 1);
    }
  } else {
    // Without a batch the same locations fall back to the constants that render set: the
    // identity's three rows, white and zero. They are switched off explicitly as the vertex array
    // may remember a batch or a run.
    for (GLuint k = 0; k < 5; ++k) glDisableVertexAttribArray(6 + k);
  }
  issue_draw(*mesh, d.lod, d.instances, pass);
}

// One instanced draw of the mesh's triangles (of a level of detail, or all): one draw call,
// however many instances it draws.
void GlBackend::State::issue_draw(const GlMesh& mesh, int lod, int instances, Pass pass) {
  GLsizei count = mesh.count;
  const void* offset = nullptr;
  // A level outside the list, −1 included, draws the full mesh: the count and the zero offset set
  // above then stay as they are.
  if (lod >= 0 && lod < static_cast<int>(mesh.lods.size())) {
    count = mesh.lods[lod].second;
    offset = reinterpret_cast<const void*>(mesh.lods[lod].first);
  }
  if (mesh.indexed)
    glDrawElementsInstanced(GL_TRIANGLES, count, GL_UNSIGNED_INT, offset, instances);
  else
    glDrawArraysInstanced(GL_TRIANGLES, 0, count, instances);
  ++counters.draw_calls;
  // A shadow draw counts in both draw call totals but adds no instances or triangles, so those two
  // describe the colour passes alone.
  if (pass == kShadow) {
    ++counters.shadow_draw_calls;
  } else {
    counters.instances += static_cast<std::uint64_t>(instances);
    counters.triangles += static_cast<std::uint64_t>(count / 3) * static_cast<std::uint64_t>(instances);
  }
}

// Has the side effect of building the colour programs of the blended items, because only a built
// program knows whether it reads the screen. That may leave no program in use, so it is called
// before the scene is drawn.
bool GlBackend::State::wants_screen(const std::vector<DrawItem>& items) {
  for (const DrawItem& d : items) {
    const Program* p = program_for(*d.shader, kColour);
    if (p && p->reads_screen) return true;
  }
  return false;
}

// Copies what the view's target holds so far (the opaque surfaces and the sky), resolved when
// multisampled, into the screen copy, and binds it for the blended items that read it. Reading
// the target itself while drawing into it would be a feedback loop. Only the columns x0 …
// x0 + width are copied, to the copy's left edge: a panorama quarter reads its own picture at
// its own SCREEN_UV, never its neighbour's.
void GlBackend::State::copy_screen(ViewTargets& t, int x0, int width) {
  // Keeps the rectangle inside the target. The width is settled first as the start is then limited
  // by it: with rw = 100, x0 = 90 and width = 25 the copy begins at column 75.
  width = std::clamp(width, 1, std::max(1, t.rw));
  x0 = std::clamp(x0, 0, std::max(0, t.rw - width));
  auto drop_copy = [&t] {
    glDeleteFramebuffers(1, &t.screen_fbo);
    GLuint texs[] = {t.screen_colour, t.screen_depth};
    glDeleteTextures(2, texs);
    t.screen_fbo = t.screen_colour = t.screen_depth = 0;
  };
  // The copy is exactly as wide as the part being drawn, so that SCREEN_UV 0 … 1 spans it.
  // Panorama quarters share one width and therefore one copy, which each quarter overwrites.
  if (t.screen_fbo && t.screen_w != width) drop_copy();
  if (!t.screen_fbo) {
    t.screen_w = width;
    target_texture(t.screen_colour, width, t.rh, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, GL_LINEAR);
    target_texture(t.screen_depth, width, t.rh, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_NEAREST);
    glGenFramebuffers(1, &t.screen_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.screen_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.screen_colour, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, t.screen_depth, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      log::warning("gl: screen copy target incomplete; blended materials read black");
      drop_copy();
    }
  }
  const GLuint target = t.ms_fbo ? t.ms_fbo : t.hdr_fbo;
  if (t.screen_fbo) {
    GLuint from = target;
    if (t.ms_fbo && (x0 != 0 || width != t.rw)) {
      // A multisampled picture resolves only onto the same rectangle (GLES): resolve the part
      // into the view's own resolve target first, which the final resolve overwrites anyway.
      glBindFramebuffer(GL_READ_FRAMEBUFFER, t.ms_fbo);
      glReadBuffer(GL_COLOR_ATTACHMENT0);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.hdr_fbo);
      static const GLenum kColour0[1] = {GL_COLOR_ATTACHMENT0};
      glDrawBuffers(1, kColour0);
      glBlitFramebuffer(x0, 0, x0 + width, t.rh, x0, 0, x0 + width, t.rh,
                        GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
      from = t.hdr_fbo;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.screen_fbo);
    // From here on the source is single-sampled or covers the same rectangle as the copy, so the
    // shift from x0 to column 0 is allowed. Depth and stencil can be copied with the nearest
    // filter only.
    glBlitFramebuffer(x0, 0, x0 + width, t.rh, 0, 0, width, t.rh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBlitFramebuffer(x0, 0, x0 + width, t.rh, 0, 0, width, t.rh, GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT,
                      GL_NEAREST);
    ++counters.screen_copies;
  }
  // The blits changed the framebuffer bindings, and the blended items drawn next must land in the
  // view again. When no copy could be made, the samplers read black and a depth of 1 instead.
  glBindFramebuffer(GL_FRAMEBUFFER, target);
  glActiveTexture(GL_TEXTURE0 + kUnitScreen);
  glBindTexture(GL_TEXTURE_2D, t.screen_fbo ? t.screen_colour : tex_black);
  glActiveTexture(GL_TEXTURE0 + kUnitScreenDepth);
  glBindTexture(GL_TEXTURE_2D, t.screen_fbo ? t.screen_depth : tex_white);
}

// Sets what is common to an item and to a run of items: program, shadow matrix, culling, stencil,
// blending and depth. The program comes first because the shadow matrix goes to the one in use.
void GlBackend::State::set_item_state(const DrawItem& d, Program& p, Pass pass, const Mat4* shadow_matrix) {
  use_program(p);
  if (shadow_matrix && p.shadow_matrix >= 0) {
    glUniformMatrix4fv(p.shadow_matrix, 1, GL_FALSE, shadow_matrix->m);
  }
  const ShaderInfo& info = d.shader->info;
  // Shadow maps take both sides of a surface and have no stencil. Blending and depth are not
  // touched here: shadow_passes sets them once for all its draws, and nothing in between changes
  // them.
  if (pass == kShadow) {
    set_cull(0);
    set_stencil(0);
    set_coverage(false);
  } else {
    // With a single sample there are no partial coverages to choose from, so the mode is used only
    // in a multisampled view.
    set_coverage(target_samples > 1 && info.has_mode("alpha_to_coverage"));
    set_stencil(d.material ? d.material->stencil : 0);
    set_cull(info.has_mode("cull_disabled") ? 0 : info.has_mode("cull_front") ? 2 : 1);
    int blend = 0;
    // An opaque material ignores the blend modes it may name; a transparent one mixes by alpha
    // unless it asks to add or multiply.
    if (info.transparent()) blend = info.has_mode("blend_add") ? 2 : info.has_mode("blend_mul") ? 3 : 1;
    set_blend(blend);
    // Blended surfaces normally leave depth alone so that they do not hide others drawn after
    // them; depth_draw_always overrides that. depth_draw_never wins over both.
    bool write =
        !info.has_mode("depth_draw_never") && (!info.transparent() || info.has_mode("depth_draw_always"));
    set_depth(!info.has_mode("depth_test_disabled"), write);
  }
}

// The per-instance data of every run of two or more items of the pass, into one buffer.
void GlBackend::State::fill_runs(Pass pass) {
  run_data.clear();
  run_offsets.assign(run_list.size(), 0);
  static const ShaderValue kUnset;
  for (std::size_t r = 0; r < run_list.size(); ++r) {
    const GlInstanceRuns::Run& run = run_list[r];
    // Single items do not use the buffer: draw_item sends their transform as a uniform. Their
    // offset stays 0 and is not read.
    if (run.count < 2) continue;
    const Program* p = program_for(*run_items[run.first]->shader, pass);
    if (!p) continue;
    // Recorded as a byte offset because programs differ in their number of slots and the runs have
    // no common stride. With one slot an instance takes 16 floats, 64 bytes; after a run of three
    // the next one starts at 192.
    run_offsets[r] = run_data.size() * sizeof(float);
    for (std::uint32_t i = 0; i < run.count; ++i) {
      const InstanceRecord& inst = *run_items[run.first + i]->instance;
      const Transform3D& t = inst.transform;
      // Three rows of a 3 × 4 matrix, each with its part of the origin as the fourth component.
      // The last row of the full matrix is constant and is not sent. draw_run reads the rows back
      // at locations 6, 7 and 8.
      const float rows[12] = {t.basis.rows[0].x, t.basis.rows[0].y, t.basis.rows[0].z, t.origin.x,
                              t.basis.rows[1].x, t.basis.rows[1].y, t.basis.rows[1].z, t.origin.y,
                              t.basis.rows[2].x, t.basis.rows[2].y, t.basis.rows[2].z, t.origin.z};
      run_data.insert(run_data.end(), std::begin(rows), std::end(rows));
      // The order of the uniforms is the order of their slots, as build_program numbered them, so
      // the floats land where draw_run points each attribute.
      for (const GlUniform& u : p->uniforms) {
        if (u.attribute < 0) continue;
        auto it = inst.params.find(u.name);
        float f[4];
        value_floats(u, it == inst.params.end() ? kUnset : it->second, f);
        run_data.insert(run_data.end(), std::begin(f), std::end(f));
      }
    }
  }
  if (run_data.empty()) return;
  if (!run_vbo) glGenBuffers(1, &run_vbo);
  glBindBuffer(GL_ARRAY_BUFFER, run_vbo);
  // A fresh store each pass: the GPU may still read the last pass's data.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(run_data.size() * sizeof(float)), run_data.data(),
               GL_STREAM_DRAW);
}

// One instanced draw of a run: each instance's transform in place of the model matrix (which is
// the identity, so the product is exactly the item's own matrix) and its instance values.
void GlBackend::State::draw_run(const DrawItem* const* items, std::uint32_t n, const Program& p, Pass pass,
                                std::size_t offset) {
  // The first item stands for the whole run: its mesh, level of detail and material are used for
  // the rest too, so a run may hold only items that agree in these. Only the transform and the
  // carried instance values may differ.
  const DrawItem& d = *items[0];
  GlMesh* mesh = mesh_for(*d.mesh);
  if (!mesh || mesh->count == 0) return;
  bind_material(p, *d.material);
  static const Mat4 kIdentity;
  if (p.model >= 0) glUniformMatrix4fv(p.model, 1, GL_FALSE, kIdentity.m);
  glBindVertexArray(mesh->vao);
  glBindBuffer(GL_ARRAY_BUFFER, run_vbo);
  // Twelve floats of transform and four per slot of this program: 48 bytes without slots, 80 with
  // two. It must equal what fill_runs wrote per instance for the same program.
  const auto stride = static_cast<GLsizei>((12 + 4 * p.slots) * sizeof(float));
  auto at = [offset](std::size_t bytes) { return reinterpret_cast<const void*>(offset + bytes); };
  for (GLuint k = 0; k < 3; ++k) {
    glEnableVertexAttribArray(6 + k);
    glVertexAttribPointer(6 + k, 4, GL_FLOAT, GL_FALSE, stride, at(k * 16));
    glVertexAttribDivisor(6 + k, 1);
  }
  // The instance colour and custom floats keep their constant values, as for an item alone.
  glDisableVertexAttribArray(9);
  glDisableVertexAttribArray(10);
  for (int k = 0; k < GlInstanceRuns::kSlots; ++k) {
    const auto loc = static_cast<GLuint>(GlInstanceRuns::kFirstSlot + k);
    if (k >= p.slots) {
      glDisableVertexAttribArray(loc);
      continue;
    }
    glEnableVertexAttribArray(loc);
    glVertexAttribPointer(loc, 4, GL_FLOAT, GL_FALSE, stride, at(48 + static_cast<std::size_t>(k) * 16));
    glVertexAttribDivisor(loc, 1);
  }
  // Tells the next draw_item of this mesh that slot arrays are still switched on in the vertex
  // array.
  mesh->run_arrays = true;
  issue_draw(*mesh, d.lod, static_cast<int>(n), pass);
}

// Draws a list of items for one pass: culls them when planes are given, groups them into runs,
// uploads the data of the runs in one go and then draws run by run. An item whose shader does not
// build is passed over. shadow_matrix and cull are null in the colour pass.
void GlBackend::State::draw_items(const std::vector<DrawItem>& items, Pass pass, const Mat4* shadow_matrix,
                                  const std::array<Plane, 6>* cull) {
  run_items.clear();
  for (const DrawItem& d : items)
    if (!cull || box_in(*cull, d.bounds)) run_items.push_back(&d);
  // Debug pictures made of lines turn grouping off, as does the setting; each run then holds one
  // item and goes through draw_item.
  runs.form(run_items, run_list, settings.instanced_runs && !picture.lines());
  fill_runs(pass);
  for (std::size_t r = 0; r < run_list.size(); ++r) {
    const GlInstanceRuns::Run& run = run_list[r];
    const DrawItem& d = *run_items[run.first];
    Program* p = program_for(*d.shader, pass);
    if (!p) continue;
    set_item_state(d, *p, pass, shadow_matrix);
    if (run.count == 1)
      draw_item(d, *p, pass);
    else
      draw_run(&run_items[run.first], run.count, *p, pass, run_offsets[r]);
  }
  // The coverage flag is restored here because the sky, the fullscreen passes and the overlay draw
  // without setting it.
  set_coverage(false);
}

// Fills the frame block from the plan, except for the shadow maps: their matrices stay zero until
// shadow_passes writes them. The camera fields are written again for each quarter of a panorama.
void GlBackend::State::fill_frame(const ViewPlan& v, FrameBlock& fb, int shadow_layers[kMaxLights]) {
  std::memset(&fb, 0, sizeof(fb));
  const Camera& cam = v.camera;
  // Taken from the shown size, not the render size, so that rounding in a scaled render size does
  // not stretch the picture.
  float aspect = v.height > 0 ? static_cast<float>(v.width) / v.height : 1.0f;
  copy_mat(fb.view, cam.view_matrix());
  copy_mat(fb.projection, cam.projection_matrix(aspect));
  copy_mat(fb.camera_transform, Mat4::from_transform(cam.transform));
  Vec3 eye = cam.position();
  fb.camera[0] = eye.x, fb.camera[1] = eye.y, fb.camera[2] = eye.z;
  fb.camera[3] = static_cast<float>(plan->time);
  fb.viewport[0] = static_cast<float>(v.render_width);
  fb.viewport[1] = static_cast<float>(v.render_height);
  fb.viewport[2] = 1.0f / std::max(1, v.render_width);
  fb.viewport[3] = 1.0f / std::max(1, v.render_height);
  const Environment& env = *v.environment;
  bool sky = v.sky_material != nullptr;
  Vec3 amb = to_linear(env.ambient_colour) * env.ambient_energy;
  float sky_share = 0;
  if (env.ambient_source == AmbientSource::disabled) {
    amb = {};
  } else if (env.ambient_source == AmbientSource::sky && sky) {
    // Splits the ambient light between the fixed colour and the sky. With a contribution of 0.75
    // and an energy of 1, the sky counts 0.75 and the colour keeps a quarter. Without a sky
    // material the colour keeps its full strength.
    sky_share = std::clamp(env.ambient_sky_contribution, 0.0f, 1.0f) * env.ambient_energy;
    amb = amb * (1 - std::clamp(env.ambient_sky_contribution, 0.0f, 1.0f));
  }
  fb.ambient[0] = amb.x, fb.ambient[1] = amb.y, fb.ambient[2] = amb.z, fb.ambient[3] = sky_share;
  // Two separate switches, for ambient light and for reflections from the sky. render_view reads
  // them back to decide whether the sky light has to be rendered at all.
  fb.env[0] = sky && sky_share > 0 ? 1.0f : 0.0f;
  fb.env[1] = sky && env.reflection_source == ReflectionSource::sky ? 1.0f : 0.0f;
  // The number of the sky light's 2 × 2 level: a size of 128 has levels 0 to 7, and 6 is the one
  // before the single texel.
  fb.env[2] = static_cast<float>(std::max(0, radiance_levels - 2));
  fb.env[3] = env.fog ? 1.0f : 0.0f;
  Vec3 fog = to_linear(env.fog_colour) * env.fog_light_energy;
  fb.fog[0] = fog.x, fb.fog[1] = fog.y, fb.fog[2] = fog.z, fb.fog[3] = env.fog_density;
  fb.fog_sky[0] = std::clamp(env.fog_sky_affect, 0.0f, 1.0f);
  fb.fog_sky[1] = env.background_energy;

  int n = 0;
  for (const LightRecord* lr : v.lights) {
    // Lights beyond the limit are dropped from the end of the list, none in between, so a light's
    // index here equals its index in v.lights. shadow_passes relies on that when it fills in the
    // layers.
    if (n >= kMaxLights) break;
    const Light& l = lr->light;
    Vec3 c = to_linear(l.colour) * l.energy;
    Vec3 axis = l.transform.basis.column(2).normalized();  // the light shines along −z
    if (l.type == LightType::directional) {
      // A directional light has no place, so its direction is stored where the others keep their
      // position. The fourth component tells the kinds apart: 0 directional, 1 omni, 2 spot.
      fb.light_position[n][0] = axis.x, fb.light_position[n][1] = axis.y, fb.light_position[n][2] = axis.z;
      fb.light_position[n][3] = 0;
      fb.light_direction[n][0] = l.in_sky ? 0.0f : -3.0f;
    } else {
      Vec3 p = l.transform.origin;
      fb.light_position[n][0] = p.x, fb.light_position[n][1] = p.y, fb.light_position[n][2] = p.z;
      fb.light_position[n][3] = l.type == LightType::omni ? 1.0f : 2.0f;
      fb.light_direction[n][0] = -axis.x, fb.light_direction[n][1] = -axis.y,
      fb.light_direction[n][2] = -axis.z;
    }
    fb.light_direction[n][3] = l.shadow_normal_bias;
    fb.light_colour[n][0] = c.x, fb.light_colour[n][1] = c.y, fb.light_colour[n][2] = c.z;
    fb.light_colour[n][3] = std::max(l.range, 0.001f);
    fb.light_params[n][0] = l.attenuation;
    // The spot angle runs from the axis to the edge of the cone, in degrees: 60 is stored as a
    // cosine of 0.5. The limit of 89.9 keeps the cosine above zero.
    fb.light_params[n][1] = std::cos(std::clamp(l.spot_angle, 0.0f, 89.9f) * 3.14159265f / 180.0f);
    fb.light_params[n][2] = std::max(l.spot_attenuation, 0.001f);
    fb.light_params[n][3] = static_cast<float>(shadow_layers[n]);
    // A specular strength that is negative or not finite becomes 0, so one bad light cannot spread
    // NaN over the picture.
    fb.light_extra[n][0] = std::isfinite(l.specular) ? std::max(l.specular, 0.0f) : 0.0f;
    ++n;
  }
  fb.counts[0] = n;
  fb.quality[0] = static_cast<float>(soft_radius(plan->shadows.soft));
}

// Renders the depth maps of the view's shadow lights and writes their matrices, biases and layers
// into the frame block. The caller has to upload the block again afterwards, and to bind its own
// framebuffer and viewport, as both are changed here.
void GlBackend::State::shadow_passes(const ViewPlan& v, FrameBlock& fb) {
  int layers[kMaxLights];
  std::fill(std::begin(layers), std::end(layers), -1);
  int next_local = 0;
  glBindFramebuffer(GL_FRAMEBUFFER, shadow_fbo);
  // The framebuffer has a depth layer and no colour, so colour output is switched off.
  glDrawBuffers(0, nullptr);
  glEnable(GL_POLYGON_OFFSET_FILL);
  // Pushes the stored depth slightly away from the light, more on slanted surfaces, so that a lit
  // surface does not shadow itself through rounding.
  glPolygonOffset(1.5f, 2.0f);
  set_blend(0);
  // Comes before the clears below, because glClear leaves depth untouched while depth writes are
  // masked.
  set_depth(true, true);
  for (const ShadowPlan& sp : v.shadows) {
    int index = -1;
    // Finds the light's place in the block. A light past the eighth, or one that is not in the
    // view's list, finds none and gets no map.
    for (int i = 0; i < static_cast<int>(v.lights.size()) && i < kMaxLights; ++i) {
      if (v.lights[i] == sp.light) index = i;
    }
    if (index < 0) continue;
    const Light& l = sp.light->light;
    if (l.type == LightType::directional) {
      if (index != 0) continue;  // the shader reads split maps for the first light only
      const Camera& cam = v.camera;
      // Rounds down to a supported number of splits: 3 gives 2, and anything above 4 gives 4.
      int splits = l.shadow_splits >= 4 ? 4 : l.shadow_splits >= 2 ? 2 : 1;
      float fr[4] = {1, 1, 1, 1};
      if (splits == 2) fr[0] = l.split_offsets[0];
      if (splits == 4) fr[0] = l.split_offsets[0], fr[1] = l.split_offsets[1], fr[2] = l.split_offsets[2];
      // At least twice the near distance, so that the shadowed range does not collapse when the
      // maximum distance is tiny.
      float maxd = std::max(l.shadow_max_distance, cam.near * 2);
      Vec3 dir = -l.transform.basis.column(2).normalized();
      // looking_at needs an up vector that is not parallel to the view direction; a light shining
      // almost straight down or up takes x instead of y.
      Vec3 up = std::abs(dir.y) > 0.99f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
      Float2 vs{static_cast<float>(v.width), static_cast<float>(v.height)};
      const int size = settings.sun_shadow_size;
      float begin = cam.near;
      for (int s = 0; s < splits; ++s) {
        // Offsets are fractions of the maximum distance. With 100 and offsets 0.1, 0.2 and 0.5 the
        // splits end at 10, 20, 50 and 100. The last one reaches the full distance whatever the
        // offsets say.
        float end = maxd * (s == splits - 1 ? 1.0f : fr[s]);
        Vec3 corners[8];
        Float2 px[4] = {{0, 0}, {vs.x, 0}, {0, vs.y}, {vs.x, vs.y}};
        Vec3 centre{};
        for (int c = 0; c < 4; ++c) {
          corners[c] = cam.unproject_at(px[c], vs, begin);
          corners[c + 4] = cam.unproject_at(px[c], vs, end);
        }
        // The average of the eight corners, an eighth each, is the middle of a sphere around this
        // slice. A sphere keeps its size when the camera turns, so the map's scale stays steady
        // where a tight box would change it.
        for (auto& c : corners) centre += c * 0.125f;
        float radius = 0;
        for (auto& c : corners) radius = std::max(radius, c.distance_to(centre));
        // Rounded up to sixteenths so that tiny float differences between frames do not change the
        // texel size: 10.03 becomes 10.0625. Rounding up keeps the corners inside.
        radius = std::ceil(radius * 16.0f) / 16.0f;
        // Snap the centre to whole texels in the light's frame so that edges do not crawl.
        Transform3D basis = Transform3D::looking_at({0, 0, 0}, dir, up);
        Transform3D inv = basis.affine_inverse();
        Vec3 lc = inv.xform(centre);
        // World size of one map texel: a radius of 16 in a map of 2048 gives 1/64. The snapping
        // below moves the centre in steps of this size.
        float texel = 2 * radius / size;
        lc.x = std::floor(lc.x / texel) * texel;
        lc.y = std::floor(lc.y / texel) * texel;
        centre = basis.xform(lc);
        // Moves the eye back beyond the sphere, so that casters between the light and the slice
        // are caught too. With a radius of 10 and a distance of 100 the eye stands 110 before the
        // centre and the far plane lies at 120, just behind the sphere.
        float back = radius + maxd;
        Transform3D eye = Transform3D::looking_at(centre - dir * back, centre, up);
        Mat4 proj = Mat4::ortho_box(-radius, radius, -radius, radius, 0.0f, back + radius);
        Mat4 m = proj * Mat4::from_transform(eye.affine_inverse());
        copy_mat(fb.sun_matrix[s], m);
        fb.sun_splits[s] = end;
        fb.sun_texel[s] = texel;
        // The light's bias counts texels; times the texel size it is a length, and divided by the
        // depth range it becomes a share of the stored depth. A bias of 2 with texels of 0.01 and
        // a range of 200 gives 0.0001.
        fb.sun_bias[s] = l.shadow_bias * texel / (back + radius);
        glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, sun_shadow, 0, s);
        glViewport(0, 0, size, size);
        glClear(GL_DEPTH_BUFFER_BIT);
        // Casters are culled against this split's own volume, so an object far from the slice is
        // not drawn into its map.
        auto planes = planes_of(m);
        bound_program = nullptr;
        draw_items(sp.casters, kShadow, &m, &planes);
        begin = end;
      }
      fb.sun_shadow[0] = l.shadow_normal_bias;
      fb.sun_shadow[1] = std::max(l.shadow_blur, 0.0f);
      fb.sun_shadow[2] = static_cast<float>(splits);
      fb.sun_shadow[3] = l.blend_splits ? 1.0f : 0.0f;
      fb.counts[1] = 1;
      layers[0] = 0;
    } else {
      int faces = l.type == LightType::omni ? 6 : 1;
      // A light that does not fit is left without a shadow and keeps layer −1, while a smaller one
      // after it may still fit. After an omni and a spot, 7 layers are taken: a second omni would
      // need 13 and is skipped, another spot gets layer 7.
      if (next_local + faces > kLocalLayers) continue;
      int base = next_local;
      next_local += faces;
      layers[index] = base;
      const int size = settings.local_shadow_size;
      float range = std::max(l.range, 0.01f);
      Vec3 pos = l.transform.origin;
      for (int f = 0; f < faces; ++f) {
        Mat4 view, proj;
        if (l.type == LightType::spot) {
          // The spot angle is a half angle, so the view is twice as wide, with two degrees to
          // spare for filtering at the cone's edge: 30 gives 62. The clamp keeps the projection
          // valid for very wide cones.
          view = Mat4::from_transform(l.transform.affine_inverse());
          proj = Mat4::perspective(std::clamp(l.spot_angle * 2 + 2, 1.0f, 179.0f), 1, range * 0.002f, range);
        } else {
          static const Vec3 kDirs[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
          // The faces that look along y need another up vector, as y would be parallel to the view
          // direction.
          Vec3 up = f == 2 || f == 3 ? Vec3{0, 0, 1} : Vec3{0, 1, 0};
          view = Mat4::from_transform(Transform3D::looking_at(pos, pos + kDirs[f], up).affine_inverse());
          proj = Mat4::perspective(90, 1, range * 0.002f, range);
        }
        Mat4 m = proj * view;
        copy_mat(fb.local_matrix[base + f], m);
        glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, local_shadow, 0, base + f);
        glViewport(0, 0, size, size);
        glClear(GL_DEPTH_BUFFER_BIT);
        auto planes = planes_of(m);
        bound_program = nullptr;
        draw_items(sp.casters, kShadow, &m, &planes);
      }
    }
  }
  glDisable(GL_POLYGON_OFFSET_FILL);
  // Replaces the −1 that fill_frame was given by the first layer of each light that got a map. It
  // runs after the loop, so a light without a map keeps its −1.
  for (int i = 0; i < kMaxLights; ++i) fb.light_params[i][3] = static_cast<float>(layers[i]);
}

// Renders the sky into the cube map that lights the scene: six faces at level 0, then the smaller
// levels from them. Framebuffer, viewport and program are left changed, and the caller binds its
// own. When the sky shader does not build, the cube keeps its old contents.
void GlBackend::State::radiance_pass(const ViewPlan& v) {
  Program* p = program_for(*v.sky_shader, kSky);
  if (!p) return;
  // Face directions of a GL cube map: columns map (x, y, 1) of the face's clip space to a direction.
  static const float kFaces[6][9] = {{0, 0, -1, 0, -1, 0, 1, 0, 0}, {0, 0, 1, 0, -1, 0, -1, 0, 0},
                                     {1, 0, 0, 0, 0, 1, 0, 1, 0},   {1, 0, 0, 0, 0, -1, 0, -1, 0},
                                     {1, 0, 0, 0, -1, 0, 0, 0, 1},  {-1, 0, 0, 0, -1, 0, 0, 0, -1}};
  bound_program = nullptr;
  use_program(*p);
  bind_material(*p, *v.sky_material);
  if (p->cube_pass >= 0) glUniform1i(p->cube_pass, 1);
  set_depth(false, false);
  set_blend(0);
  set_cull(0);
  glBindVertexArray(empty_vao);
  for (int f = 0; f < 6; ++f) {
    // Builds the matrix that takes a clip position to a direction. The last row makes w equal to
    // z, which is 1 here, so a later division changes nothing. For face 0 the centre (0, 0) gives
    // (1, 0, 0) and x = 1 gives (1, 0, −1).
    Mat4 m;
    for (int c = 0; c < 3; ++c) {
      for (int r = 0; r < 3; ++r) m.at(r, c) = kFaces[f][c * 3 + r];
    }
    m.at(3, 3) = 0;
    m.at(3, 2) = 1;
    if (p->sky_ray >= 0) glUniformMatrix4fv(p->sky_ray, 1, GL_FALSE, m.m);
    glBindFramebuffer(GL_FRAMEBUFFER, radiance_fbos[f]);
    glViewport(0, 0, settings.radiance_size, settings.radiance_size);
    glDrawArrays(GL_TRIANGLES, 0, 3);
  }
  glActiveTexture(GL_TEXTURE0 + kUnitRadiance);
  glBindTexture(GL_TEXTURE_CUBE_MAP, radiance);
  // Only level 0 was drawn; without this the blurred levels would still show an earlier sky.
  glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
}

void GlBackend::State::post_pass(const ViewPlan& v, ViewTargets& t) {
  const Environment& env = *v.environment;
  // A linear view keeps its light as it is: whoever shows it adds glow, tone and grading once.
  const bool linear = t.out_hdr;
  set_depth(false, false);
  set_blend(0);
  set_cull(0);
  glBindVertexArray(empty_vao);
  const bool main = v.viewport->main;
  if (main) stamp("occlusion");
  const bool ao = occlusion_passes(v, t);
  int levels = 0;
  if (main) stamp("glow");
  const bool glow = env.glow && !linear && v.viewport->quality.glow;
  // Each level is drawn from the one before it at half the size. The first reads the scene with
  // the bright pass switched on, the later ones only shrink what is there.
  if (glow) {
    glUseProgram(p2d.glow);
    bound_program = nullptr;
    glUniform4f(p2d.glow_params, env.glow_hdr_threshold, env.glow_hdr_scale, env.glow_hdr_luminance_cap,
                env.glow_bloom);
    int last = 0;
    // Finds the highest level with any weight, since the chain has to be drawn up to it even
    // through levels that weigh nothing. Weights at 0 and 4 alone mean five levels; with no weight
    // at all one is drawn.
    for (int k = 0; k < kGlowLevels; ++k) {
      if (env.glow_levels[k] > 0) last = k;
    }
    levels = std::min(t.glow_levels, last + 1);
    int w = std::max(1, t.rw / 2), h = std::max(1, t.rh / 2);
    for (int k = 0; k < levels; ++k) {
      glBindFramebuffer(GL_FRAMEBUFFER, t.glow_fbos[k]);
      glViewport(0, 0, w, h);
      glActiveTexture(GL_TEXTURE0);
      if (k == 0) {
        glBindTexture(GL_TEXTURE_2D, t.hdr_colour);
        glUniform1f(p2d.glow_lod, 0);
        glUniform1i(p2d.glow_bright, 1);
      } else {
        // Read the level before while writing this one: limit sampling to it.
        glBindTexture(GL_TEXTURE_2D, t.glow_tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, k - 1);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, k - 1);
        glUniform1f(p2d.glow_lod, 0);  // counted from the base level
        glUniform1i(p2d.glow_bright, 0);
      }
      glDrawArrays(GL_TRIANGLES, 0, 3);
      w = std::max(1, w / 2);
      h = std::max(1, h / 2);
    }
    glBindTexture(GL_TEXTURE_2D, t.glow_tex);
    // The loop narrowed the texture to a single readable level. The post program needs the whole
    // chain, and the glow loop of the next frame counts on the full range as well.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, t.glow_levels - 1);
  }
  if (main) stamp("post");
  auto bind_out = [&] {
    if (v.viewport->main)
      ctx->bind_default_framebuffer();
    else
      glBindFramebuffer(GL_FRAMEBUFFER, t.out_fbo);
  };
  // A view drawn below its size is finished at the render size into the upscale's own target
  // and then scaled. A see-through view keeps its alpha, which the upscale does not carry, and a
  // linear one is finished by whoever shows it: the post pass scales those itself.
  const bool transparent = v.viewport->transparent && !v.viewport->main;
  // The upscale is asked last, when the other conditions already hold. If it declines, the post
  // pass draws straight into the output at its full size and does the scaling itself.
  const bool scaled = !linear && !transparent && (t.rw < t.w || t.rh < t.h) &&
                      upscale.begin(t.up, t.rw, t.rh, t.w, t.h, v.viewport->quality.upscale);
  if (!scaled) {
    bind_out();
    glViewport(0, 0, t.w, t.h);
  }
  // With this on, GL encodes linear light when it writes into an sRGB target; float targets are
  // not affected. It stays on after the view, so render switches it off before each one.
  glEnable(GL_FRAMEBUFFER_SRGB);
  glUseProgram(p2d.post);
  bound_program = nullptr;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, t.hdr_colour);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, t.glow_tex);
  GLuint lut = tex_white3d;
  bool lut_on = false;
  if (env.colour_correction != TextureId::none) {
    lut = texture_for(env.colour_correction, ValueType::sampler3d, "white");
    lut_on = lut != tex_white3d;
    if (lut_on) {
      glBindTexture(GL_TEXTURE_3D, lut);
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    }
  }
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_3D, lut);
  glUniform4f(p2d.post_tone, static_cast<float>(env.tonemap), env.exposure, env.white,
              v.viewport->transparent && !v.viewport->main ? 1.0f : 0.0f);
  // Tells the shader to hand on linear light. The glow, adjustment and table switches below are
  // turned off for the same view, so these effects are not applied twice.
  glUniform1i(p2d.post_linear, linear ? 1 : 0);
  glUniform1i(p2d.post_gamma2, scaled && t.up.mode == Upscale::edges ? 1 : 0);
  // True when one rendered texel falls on one written pixel, either because the sizes agree or
  // because the upscale's own target has the render size.
  glUniform1i(p2d.post_exact, scaled || (t.rw == t.w && t.rh == t.h) ? 1 : 0);
  glUniform4f(p2d.post_glow_on, glow ? 1.0f : 0.0f, env.glow_intensity, static_cast<float>(env.glow_blend),
              static_cast<float>(levels));
  glUniform4f(p2d.post_glow_w0, env.glow_levels[0], env.glow_levels[1], env.glow_levels[2],
              env.glow_levels[3]);
  glUniform4f(p2d.post_glow_w1, env.glow_levels[4], env.glow_levels[5], env.glow_levels[6], 0);
  glUniform4f(p2d.post_adjust, env.adjustments && !linear ? 1.0f : 0.0f, env.brightness, env.contrast,
              env.saturation);
  glUniform1i(p2d.post_lut_on, lut_on && !linear ? 1 : 0);
  glUniform1i(p2d.post_fxaa, v.viewport->quality.fxaa ? 1 : 0);
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(GL_TEXTURE_2D, t.depth_tex);
  glActiveTexture(GL_TEXTURE4);
  glBindTexture(GL_TEXTURE_2D, t.hdr_ambient);
  glActiveTexture(GL_TEXTURE5);
  glBindTexture(GL_TEXTURE_2D, ao ? t.ao_tex[t.ao_last] : tex_white);
  const bool ao_alone = v.viewport->main && picture.code == GlPicture::SSAO;
  glUniform4f(p2d.post_ao, ao ? 1.0f : 0.0f, static_cast<float>(ao_step(v.viewport->quality)),
              ao_alone ? 1.0f : 0.0f, 0);
  glUniform4f(p2d.post_lens, 1, 1, v.camera.near, v.camera.far);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  ++counters.draw_calls;
  if (scaled) {
    if (main) stamp("upscale");
    upscale.finish(t.up, bind_out, v.viewport->quality.sharpness, empty_vao);
    bound_program = nullptr;
    counters.draw_calls += t.up.mode == Upscale::edges ? 2 : 0;
  }
}

bool GlBackend::State::draws_occlusion(const ViewPlan& v, const ViewTargets& t) const {
  const Environment& env = *v.environment;
  // Perspective views of one camera only: the panorama's quarters and orthographic views have no
  // single projection to read the depth back with.
  return env.ssao && !v.viewport->panorama && v.camera.projection == Projection::perspective &&
         std::isfinite(env.ssao_intensity) && env.ssao_intensity > 0 && !t.ao_failed;
}

// Computes the occlusion from the resolved depth and blurs it; true means that t.ao_tex[t.ao_last]
// holds the result. It has to run after the multisample resolve, because it reads the depth
// texture and not the multisampled depth.
bool GlBackend::State::occlusion_passes(const ViewPlan& v, ViewTargets& t) {
  const Environment& env = *v.environment;
  if (!draws_occlusion(v, t)) return false;
  const ViewQuality& q = v.viewport->quality;
  const int step = ao_step(q);
  // Rounded up so that an odd size keeps its last column and row: 1921 wide at half size gives
  // 961.
  const int w = (t.rw + step - 1) / step, h = (t.rh + step - 1) / step;
  if (t.ao_w != w || t.ao_h != h || !t.ao_fbo[0]) {
    glDeleteFramebuffers(2, t.ao_fbo);
    glDeleteTextures(2, t.ao_tex);
    t.ao_w = w;
    t.ao_h = h;
    glGenFramebuffers(2, t.ao_fbo);
    bool complete = true;
    for (int i = 0; i < 2; ++i) {
      target_texture(t.ao_tex[i], w, h, GL_RG16F, GL_RG, GL_HALF_FLOAT, GL_NEAREST);
      glBindFramebuffer(GL_FRAMEBUFFER, t.ao_fbo[i]);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.ao_tex[i], 0);
      complete = complete && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    if (!complete) {
      log::warning("gl: occlusion target incomplete; drawing without ambient occlusion");
      glDeleteFramebuffers(2, t.ao_fbo);
      glDeleteTextures(2, t.ao_tex);
      t.ao_fbo[0] = t.ao_fbo[1] = t.ao_tex[0] = t.ao_tex[1] = 0;
      t.ao_failed = true;
      return false;
    }
  }
  auto finite_or = [](float x, float d) { return std::isfinite(x) ? x : d; };
  // Depth taps per texel for the five quality steps. The index is clamped, so a quality value out
  // of range takes the nearest end of the table.
  const int taps[] = {8, 12, 16, 24, 32};
  const float aspect = v.height > 0 ? static_cast<float>(v.width) / v.height : 1.0f;
  const Mat4 proj = v.camera.projection_matrix(aspect);
  // Settings that are not finite fall back to a usable number before they are clamped, since a NaN
  // would pass through the clamp. The end of the fade is later kept above its start, so the fade
  // has some length.
  const float fade_from = finite_or(q.ssao_fade_from, 60);
  glViewport(0, 0, w, h);
  glActiveTexture(GL_TEXTURE0);
  glBindFramebuffer(GL_FRAMEBUFFER, t.ao_fbo[0]);
  glUseProgram(p2d.ao);
  bound_program = nullptr;
  glBindTexture(GL_TEXTURE_2D, t.depth_tex);
  glUniform4f(p2d.ao_params, static_cast<float>(step), std::clamp(env.ssao_intensity, 0.0f, 16.0f),
              std::clamp(finite_or(env.ssao_radius, 1), 0.01f, 16.0f),
              std::clamp(finite_or(env.ssao_power, 1), 0.1f, 8.0f));
  glUniform4f(p2d.ao_more, static_cast<float>(taps[std::clamp(static_cast<int>(q.ssao), 0, 4)]), fade_from,
              std::max(finite_or(q.ssao_fade_to, 400), fade_from + 0.01f),
              std::clamp(finite_or(q.ssao_adaptive_target, 0.5f), 0.0f, 1.0f));
  // The two scale terms of the projection and the clip distances, from the same projection that
  // drew the scene. A change in how fill_frame picks the aspect has to be made here too.
  glUniform4f(p2d.ao_lens, proj.at(0, 0), proj.at(1, 1), v.camera.near, v.camera.far);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  ++counters.draw_calls;
  // Each blur pass reads the target the last one wrote. The first spaces its taps one texel
  // apart, every later one two: the first two together weigh every step of the 4 × 4 tap pattern
  // alike, and further passes smooth more without spreading the crease far.
  glUseProgram(p2d.ao_blur);
  const int passes = std::clamp(q.ssao_blur_passes, 0, kMostBlurPasses);
  t.ao_last = 0;
  for (int k = 0; k < passes; ++k) {
    // Reads one target and writes the other, as a texture must not be read while it is drawn into.
    // With three passes the writes go to 1, 0 and 1, so ao_last ends at 1; with none it stays 0,
    // the unblurred result.
    glBindFramebuffer(GL_FRAMEBUFFER, t.ao_fbo[1 - t.ao_last]);
    glBindTexture(GL_TEXTURE_2D, t.ao_tex[t.ao_last]);
    glUniform1i(p2d.ao_blur_step, k == 0 ? 1 : 2);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    ++counters.draw_calls;
    t.ao_last = 1 - t.ao_last;
  }
  return true;
}

// Draws one view from its plan to its finished output. Shadows and sky light come first because
// they draw into framebuffers of their own and the scene reads them. A plan without environment or
// viewport is skipped. Only the main view reports its size to the overlay.
void GlBackend::State::render_view(const ViewPlan& v) {
  if (!v.environment || !v.viewport) return;
  ViewTargets& t = targets_for(v);
  const Environment& env = *v.environment;
  view_quality = &v.viewport->quality;
  FrameBlock fb;
  int layers[kMaxLights];
  std::fill(std::begin(layers), std::end(layers), -1);
  fill_frame(v, fb, layers);
  target_samples = t.samples;
  fb.quality[2] = static_cast<float>(t.samples);
  fb.quality[3] = picture.shader_code(v.viewport->main);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, frame_ubo);
  glBindBuffer(GL_UNIFORM_BUFFER, frame_ubo);
  // Uploaded before the shadow maps are drawn, as their shaders include the same block. The
  // matrices of the maps are not known yet, hence the second upload after them.
  glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(fb), &fb);
  if (!v.shadows.empty()) {
    stamp("shadows");
    shadow_passes(v, fb);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(fb), &fb);
  }
  glActiveTexture(GL_TEXTURE0 + kUnitSunShadow);
  glBindTexture(GL_TEXTURE_2D_ARRAY, sun_shadow);
  glActiveTexture(GL_TEXTURE0 + kUnitLocalShadow);
  glBindTexture(GL_TEXTURE_2D_ARRAY, local_shadow);
  // The sky light is rendered only if ambient light or reflections will read it; a sky that serves
  // as background alone does not need the cube.
  if (v.sky_material && (fb.env[0] > 0.5f || fb.env[1] > 0.5f)) {
    // Another sky, or a change of its parameters, is drawn at once; an unchanged one as often as
    // the view's quality asks.
    const int every = std::max(1, v.viewport->quality.sky_light_every);
    // One cube serves all the views, so two views with different skies redraw it in turn. With an
    // interval of 4, a cube drawn in frame 8 is drawn again in frame 12. The zero stands for never
    // drawn, as frames count from 1.
    if (v.sky_material != radiance_sky || v.sky_material->version != radiance_version ||
        frame_no - radiance_at >= static_cast<std::uint64_t>(every) || radiance_at == 0) {
      stamp("sky light");
      radiance_pass(v);
      radiance_sky = v.sky_material;
      radiance_version = v.sky_material->version;
      radiance_at = frame_no;
    }
  }
  glActiveTexture(GL_TEXTURE0 + kUnitRadiance);
  glBindTexture(GL_TEXTURE_CUBE_MAP, radiance);

  stamp(v.viewport->main ? "opaque" : "views");
  glBindFramebuffer(GL_FRAMEBUFFER, t.ms_fbo ? t.ms_fbo : t.hdr_fbo);
  glViewport(0, 0, t.rw, t.rh);
  Vec3 clear = to_linear(env.background_colour) * env.background_energy;
  // A see-through view starts with an alpha of 0, so pixels that nothing covers stay open. The
  // overdraw picture starts from black because its draws add up.
  if (v.viewport->transparent && !v.viewport->main)
    glClearColor(0, 0, 0, 0);
  else if (v.viewport->main && picture.code == GlPicture::OVERDRAW)
    glClearColor(0, 0, 0, 1);
  else
    glClearColor(clear.x, clear.y, clear.z, 1);
  // glClear obeys the depth and stencil write masks, so both have to be open before it runs.
  set_depth(true, true);
  set_stencil(0);
  glStencilMask(0xFF);
  static const GLenum kBoth[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  static const GLenum kFirst[1] = {GL_COLOR_ATTACHMENT0};
  // The ambient light of each pixel is kept only for ambient occlusion to take from: a view
  // without it writes one target, not two.
  const bool ambient = draws_occlusion(v, t);
  glDrawBuffers(ambient ? 2 : 1, kBoth);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  const GLfloat none[4] = {0, 0, 0, 0};
  // glClear filled both colour targets with the background. The ambient target has to start at
  // zero instead, since a pixel without an opaque surface received no ambient light that occlusion
  // could take away.
  if (ambient) glClearBufferfv(GL_COLOR, 1, none);
  // Until a blended material asks for the screen copy, its samplers read black.
  glActiveTexture(GL_TEXTURE0 + kUnitScreen);
  glBindTexture(GL_TEXTURE_2D, tex_black);
  glActiveTexture(GL_TEXTURE0 + kUnitScreenDepth);
  glBindTexture(GL_TEXTURE_2D, tex_white);
  // Whether a blended item reads the screen copy: the same for every quarter of a panorama.
  const bool screen_read = wants_screen(v.transparent);
  // Draws the whole scene for one camera into the current viewport. x0 and width name the columns
  // it covers, which the screen copy needs. The frame block must already describe this camera.
  auto draw_scene = [&](const Camera& cam, float aspect, int x0, int width) {
    bound_program = nullptr;
    // Opaque surfaces also note the ambient light they took; the sky and see-through ones not.
    glDrawBuffers(ambient ? 2 : 1, kBoth);
    draw_items(v.opaque, kColour, nullptr, nullptr);
    glDrawBuffers(1, kFirst);
    // The sky comes after the opaque surfaces, so the depth test spares its shader where something
    // covers it, and before the blended ones, which have to mix with it.
    if (v.sky_material && !picture.adds()) {
      if (v.viewport->main) stamp("sky");
      if (Program* p = program_for(*v.sky_shader, kSky)) {
        // The camera's position is dropped, so the inverse turns a clip position into a pure
        // direction: the sky is infinitely far away and must not shift when the camera moves.
        Transform3D rot = cam.transform;
        rot.origin = {};
        Mat4 vp = cam.projection_matrix(aspect) * Mat4::from_transform(rot.affine_inverse());
        Mat4 ray = vp.inverse();
        bound_program = nullptr;
        use_program(*p);
        bind_material(*p, *v.sky_material);
        if (p->cube_pass >= 0) glUniform1i(p->cube_pass, 0);
        if (p->sky_ray >= 0) glUniformMatrix4fv(p->sky_ray, 1, GL_FALSE, ray.m);
        // A fragment at a depth of exactly 1 passes against the cleared depth with this test,
        // while GL_LESS would refuse it. It is set back right after the draw because the other
        // draws count on GL_LESS.
        glDepthFunc(GL_LEQUAL);
        set_depth(true, false);
        set_blend(0);
        set_cull(0);
        glBindVertexArray(empty_vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glDepthFunc(GL_LESS);
        ++counters.draw_calls;
      }
    }
    if (screen_read) {
      if (v.viewport->main) stamp("screen copy");
      copy_screen(t, x0, width);
    }
    if (v.viewport->main) stamp("transparent");
    draw_items(v.transparent, kColour, nullptr, nullptr);
  };
  picture.begin(v.viewport->main);
  if (!v.viewport->panorama) {
    draw_scene(v.camera, v.height > 0 ? static_cast<float>(v.width) / v.height : 1.0f, 0, t.rw);
  } else {
    // Four quarters, each a square 90° view turned a quarter further about +y.
    const int side = std::max(1, t.rw / 4);
    // A target 4096 wide is split into quarters of 1024 that start at columns 0, 1024, 2048 and
    // 3072.
    for (int i = 0; i < 4; ++i) {
      Camera cam = v.camera;
      cam.projection = Projection::perspective;
      cam.fov = 90;
      const float a = 1.5707963f * static_cast<float>(i), c = std::cos(a), sn = std::sin(a);
      // The view's own rotation is replaced and only its position kept. The camera looks along its
      // negative third axis, so the quarters face −z, −x, +z and +x in turn.
      cam.transform.basis.rows[0] = {c, 0, sn};
      cam.transform.basis.rows[1] = {0, 1, 0};
      cam.transform.basis.rows[2] = {-sn, 0, c};
      copy_mat(fb.view, cam.view_matrix());
      copy_mat(fb.projection, cam.projection_matrix(1.0f));
      copy_mat(fb.camera_transform, Mat4::from_transform(cam.transform));
      fb.viewport[0] = static_cast<float>(side);
      fb.viewport[2] = 1.0f / static_cast<float>(side);
      fb.quality[1] = static_cast<float>(i * side);  // SCREEN_UV runs 0 … 1 across the quarter
      // The block is updated between draws. GL applies the update in command order, so the quarter
      // before still draws with its own camera.
      glBindBuffer(GL_UNIFORM_BUFFER, frame_ubo);
      glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(fb), &fb);
      glViewport(i * side, 0, side, t.rh);
      draw_scene(cam, 1.0f, i * side, side);
    }
    glViewport(0, 0, t.rw, t.rh);
  }
  picture.end();
  // The scene's last material may have left stencil and blending on, which would spoil the
  // fullscreen draws that follow.
  set_stencil(0);
  set_blend(0);
  if (t.ms_fbo) {
    if (v.viewport->main) stamp("resolve");
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.ms_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.hdr_fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glDrawBuffers(1, kFirst);
    // Depth is resolved along with the colour because occlusion and the post pass read it as a
    // texture. A blit that includes depth allows the nearest filter only, and a multisampled one
    // needs equal rectangles.
    glBlitFramebuffer(0, 0, t.rw, t.rh, 0, 0, t.rw, t.rh, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT,
                      GL_NEAREST);
    if (ambient) {
      // The ambient target is resolved in its own blit, since one blit reads a single colour
      // buffer. GLES accepts attachment 1 only in the second place of this list, hence the GL_NONE
      // in the first.
      static const GLenum kSecond[2] = {GL_NONE, GL_COLOR_ATTACHMENT1};
      glReadBuffer(GL_COLOR_ATTACHMENT1);
      glDrawBuffers(2, kSecond);
      glBlitFramebuffer(0, 0, t.rw, t.rh, 0, 0, t.rw, t.rh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindFramebuffer(GL_FRAMEBUFFER, t.hdr_fbo);
  }
  glDrawBuffers(1, kFirst);
  post_pass(v, t);
  if (v.viewport->main) {
    main_w = t.w;
    main_h = t.h;
  }
}

// Releases the GL copies of records that are gone; ids that were never drawn have no entry and are
// passed over. As it runs before the views are drawn, an id that is freed and used again in the
// same plan starts from an empty entry.
void GlBackend::State::drop_freed(const FramePlan& p) {
  for (MeshId id : p.freed_meshes) {
    auto it = meshes.find(static_cast<std::uint32_t>(id));
    if (it == meshes.end()) continue;
    glDeleteVertexArrays(1, &it->second.vao);
    glDeleteBuffers(1, &it->second.vbo);
    if (it->second.ebo) glDeleteBuffers(1, &it->second.ebo);
    meshes.erase(it);
  }
  for (TextureId id : p.freed_textures) {
    auto it = textures.find(static_cast<std::uint32_t>(id));
    if (it == textures.end()) continue;
    glDeleteTextures(1, &it->second.id);
    textures.erase(it);
  }
  for (ShaderId id : p.freed_shaders) {
    auto it = programs.find(static_cast<std::uint32_t>(id));
    if (it == programs.end()) continue;
    for (auto& pr : it->second.pass) {
      if (pr.id) glDeleteProgram(pr.id);
    }
    programs.erase(it);
  }
  for (ViewportId id : p.freed_viewports) {
    view_ms.erase(static_cast<std::uint32_t>(id));
    auto it = views.find(static_cast<std::uint32_t>(id));
    if (it == views.end()) continue;
    free_targets(it->second);
    views.erase(it);
  }
  for (BatchId id : p.freed_batches) {
    auto it = batches.find(static_cast<std::uint32_t>(id));
    if (it == batches.end()) continue;
    glDeleteBuffers(1, &it->second.vbo);
    batches.erase(it);
  }
}

// ---- GlBackend ----

GlBackend::GlBackend(std::unique_ptr<State> state) : s_(std::move(state)) {}
GlBackend::~GlBackend() = default;

std::unique_ptr<GlBackend> GlBackend::create(GlContext& context) { return create(context, Settings{}); }

// Makes a backend, or null when the context cannot be made current or init fails. The context is
// kept by pointer and used again by the destructor, so it must outlive the backend.
std::unique_ptr<GlBackend> GlBackend::create(GlContext& context, Settings settings) {
  if (!context.make_current()) {
    log::warning("gl: context cannot be made current");
    return nullptr;
  }
  auto s = std::make_unique<State>();
  s->ctx = &context;
  s->settings = settings;
  // The sizes are clamped in the copy that the State keeps, before init allocates textures from
  // them. The lower limit of 4 for the sky light gives it three levels.
  s->settings.sun_shadow_size = std::clamp(settings.sun_shadow_size, 64, 8192);
  s->settings.local_shadow_size = std::clamp(settings.local_shadow_size, 64, 4096);
  s->settings.radiance_size = std::clamp(settings.radiance_size, 4, 512);
  // KIV_INSTANCED_RUNS=0 draws every item on its own, to compare with.
  if (const char* runs = std::getenv("KIV_INSTANCED_RUNS"); runs && std::string_view(runs) == "0")
    s->settings.instanced_runs = false;
  if (!s->init()) return nullptr;
  return std::unique_ptr<GlBackend>(new GlBackend(std::move(s)));
}

// Programs are built on first use, so this stays false until an item with the shader has been
// drawn or prepared in a colour pass, and also when the build failed.
bool GlBackend::has_program(ShaderId id) const {
  auto it = s_->programs.find(static_cast<std::uint32_t>(id));
  return it != s_->programs.end() && it->second.pass[kColour].id != 0;
}

bool GlBackend::supports(TextureFormat format) const {
  if (format == TextureFormat::bc7) return s_->bptc;
  return true;
}

// Draws one frame. The plan is used by pointer and only during this call. GL state is set to known
// values at the start, because the overlay of the frame before was free to change it, and set
// again for the overlay at the end.
FrameCounters GlBackend::render(const FramePlan& plan) {
  State& s = *s_;
  s.counters = FrameCounters{};
  if (!s.ctx->make_current()) return s.counters;
  // The sun's shadow maps follow the asked atlas size (0 keeps the backend's own).
  if (plan.shadows.directional_atlas > 0) {
    const int want = std::clamp(plan.shadows.directional_atlas, 64, 8192);
    // A new size needs a new texture, as the storage is allocated whole. The recorded size has to
    // follow, because the viewport and the texel snapping in shadow_passes are computed from it.
    if (want != s.settings.sun_shadow_size) {
      glDeleteTextures(1, &s.sun_shadow);
      make_depth_array(s.sun_shadow, want, 4);
      s.settings.sun_shadow_size = want;
    }
  }
  s.plan = &plan;
  // A picture code that this context cannot draw falls back to 0, which turns the debug pictures
  // off.
  s.picture.code = GlPicture::draws(plan.picture, s.gles) ? plan.picture : 0;
  s.drop_freed(plan);
  if (s.timer) {
    // Collect the oldest measurement that is ready; never wait for the GPU.
    for (int i = 0; i < 4; ++i) {
      if (!s.query_pending[i]) continue;
      GLint ready = 0;
      glGetQueryObjectiv(s.queries[i], GL_QUERY_RESULT_AVAILABLE, &ready);
      if (!ready) continue;
      GLuint64 ns = 0;
      glGetQueryObjectui64v(s.queries[i], GL_QUERY_RESULT, &ns);
      s.gpu_ms = static_cast<double>(ns) / 1e6;
      s.query_pending[i] = false;
    }
    // Skipped when all four results are still on their way. The condition is tested again at the
    // end of the frame and gives the same answer, since nothing in between changes these fields,
    // so begin and end stay paired.
    if (!s.query_pending[s.query_next]) {
      glBeginQuery(GL_TIME_ELAPSED, s.queries[s.query_next]);
    }
  }
  ++s.frame_no;
  s.stamp("setup");
  // Front faces wind clockwise; constant attributes stand in for arrays a mesh lacks.
  glFrontFace(GL_CW);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  glDepthFunc(GL_LESS);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBlendEquation(GL_FUNC_ADD);
  glDisable(GL_POLYGON_OFFSET_FILL);
  // The caches are marked as unknown rather than set to an expected value, so the first setter
  // calls of the frame reach GL.
  s.bound_cull = s.bound_blend = s.bound_depth_write = s.bound_depth_test = -1;
  s.bound_stencil = 0;  // the stencil test was switched off just above
  s.bound_program = nullptr;
  s.bound_material = nullptr;
  // Constant attributes belong to the context, not to a vertex array, so one setting serves all
  // meshes of the frame. The normal points up, the colours are white, and locations 6 to 8 hold
  // the rows of the identity, so a draw without instance data stays where its model matrix puts
  // it.
  glVertexAttrib4f(1, 0, 1, 0, 0);
  glVertexAttrib4f(2, 0, 0, 0, 0);
  glVertexAttrib4f(3, 0, 0, 0, 0);
  glVertexAttrib4f(4, 1, 1, 1, 1);
  glVertexAttrib4f(5, 0, 0, 0, 0);
  glVertexAttrib4f(6, 1, 0, 0, 0);
  glVertexAttrib4f(7, 0, 1, 0, 0);
  glVertexAttrib4f(8, 0, 0, 1, 0);
  glVertexAttrib4f(9, 1, 1, 1, 1);
  glVertexAttrib4f(10, 0, 0, 0, 0);
  bool main_drawn = false;
  for (const ViewPlan& v : plan.views) {
    // The post pass of the view before switched the encoding on; the scene of the next one must
    // begin without it.
    glDisable(GL_FRAMEBUFFER_SRGB);
    const auto began = std::chrono::steady_clock::now();
    s.render_view(v);
    if (v.viewport) {
      // Measures the processor's time for issuing the view. The GPU may still be working on it, so
      // this is not the cost of drawing.
      s.view_ms[static_cast<std::uint32_t>(v.viewport->id)] =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
      if (v.viewport->main) main_drawn = true;
    }
  }
  // Without a main view nothing has touched the window, so it is cleared to black and the overlay
  // gets the context's own size.
  if (!main_drawn) {
    s.ctx->bind_default_framebuffer();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    s.main_w = s.ctx->width();
    s.main_h = s.ctx->height();
  }
  // From here on the state is prepared for the overlay: default framebuffer, no depth test,
  // culling or blending, sRGB encoding on and the usual counter-clockwise front faces.
  glBindVertexArray(0);
  glUseProgram(0);
  s.ctx->bind_default_framebuffer();
  glEnable(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  glFrontFace(GL_CCW);
  s.stamp("interface");
  if (overlay) overlay(s.main_w, s.main_h);
  s.read_stamps();
  if (s.timer && !s.query_pending[s.query_next]) {
    glEndQuery(GL_TIME_ELAPSED);
    s.query_pending[s.query_next] = true;
    s.query_next = (s.query_next + 1) % 4;
  }
  s.plan = nullptr;
  return s.counters;
}

double GlBackend::gpu_ms() const { return s_->gpu_ms; }

bool GlBackend::draws_picture(int code) const { return GlPicture::draws(code, s_->gles); }

// −1 tells a view that has not been drawn, or whose viewport was freed, from one that took no
// measurable time.
double GlBackend::view_ms(ViewportId id) const {
  auto it = s_->view_ms.find(static_cast<std::uint32_t>(id));
  return it == s_->view_ms.end() ? -1 : it->second;
}

PipelineBuilds GlBackend::pipelines() const { return gl_programs_built(); }

// Starts a new sum in either case. Timing makes the passes wait for the GPU to finish, so a timed
// frame is slower than the same frame untimed.
void GlBackend::time_passes(bool on) {
  s_->pass_timing = on;
  s_->pass_ms.clear();
}

std::vector<std::pair<std::string, double>> GlBackend::passes() const { return s_->pass_ms; }

// Both sizes are zeroed first, so a failure gives an empty picture with a size of 0 × 0.
std::vector<std::uint8_t> GlBackend::read_main(int& width, int& height) {
  width = height = 0;
  if (!s_->ctx->make_current()) return {};
  width = s_->ctx->width();
  height = s_->ctx->height();
  return s_->ctx->read_rgba();
}

// Answers the finished picture of an offscreen view as RGBA bytes, top row first. The result is
// empty, with a size of zero, for the main view and for one that has not been drawn, as neither
// has an output framebuffer. The read framebuffer in use before is restored on the path that reads
// the bytes directly.
std::vector<std::uint8_t> GlBackend::read_view(ViewportId id, int& width, int& height) {
  width = height = 0;
  auto it = s_->views.find(static_cast<std::uint32_t>(id));
  if (it == s_->views.end() || !it->second.out_fbo || !s_->ctx->make_current()) return {};
  const ViewTargets& t = it->second;
  std::vector<std::uint8_t> px(std::size_t(t.w) * std::size_t(t.h) * 4);
  if (t.out_hdr) {
    // Linear light: shown as sRGB bytes, clamped to 0 … 1.
    int fw = 0, fh = 0;
    std::vector<float> f = read_view_linear(id, fw, fh);
    if (fw != t.w || fh != t.h) return {};
    // Every fourth value is alpha and stays linear; the others are encoded with the sRGB curve.
    // Values that are not finite become 0, since rounding a NaN to an integer has no defined
    // result. The rows were already turned by read_view_linear.
    for (std::size_t i = 0; i < px.size(); ++i) {
      float c = std::isfinite(f[i]) ? std::clamp(f[i], 0.0f, 1.0f) : 0.0f;
      if (i % 4 != 3) c = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
      px[i] = static_cast<std::uint8_t>(std::lround(c * 255));
    }
    width = t.w;
    height = t.h;
    return px;
  }
  GLint old = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &old);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, t.out_fbo);
  // Packs the rows as the vector expects them; the default would be the same for four-byte pixels,
  // but another reader may have changed it.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, t.w, t.h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(old));
  // GL's rows run bottom to top.
  std::size_t row = std::size_t(t.w) * 4;
  std::vector<std::uint8_t> flip(row);
  // Swaps rows from both ends towards the middle. With five rows, 0 changes with 4 and 1 with 3,
  // and row 2 stays where it is.
  for (int y = 0; y < t.h / 2; ++y) {
    std::uint8_t* a = px.data() + std::size_t(y) * row;
    std::uint8_t* b = px.data() + std::size_t(t.h - 1 - y) * row;
    std::copy(a, a + row, flip.data());
    std::copy(b, b + row, a);
    std::copy(flip.begin(), flip.end(), b);
  }
  width = t.w;
  height = t.h;
  return px;
}

// Answers the view as linear float light, top row first, under the same conditions as read_view. A
// float view is read as it is and can hold values above 1; a byte view is decoded, so its
// precision remains that of eight bits.
std::vector<float> GlBackend::read_view_linear(ViewportId id, int& width, int& height) {
  width = height = 0;
  auto it = s_->views.find(static_cast<std::uint32_t>(id));
  if (it == s_->views.end() || !it->second.out_fbo || !s_->ctx->make_current()) return {};
  const ViewTargets& t = it->second;
  const std::size_t row = std::size_t(t.w) * 4;
  std::vector<float> px(row * std::size_t(t.h));
  GLint old = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &old);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, t.out_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  if (t.out_hdr) {
    glReadPixels(0, 0, t.w, t.h, GL_RGBA, GL_FLOAT, px.data());
  } else {
    // sRGB bytes, decoded.
    std::vector<std::uint8_t> b(px.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, t.w, t.h, GL_RGBA, GL_UNSIGNED_BYTE, b.data());
    // The inverse of what GL did when the post pass wrote the bytes. Alpha was stored without
    // encoding and is only scaled to 0 … 1.
    for (std::size_t i = 0; i < b.size(); ++i) {
      const float c = b[i] / 255.0f;
      px[i] = i % 4 == 3 ? c : to_linear(c);
    }
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(old));
  // GL's rows run bottom to top.
  for (int y = 0; y < t.h / 2; ++y)
    std::swap_ranges(px.begin() + std::ptrdiff_t(std::size_t(y) * row),
                     px.begin() + std::ptrdiff_t(std::size_t(y + 1) * row),
                     px.begin() + std::ptrdiff_t(std::size_t(t.h - 1 - y) * row));
  width = t.w;
  height = t.h;
  return px;
}

// The text of the latest failure in build_program. A later successful build does not clear it, so
// it does not by itself tell that a shader is failing now.
std::string GlBackend::last_shader_error() const { return s_->last_error; }

}  // namespace kiv
