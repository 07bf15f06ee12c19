#pragma once
// The seam between the render server, which owns every resource and decides what a frame draws,
// and a backend that draws it (GL) or only counts it (null). The server hands the backend one
// FramePlan per frame: records are owned by the server and stay valid until render() returns.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/camera.h"
#include "platform/render_types.h"
#include "platform/shader_text.h"

namespace kiv {

// Bumped on every change, so that a backend can tell when its GPU copy is stale.
using Version = std::uint64_t;

struct MeshRecord {
  MeshId id{};
  MeshArrays arrays;
  Aabb bounds;
  std::size_t bytes = 0;
  Version version = 0;
};

struct TextureRecord {
  TextureId id{};
  TextureData data;
  ViewportId viewport{};  // set: the texture shows that viewport's latest output, and has no data
  std::size_t bytes = 0;
  Version version = 0;
};

struct ShaderRecord {
  ShaderId id{};
  std::string code;
  ShaderInfo info;
  Version version = 0;
};

using ParamMap = std::map<std::string, ShaderValue, std::less<>>;

struct MaterialRecord {
  MaterialId id{};
  ShaderId shader{};
  ParamMap params;
  int render_priority = 0;
  int stencil = 0;  // 1 … 255: drawn where the stencil is not this value, which it writes
  Version version = 0;
};

// An instanced batch: 20 floats per instance — a 3 × 4 row-major transform (rows of the basis,
// origin last in each row), a colour and four custom floats.
struct BatchRecord {
  static constexpr int kFloats = 20;
  BatchId id{};
  MeshId mesh{};
  int count = 0;
  int visible = -1;  // instances drawn: the first `visible`, −1 for all
  std::vector<float> data;
  Version version = 0;
  // The bounds of the drawn instances in the batch's own space, recomputed after changes.
  mutable Aabb bounds;
  mutable Version bounds_version = ~Version{0};

  int drawn() const { return visible < 0 ? count : std::min(visible, count); }
};

struct InstanceRecord {
  InstanceId id{};
  WorldId world{};
  MeshId mesh{};
  BatchId batch{};  // set: draws the batch's instances (and the batch's mesh) under `transform`
  MaterialId material{};
  Transform3D transform;
  bool visible = true;
  std::uint32_t layers = 1;
  ShadowMode shadow = ShadowMode::on;
  float range_begin = 0;
  float range_end = 0;  // 0: no end
  float cull_margin = 0;
  ParamMap params;  // values of the shader's instance uniforms
};

struct LightRecord {
  LightId id{};
  WorldId world{};
  Light light;
};

struct ViewportRecord {
  ViewportId id{};
  WorldId world{};
  int width = 0;
  int height = 0;
  float scale = 1;
  bool active = true;
  bool main = false;  // the one the window or the offscreen context shows
  bool occlusion_culling = false;  // instances wholly behind a visible occluder are not drawn
  // Cleared to nothing rather than to the background colour: the output keeps its alpha
  // (straight), so whatever it is drawn over shows where nothing was drawn.
  bool transparent = false;
  // A panorama round the camera's position instead of one view: four square quarters side by
  // side, each a 90° view turned a quarter further about +y (looking −z, −x, +z, +x), without
  // shadow maps. Used to capture the surroundings of a point for reflections.
  bool panorama = false;
  // The picture stays linear light in a 16-bit float texture, values above 1 kept: no exposure,
  // glow, tone curve, colour adjustments or grading table. For pictures that shaders read as
  // light (the room capture), since the view that shows them applies all of that once, to its
  // own picture. Offscreen viewports only; the main one always gets the full post pass.
  bool hdr = false;
  Camera camera;
  TextureId texture{};
  ViewQuality quality;
};

// A box that hides what lies wholly behind it from the viewports that cull by occluders.
struct OccluderRecord {
  OccluderId id{};
  WorldId world{};
  Transform3D transform;
  Vec3 size;  // full extents
  bool visible = true;
  // A triangle occluder instead of a box: its corners in world space (three per triangle) and
  // their bounds. Empty for a box.
  std::vector<Vec3> triangles;
  Aabb triangle_bounds;
  // The triangles by cell of a grid over the bounds' ground plan (x, z), so that a segment meets
  // only the triangles of the cells it crosses.
  int grid = 0;
  std::vector<std::vector<std::uint32_t>> cells;  // grid × grid, row z, triangle indices
  std::vector<float> cell_top;                     // the highest corner of each cell's triangles
};

struct GlobalParam {
  ValueType type = ValueType::none;
  ShaderValue value;
};

struct DrawItem {
  const InstanceRecord* instance = nullptr;
  const MeshRecord* mesh = nullptr;
  const MaterialRecord* material = nullptr;
  const ShaderRecord* shader = nullptr;
  const BatchRecord* batch = nullptr;  // null: one instance at instance->transform
  int instances = 1;
  int lod = -1;  // index into mesh->arrays.lods, −1 for the full index list
  float distance = 0;
  Aabb bounds;  // world space
};

struct ShadowPlan {
  const LightRecord* light = nullptr;
  std::vector<DrawItem> casters;
};

struct ViewPlan {
  const ViewportRecord* viewport = nullptr;
  int width = 0, height = 0;                // output size
  int render_width = 0, render_height = 0;  // after the render scale
  Camera camera;
  const Environment* environment = nullptr;
  const MaterialRecord* sky_material = nullptr;  // with a sky background
  const ShaderRecord* sky_shader = nullptr;
  std::vector<DrawItem> opaque;       // sorted by shader and material
  std::vector<DrawItem> transparent;  // sorted by priority, then back to front
  std::vector<const LightRecord*> lights;
  std::vector<ShadowPlan> shadows;
  int considered = 0;  // instances that planning looked at
};

struct FramePlan {
  std::vector<ViewPlan> views;  // offscreen viewports first, the main viewport last
  double time = 0;              // seconds since the server started: the shaders' TIME
  const std::map<std::string, GlobalParam, std::less<>>* globals = nullptr;
  ShadowQuality shadows;
  // The debug picture of the main viewport by its number (0: the normal picture); only numbers
  // the backend says it draws reach it.
  int picture = 0;
  Version globals_version = 0;
  // Lookups valid during render(): textures by id (viewport textures included), for binding.
  std::function<const TextureRecord*(TextureId)> texture;
  // Resources freed since the last frame, for the backend to drop its GPU copies.
  std::vector<MeshId> freed_meshes;
  std::vector<TextureId> freed_textures;
  std::vector<ShaderId> freed_shaders;
  std::vector<BatchId> freed_batches;
  std::vector<ViewportId> freed_viewports;
};

class RenderBackend {
 public:
  virtual ~RenderBackend() = default;

  virtual std::string_view name() const = 0;
  virtual bool supports(TextureFormat format) const = 0;
  // Draws (or counts) one frame and answers what was drawn.
  virtual FrameCounters render(const FramePlan& plan) = 0;
  // Whether the backend draws the debug picture with that number; the normal picture (0) always.
  virtual bool draws_picture(int code) const { return code == 0; }
  // Whether the program of a shader's colour pass is built and linked (programs are built when
  // first drawn); false from a backend that builds none.
  virtual bool has_program(ShaderId) const { return false; }
  // GPU milliseconds of the latest frame whose timing is known; 0 when none is.
  virtual double gpu_ms() const { return 0; }
  // The shader programs built so far (cumulative).
  virtual PipelineBuilds pipelines() const { return {}; }
  // The processor milliseconds the viewport's drawing took the last time it was drawn; −1 when
  // it has not been drawn yet or the backend does not measure it.
  virtual double view_ms(ViewportId) const { return -1; }
  // The main viewport's latest frame as RGBA8, rows top to bottom; empty when the backend
  // draws no pixels.
  virtual std::vector<std::uint8_t> read_main(int& width, int& height) {
    width = height = 0;
    return {};
  }

  // An offscreen viewport's latest output as RGBA8, rows top to bottom; empty when the backend
  // draws no pixels or has not drawn that viewport.
  virtual std::vector<std::uint8_t> read_view(ViewportId, int& width, int& height) {
    width = height = 0;
    return {};
  }

  // An offscreen viewport's latest output as linear RGBA floats, rows top to bottom; empty as
  // for read_view. An 8-bit view reads as its decoded bytes (0 … 1).
  virtual std::vector<float> read_view_linear(ViewportId, int& width, int& height) {
    width = height = 0;
    return {};
  }

  // Runs after the 3D passes of the main viewport each frame, with its output framebuffer bound
  // at its full size: the 2D canvas draws here, in the same context. GL backend: on entry the
  // default framebuffer is bound with GL_FRAMEBUFFER_SRGB on, and depth test, face culling and
  // blending are off; the drawer may leave any state behind, the next frame sets its own.
  std::function<void(int width, int height)> overlay;
};

}  // namespace kiv
