#pragma once
// Plain data of the render world: resource ids, mesh arrays, texture data, shader values, lights,
// cameras and environments. Everything here is a value: the render server copies what it is
// given and callers keep nothing alive.
//
// Conventions: right-handed, +y up, cameras and lights look along their transform's −z; a
// triangle's front face winds clockwise seen from the front; colours that a person picks
// (light colours, background, fog, ambient) are sRGB-encoded, the renderer linearises them;
// distances are in world units.
#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/math.h"

namespace kiv {

struct Float2 {
  float x = 0, y = 0;
  constexpr bool operator==(const Float2&) const = default;
};

struct Float4 {
  float x = 0, y = 0, z = 0, w = 0;
  constexpr bool operator==(const Float4&) const = default;
};

// Resource ids: 0 is "none"; ids are never reused within a process.
enum class MeshId : std::uint32_t { none = 0 };
enum class TextureId : std::uint32_t { none = 0 };
enum class ShaderId : std::uint32_t { none = 0 };
enum class MaterialId : std::uint32_t { none = 0 };
enum class BatchId : std::uint32_t { none = 0 };
enum class InstanceId : std::uint32_t { none = 0 };
enum class LightId : std::uint32_t { none = 0 };
enum class WorldId : std::uint32_t { none = 0 };
enum class ViewportId : std::uint32_t { none = 0 };
enum class OccluderId : std::uint32_t { none = 0 };

struct Aabb {
  Vec3 min, max;
  bool valid = false;  // false: holds no point yet

  void expand(Vec3 p);
  void merge(const Aabb& o);
  Vec3 centre() const { return (min + max) * 0.5f; }
  Vec3 size() const { return max - min; }
  // The box that holds this one after the transform.
  Aabb transformed(const Transform3D& t) const;
  Aabb grown(float margin) const;
};

// ---- Meshes ----

// A level of detail: a smaller index list over the same vertices. `threshold` is the size, in
// world units, of the error the level makes; the renderer picks the coarsest level whose error
// projects to less than about a pixel at the drawn distance.
struct MeshLod {
  float threshold = 0;
  std::vector<std::uint32_t> indices;
};

// One surface of triangles. Every array that is not empty has one entry per position; empty
// `indices` means the positions are a plain triangle list.
struct MeshArrays {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<Float2> uvs;
  std::vector<Float2> uv2s;
  std::vector<Float4> colours;  // raw values, as the shader's COLOR (times the instance colour)
  std::vector<Float4> custom;   // the shader's CUSTOM0
  // Byte channels, four bytes per vertex, for large meshes whose per-vertex data is small (the
  // terrain's material and normal bytes): `custom_unorm` reaches the shader as CUSTOM0 (0 … 1,
  // only when `custom` is empty), `custom_snorm` as CUSTOM1 (−1 … 1).
  std::vector<std::array<std::uint8_t, 4>> custom_unorm;
  std::vector<std::array<std::int8_t, 4>> custom_snorm;
  std::vector<std::uint32_t> indices;
  std::vector<MeshLod> lods;  // finest first
};

// ---- Textures ----

enum class TextureType : std::uint8_t { k2d, k3d, array };
enum class TextureFormat : std::uint8_t { r8, rg8, rgba8, rgba16f, rgb32f, rgba32f, bc7, r16f };

// Bytes per texel (bc7: per 4 × 4 block, 16).
int texture_format_bytes(TextureFormat f);

struct TextureData {
  TextureType type = TextureType::k2d;
  TextureFormat format = TextureFormat::rgba8;
  int width = 0;
  int height = 0;
  int depth = 1;  // slices of a 3D texture or layers of an array; 1 for 2D
  // rgba8 and bc7 only: the bytes are sRGB-encoded colour (false for normal maps and data).
  bool srgb = true;
  bool mipmaps = false;  // with only level 0 given, the renderer makes the smaller levels
  bool filter = true;    // linear filtering (false: nearest)
  bool repeat = true;    // false: clamp to the edge
  // Level 0 first, each holding all slices or layers back to back; levels halve each side
  // (3D textures halve depth too, arrays keep their layer count), down to 1.
  std::vector<std::vector<std::uint8_t>> levels;
};

// The byte size a level of the given size must have, or 0 for a size the format cannot hold.
std::size_t texture_level_bytes(TextureFormat f, int width, int height, int depth);

// ---- Shader values ----

enum class ValueType : std::uint8_t {
  none,
  float_,
  int_,
  vec2,
  vec3,
  vec4,
  sampler2d,
  sampler3d,
  sampler2darray
};

using ShaderValue = std::variant<std::monostate, float, int, Float2, Vec3, Float4, TextureId>;

// The value type a variant holds; samplers answer sampler2d (the declaration tells the kind).
ValueType value_type_of(const ShaderValue& v);
// Any of the texture sampler kinds.
bool is_sampler(ValueType t);
// True when a value of kind `have` may be stored where `want` is declared.
bool value_fits(ValueType want, ValueType have);

// ---- Scene ----

enum class ShadowMode : std::uint8_t { on, off, only };

enum class LightType : std::uint8_t { directional, omni, spot };

struct Light {
  LightType type = LightType::directional;
  Transform3D transform;
  Vec3 colour{1, 1, 1};  // sRGB
  float energy = 1;
  float range = 5;             // omni and spot
  float attenuation = 1;       // exponent of the distance fall-off
  float spot_angle = 45;       // degrees, half the cone
  float spot_attenuation = 1;  // exponent of the fall-off toward the cone's edge
  bool shadows = false;
  float shadow_bias = 0.1f;
  float shadow_normal_bias = 1;
  float shadow_blur = 1;
  // Directional: shadows reach this far from the camera, in up to four splits. The split
  // offsets are fractions of the distance where splits 2, 3 and 4 begin.
  float shadow_max_distance = 100;
  int shadow_splits = 4;  // 1, 2 or 4
  std::array<float, 3> split_offsets{0.1f, 0.2f, 0.5f};
  bool blend_splits = false;
  std::uint32_t cull_mask = 0xFFFFFFFF;
  bool visible = true;
  // A light that only lights the scene is not handed to sky shaders.
  bool in_sky = true;
  // Specular amount: scales the highlight the light makes on shiny surfaces (0 draws none).
  float specular = 1;
  // The visual layers the light is on: a camera uses it when its cull mask shares a bit.
  std::uint32_t layers = 0xFFFFFFFF;
};

enum class Projection : std::uint8_t { perspective, orthographic };

enum class Background : std::uint8_t { clear_colour, sky };
enum class AmbientSource : std::uint8_t { colour, sky, disabled };
enum class ReflectionSource : std::uint8_t { sky, disabled };
enum class ToneMap : std::uint8_t { linear, reinhard, filmic, aces };
enum class GlowBlend : std::uint8_t { additive, screen, softlight, replace, mix };

struct Environment {
  Background background = Background::clear_colour;
  Vec3 background_colour{0.5f, 0.68f, 0.88f};  // sRGB; a clear day until a sky is set
  float background_energy = 1;
  MaterialId sky;  // a material of a "shader_type sky;" shader
  int sky_radiance_size = 128;

  AmbientSource ambient_source = AmbientSource::colour;
  Vec3 ambient_colour{0, 0, 0};  // sRGB
  float ambient_energy = 1;
  float ambient_sky_contribution = 1;  // with a sky source: share of sky light versus the colour
  ReflectionSource reflection_source = ReflectionSource::sky;

  ToneMap tonemap = ToneMap::linear;
  float exposure = 1;
  float white = 1;

  bool fog = false;
  Vec3 fog_colour{0.52f, 0.6f, 0.7f};  // sRGB
  float fog_light_energy = 1;
  float fog_density = 0.01f;
  float fog_sky_affect = 1;

  bool glow = false;
  std::array<float, 7> glow_levels{0, 0, 1, 0, 1, 0, 0};
  float glow_intensity = 0.8f;
  float glow_bloom = 0;
  float glow_hdr_threshold = 1;
  float glow_hdr_scale = 2;
  float glow_hdr_luminance_cap = 12;
  GlowBlend glow_blend = GlowBlend::softlight;

  // Colour adjustments; the colour-correction texture is a 3D table applied to the tone-mapped,
  // sRGB-encoded colour.
  // Screen-space ambient occlusion: the GL backend takes away the ambient light of opaque pixels
  // that nearby depth hides, within `ssao_radius` world units.
  bool ssao = false;
  float ssao_intensity = 2;
  float ssao_radius = 1;
  float ssao_power = 1.5f;
  float ssao_detail = 0.5f;
  float ssao_light_affect = 0;

  bool adjustments = false;
  float brightness = 1;
  float contrast = 1;
  float saturation = 1;
  TextureId colour_correction;
};

// The drawing quality of one viewport. The GL backend draws multisampling, FXAA, anisotropic
// filtering and the mip bias of mipmapped pictures, and of ShadowQuality the atlas size and the
// soft-shadow filter. Ambient occlusion takes 8, 12, 16, 24 or 32 taps a texel by `ssao`, at half
// the render size on each axis with `ssao_half_size`, then `ssao_blur_passes` depth-aware blur
// passes (0 to 4; the first two together smooth away the taps' 4 × 4 pattern), fading out
// between `ssao_fade_from` and `ssao_fade_to` units of distance. `ssao_adaptive_target` (0 … 1)
// trades taps for quality: after the first quarter of its taps a texel that its surroundings hide
// by less than (1 − target) × 10 % stops there; at 1 every texel takes every tap.
enum class Msaa : std::uint8_t { off = 0, x2 = 2, x4 = 4, x8 = 8 };
enum class EffectQuality : std::uint8_t { very_low, low, medium, high, ultra };
enum class SoftShadows : std::uint8_t { hard, very_low, low, medium, high, ultra };
// How a view drawn below its size reaches its size: bilinear filtering, or the edge-adaptive
// upscale followed by sharpening (by `sharpness` stops).
enum class Upscale : std::uint8_t { bilinear, edges };

struct ViewQuality {
  Msaa msaa = Msaa::off;
  bool fxaa = false;
  int anisotropy = 1;         // 1, 2, 4, 8 or 16
  float mip_bias = 0;         // texture level bias; negative is sharper
  bool glow = true;            // whether the view draws its environment's glow
  // Frames between refreshes of the light the sky sheds (1: every frame); the sky changes slowly
  // and a refresh renders and filters six faces.
  int sky_light_every = 1;
  Upscale upscale = Upscale::bilinear;
  float sharpness = 0;        // of the edge-adaptive upscale, in stops: 0 is the sharpest
  float lod_threshold = 1;    // mesh detail: a level is drawn while its error is below this many pixels
  EffectQuality ssao = EffectQuality::low;
  bool ssao_half_size = true;
  float ssao_adaptive_target = 0.5f;
  int ssao_blur_passes = 2;
  float ssao_fade_from = 60, ssao_fade_to = 400;
  constexpr bool operator==(const ViewQuality&) const = default;
};

// Shadow settings shared by every viewport of a render server.
struct ShadowQuality {
  int directional_atlas = 0;  // per split, in texels; 0 keeps the backend's own size
  bool directional_16_bits = true;
  SoftShadows soft = SoftShadows::low;
  constexpr bool operator==(const ShadowQuality&) const = default;
};

// What the backends report after a frame.
struct FrameCounters {
  std::uint64_t draw_calls = 0;  // every draw, shadow passes included
  std::uint64_t shadow_draw_calls = 0;
  std::uint64_t instances = 0;  // instances drawn in the colour passes
  std::uint64_t triangles = 0;  // triangles drawn in the colour passes
  std::uint64_t screen_copies = 0;  // copies of a view's picture for blended materials to read
};

// Shader programs the backend has built since the process started, by what asked for them: a
// material's own shader (surface), the same shader specialised for another pass by feature
// switches (specialization), a drawing pass's or the 2D canvas's shader (draw), and a variant for
// a mesh's vertex format (mesh). A backend that builds none reports zeros.
struct PipelineBuilds {
  std::uint64_t mesh = 0, surface = 0, draw = 0, specialization = 0;
};

struct FrameStats {
  FrameCounters counters;
  PipelineBuilds pipelines;  // cumulative, as of the latest frame
  double cpu_build_ms = 0;   // building the frame's draw lists
  double cpu_render_ms = 0;  // issuing the frame to the backend
  double gpu_ms = 0;         // GPU time of the latest frame measured (0 when unknown)
  std::uint64_t frames = 0;
  // Memory held for the GPU, in bytes, as uploaded.
  std::uint64_t texture_bytes = 0;
  std::uint64_t mesh_bytes = 0;
  std::uint64_t batch_bytes = 0;
  int meshes = 0, textures = 0, materials = 0, instances = 0, batches = 0, lights = 0;
};

}  // namespace kiv
