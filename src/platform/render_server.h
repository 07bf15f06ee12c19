#pragma once
// The retained render world. Callers create resources (meshes, textures, shaders, materials,
// instanced batches), place instances and lights in worlds, point viewports with cameras at
// worlds, and call draw() once a frame; the server decides what each viewport draws (layers,
// visibility ranges, frustum, levels of detail, shadow casters) and hands that to its backend.
//
// Threads: mesh_create, texture_create and the read-only mesh and texture queries may be called
// from any thread (the id tables are guarded); every other call, and draw(), belongs to the main
// thread. GPU uploads happen inside draw().
//
// Bad input answers a clear failure (none ids, false) with a logged warning, never a crash.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/occluder_cells.h"
#include "platform/render_backend.h"
#include "platform/render_grid.h"
#include "platform/render_server_slots.h"

namespace kiv {

class RenderServer {
 public:
  explicit RenderServer(std::unique_ptr<RenderBackend> backend);
  ~RenderServer();
  RenderServer(const RenderServer&) = delete;
  RenderServer& operator=(const RenderServer&) = delete;

  RenderBackend& backend() { return *backend_; }

  // Every server gets its own serial. Holders of ids that may outlive the server (caches freed
  // at exit) keep the serial and free their ids only while that server still lives, even if
  // another server was later made at the same address. Main thread.
  std::uint64_t serial() const { return serial_; }
  static bool alive(const RenderServer* server, std::uint64_t serial);

  // ---- Meshes (any thread) ----
  // none when the arrays disagree in length or an index (of the mesh or a level) is out of range.
  MeshId mesh_create(MeshArrays arrays);
  void mesh_free(MeshId id);  // main thread
  Aabb mesh_bounds(MeshId id) const;
  bool mesh_has_lods(MeshId id) const;
  // The mesh's finest triangles as their corners, three a triangle, in the mesh's own space;
  // empty for an unknown mesh (the developer tools' exact picking reads it).
  std::vector<Vec3> mesh_corners(MeshId id) const;

  // ---- Textures ----
  // Any thread. none when the levels do not hold the bytes the sizes call for.
  TextureId texture_create(TextureData data);
  // Main thread: new content (any size and format) under the same id; every material that
  // uses the texture sees it from the next frame on.
  bool texture_update(TextureId id, TextureData data);
  void texture_free(TextureId id);
  // The texture's size and format, without its levels; nothing for an unknown id.
  std::optional<TextureData> texture_info(TextureId id) const;
  bool supports(TextureFormat format) const { return backend_->supports(format); }

  // ---- Shaders and materials ----
  // A shader is kept even when its text does not read; shader_error tells why and its
  // materials draw nothing.
  ShaderId shader_create(std::string code);
  bool shader_set_code(ShaderId id, std::string code);
  std::string shader_code(ShaderId id) const;
  std::string shader_error(ShaderId id) const;
  const ShaderInfo* shader_info(ShaderId id) const;
  void shader_free(ShaderId id);

  MaterialId material_create(ShaderId shader = ShaderId::none);
  bool material_set_shader(MaterialId id, ShaderId shader);
  ShaderId material_shader(MaterialId id) const;
  // false for an unknown material, or a value whose type differs from the declared one.
  bool material_set_param(MaterialId id, std::string_view name, ShaderValue value);
  // The value set, else the shader's declared default, else monostate.
  ShaderValue material_param(MaterialId id, std::string_view name) const;
  void material_set_render_priority(MaterialId id, int priority);
  // Stencil marking: with a value 1 … 255 the material draws only where the stencil buffer does
  // not already hold that value and writes it where it draws, so that overlapping copies of one
  // outline cover each pixel once. 0 (the default) turns the stencil test off.
  void material_set_stencil(MaterialId id, int value);
  void material_free(MaterialId id);

  // ---- Global shader parameters ----
  // Every shader that declares "global uniform T name;" reads these.
  bool global_param_add(std::string name, ValueType type, ShaderValue value);
  bool global_param_set(std::string_view name, ShaderValue value);
  ShaderValue global_param(std::string_view name) const;
  void global_param_remove(std::string_view name);

  // ---- Instanced batches ----
  BatchId batch_create(MeshId mesh = MeshId::none);
  void batch_set_mesh(BatchId id, MeshId mesh);
  // New instances stand at the origin unscaled, white, with zero custom data.
  void batch_set_count(BatchId id, int count);
  // Replaces every instance: 20 floats each (3 × 4 row-major transform, colour, custom); the
  // count becomes size / 20. false when the size is not a multiple of 20.
  bool batch_set_buffer(BatchId id, std::span<const float> floats);
  void batch_set_transform(BatchId id, int index, const Transform3D& t);
  void batch_set_colour(BatchId id, int index, Float4 colour);
  void batch_set_custom(BatchId id, int index, Float4 custom);
  // Only the first n instances draw; −1 draws all.
  void batch_set_visible_count(BatchId id, int n);
  // Replaces every instance from a buffer of `stride` floats each: 20 as above, or 12 (the
  // transform alone; colours white, custom data zero). false for another stride or a size that
  // is not a multiple of it.
  bool batch_set_buffer(BatchId id, std::span<const float> floats, int stride);
  int batch_count(BatchId id) const;
  int batch_visible_count(BatchId id) const;
  Transform3D batch_transform(BatchId id, int index) const;
  Float4 batch_colour(BatchId id, int index) const;
  Float4 batch_custom(BatchId id, int index) const;
  std::span<const float> batch_buffer(BatchId id) const;
  // Bounds of the drawn instances, in the batch's space.
  Aabb batch_bounds(BatchId id) const;
  void batch_free(BatchId id);

  // ---- Worlds and instances ----
  WorldId main_world() const { return main_world_; }
  WorldId world_create();
  void world_free(WorldId id);  // frees its instances and lights too
  void world_set_environment(WorldId id, const Environment& env);
  const Environment* world_environment(WorldId id) const;

  InstanceId instance_create(WorldId world);
  void instance_set_mesh(InstanceId id, MeshId mesh);
  // Moves the instance into another world (an offscreen view's own scene, say).
  void instance_set_world(InstanceId id, WorldId world);
  void instance_set_batch(InstanceId id, BatchId batch);
  void instance_set_material(InstanceId id, MaterialId material);
  void instance_set_transform(InstanceId id, const Transform3D& t);
  void instance_set_visible(InstanceId id, bool visible);
  // Both at once, as a node pushes its pose every frame: one look-up, and a transform that did
  // not change is not placed in the spatial index again.
  void instance_set_pose(InstanceId id, const Transform3D& t, bool visible);
  void instance_set_layers(InstanceId id, std::uint32_t layers);
  void instance_set_shadow(InstanceId id, ShadowMode mode);
  // Drawn while the camera is at least `begin` and less than `end` from the centre of the
  // instance's bounds; end 0 has no limit.
  void instance_set_visibility_range(InstanceId id, float begin, float end);
  void instance_set_cull_margin(InstanceId id, float margin);
  bool instance_set_param(InstanceId id, std::string_view name, ShaderValue value);
  ShaderValue instance_param(InstanceId id, std::string_view name) const;
  const InstanceRecord* instance(InstanceId id) const;
  Aabb instance_bounds(InstanceId id) const;  // world space
  void instance_free(InstanceId id);

  // Occluders: boxes (full extents `size`, placed by the transform) that hide from viewports with
  // occlusion culling on every instance lying wholly behind them.
  OccluderId occluder_create(WorldId world, const Transform3D& t, Vec3 size);
  // A surface of triangles (three indices per triangle into `points`, placed by the transform)
  // that hides what lies wholly behind it, such as the ground under hills. none for an index out
  // of range, a point that is not finite, or no whole triangle.
  OccluderId occluder_create_triangles(WorldId world, const Transform3D& t, std::span<const Vec3> points,
                                       std::span<const std::uint32_t> corners);
  void occluder_set_visible(OccluderId id, bool visible);
  const OccluderRecord* occluder(OccluderId id) const;
  void occluder_free(OccluderId id);

  LightId light_create(WorldId world, const Light& light);
  void light_set(LightId id, const Light& light);
  const Light* light(LightId id) const;
  void light_free(LightId id);

  // ---- Viewports ----
  // The main viewport shows the main world in the window (or the offscreen context).
  ViewportId main_viewport() const { return main_viewport_; }
  // Every viewport made and not freed, the main one included.
  std::vector<ViewportId> viewports() const;
  // The processor time of the viewport's last drawing in ms; −1 before its first (or when the
  // backend does not measure it).
  double viewport_cpu_ms(ViewportId id) const;
  ViewportId viewport_create(int width, int height, WorldId world);
  void viewport_set_size(ViewportId id, int width, int height);
  void viewport_set_world(ViewportId id, WorldId world);
  void viewport_set_camera(ViewportId id, const Camera& camera);
  const Camera* viewport_camera(ViewportId id) const;
  // Renders the 3D world at scale × the size (0.25 … 2), then scales the result to the size.
  void viewport_set_render_scale(ViewportId id, float scale);
  float viewport_render_scale(ViewportId id) const;
  void viewport_set_active(ViewportId id, bool active);
  Float2 viewport_size(ViewportId id) const;
  void viewport_set_occlusion_culling(ViewportId id, bool on);
  bool viewport_occlusion_culling(ViewportId id) const;
  // An offscreen viewport drawn on a transparent background (see ViewportRecord::transparent).
  void viewport_set_transparent(ViewportId id, bool transparent);
  // Draws the viewport as a panorama round its camera's position (see ViewportRecord::panorama).
  void viewport_set_panorama(ViewportId id, bool on);
  // Keeps the viewport's picture as linear HDR light (see ViewportRecord::hdr). The main
  // viewport refuses it.
  void viewport_set_hdr(ViewportId id, bool on);
  bool viewport_hdr(ViewportId id) const;
  // Antialiasing, texture filtering, mesh detail and occlusion quality of one viewport.
  void viewport_set_quality(ViewportId id, const ViewQuality& quality);
  ViewQuality viewport_quality(ViewportId id) const;
  // Shadow atlas size and soft-shadow filter for every viewport.
  void set_shadow_quality(const ShadowQuality& q) { shadow_quality_ = q; }
  const ShadowQuality& shadow_quality() const { return shadow_quality_; }
  // The main viewport's debug picture by its number: 0 the normal picture, 19 every mesh at full
  // detail (planned here, so every backend has it), the rest as the backend draws them. false,
  // with the picture unchanged, for a number that nobody here can draw.
  bool set_picture(int code);
  int picture() const { return picture_; }
  static constexpr int FULL_DETAIL = 19;
  // Level 0 row `row` of an RGBA8 texture (width × 4 bytes); empty for other formats, a row
  // outside the picture or an unknown id.
  std::vector<std::uint8_t> texture_row(TextureId id, int row) const;
  // A texture that shows the viewport's latest output, for materials.
  TextureId viewport_texture(ViewportId id);
  // The viewport's latest output as RGBA8 (sRGB, rows top to bottom), read back from the GPU;
  // empty when the backend draws no pixels or the viewport has not been drawn. Main thread, after
  // draw() (an after_draw hook is the place).
  std::vector<std::uint8_t> viewport_read(ViewportId id, int& width, int& height);
  // The same picture as linear RGBA floats (an HDR viewport keeps values above 1).
  std::vector<float> viewport_read_linear(ViewportId id, int& width, int& height);
  void viewport_free(ViewportId id);

  // ---- Frames ----
  // Callbacks run at the start of every draw(), before anything is planned; the handle removes
  // one again (0 is never handed out). A callback may add or remove hooks: those take effect
  // from the next frame.
  using HookId = std::uint64_t;
  HookId pre_draw_add(std::function<void()> fn);
  void pre_draw_remove(HookId id);
  void draw();
  // Runs once, right after the next draw() has handed its frame to the backend.
  void after_draw(std::function<void()> fn);
  // The next draw() has 3D work (an active viewport of some size), or somebody waits on it (an
  // after_draw callback). Without either, a frame whose 2D picture is unchanged need not be
  // drawn.
  bool wanted() const;
  // Turns every viewport off (the application is closing: nobody looks at its views any more).
  void views_off();
  const FrameStats& stats() const { return stats_; }
  // Seconds since the server started, as the shaders' TIME; tests set it.
  void set_time(double seconds) { time_override_ = seconds; }

  // The plan of one viewport as draw() would make it now, for tests and tools. Planning asks the
  // spatial index which squares of the world can show or shadow anything; `every` looks at every
  // instance instead, which must give the same plan (tests hold the index to that).
  ViewPlan plan_view(ViewportId id, bool every = false) const;

 private:
  std::uint64_t serial_ = 0;
  template <class Id, class Rec>
  using Table = std::unordered_map<std::uint32_t, std::unique_ptr<Rec>>;

  std::uint32_t next_id();
  MeshRecord* mesh_rec(MeshId id) const;
  TextureRecord* texture_rec(TextureId id) const;
  MaterialRecord* material_rec(MaterialId id) const;
  ShaderRecord* shader_rec(ShaderId id) const;
  BatchRecord* batch_rec(BatchId id) const;
  InstanceRecord* instance_rec(InstanceId id) const;
  ViewportRecord* viewport_rec(ViewportId id) const;
  void refresh_memory();
  // These three read the mesh table: the caller holds resources_mutex_.
  MeshRecord* mesh_find(MeshId id) const;
  Aabb batch_bounds_held(const BatchRecord* b) const;
  Aabb bounds_of(const InstanceRecord& inst) const;
  // The material an item draws with and its shader, defaults standing in for missing ones. Items
  // planned one after another mostly share a material, so the last answer is kept for one plan
  // (never longer: a record may be freed between plans).
  struct Looks {
    const RenderServer& server;
    MaterialId last{};
    const MaterialRecord* last_material = nullptr;
    const ShaderRecord* last_shader = nullptr;
    const MaterialRecord* material(MaterialId id, const ShaderRecord*& shader);
  };
  // `batch` is the record of the instance's batch (null when it has none or it is gone). The
  // caller holds resources_mutex_.
  bool make_item(const InstanceRecord& inst, const Aabb& bounds, const BatchRecord* batch,
                 const Camera& camera, float view_height, float lod_threshold, Looks& looks,
                 DrawItem& out) const;
  // Something that decides the instance's bounds, world or range changed: it is filed again in
  // the spatial index before the next plan.
  void touch(InstanceId id);
  void touch_users(const BatchRecord& b);
  void set_batch_of(InstanceRecord& inst, BatchId batch);
  void reindex() const;
  // An occluder prepared for one frame: in its own frame, with the eye there.
  struct Shield {
    Transform3D inverse;
    Vec3 half;
    Vec3 eye;
    float weight = 0;
  };
  static constexpr std::size_t kMaxShields = 64;
  std::vector<Shield> shields_for(Vec3 eye, WorldId world,
                                  const std::function<bool(const Aabb&)>& in_view) const;
  static bool occluded(const Aabb& bounds, const std::vector<Shield>& shields);
  // Triangle occluders: at most this many a frame (each costs every drawn item a few segment walks), the
  // largest as seen from the eye; a bounds is hidden when the segment from the eye to each of its corners
  // meets one of the same surface.
  static constexpr std::size_t kMaxSurfaces = 4;
  std::vector<const OccluderRecord*> surfaces_for(Vec3 eye, WorldId world,
                                                  const std::function<bool(const Aabb&)>& in_view) const;
  static bool behind_surface(const Aabb& bounds, Vec3 eye,
                             const std::vector<const OccluderRecord*>& surfaces);

  // Box occluders as planning reads them, worked out once when made, and the triangle occluders,
  // each filed by square so that a frame weighs only those that can be among the heaviest.
  struct ShieldBox {
    const OccluderRecord* rec = nullptr;
    Transform3D inverse;
    Vec3 half;
  };
  OccluderCells<ShieldBox> boxes_;
  OccluderCells<const OccluderRecord*> surfaces_;
  void forget_occluder(const OccluderRecord& o);

  std::unique_ptr<RenderBackend> backend_;
  std::uint32_t last_id_ = 0;
  std::mutex id_mutex_;  // guards last_id_

  // Meshes and textures may be created from worker threads.
  mutable std::mutex resources_mutex_;  // guards meshes_, textures_, mesh_bytes_, texture_bytes_
  Table<MeshId, MeshRecord> meshes_;
  Table<TextureId, TextureRecord> textures_;
  std::uint64_t mesh_bytes_ = 0;
  std::uint64_t texture_bytes_ = 0;

  Table<ShaderId, ShaderRecord> shaders_;
  Table<MaterialId, MaterialRecord> materials_;
  Table<BatchId, BatchRecord> batches_;
  InstanceSlotTable instances_;
  Table<LightId, LightRecord> lights_;
  Table<OccluderId, OccluderRecord> occluders_;
  std::unordered_map<std::uint32_t, Environment> worlds_;
  Table<ViewportId, ViewportRecord> viewports_;
  std::vector<ViewportId> viewport_order_;
  std::map<std::string, GlobalParam, std::less<>> globals_;
  Version globals_version_ = 1;

  WorldId main_world_{};
  ViewportId main_viewport_{};
  ShaderId default_shader_{};
  MaterialId default_material_{};
  ShadowQuality shadow_quality_;
  int picture_ = 0;

  std::vector<MeshId> freed_meshes_;  // guarded by resources_mutex_
  std::vector<TextureId> freed_textures_;
  std::vector<ShaderId> freed_shaders_;
  std::vector<BatchId> freed_batches_;
  std::vector<ViewportId> freed_viewports_;

  std::vector<std::function<void()>> after_draw_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::optional<double> time_override_;
  FrameStats stats_;
  std::vector<std::pair<HookId, std::function<void()>>> pre_draw_;
  HookId last_hook_ = 0;

  // The spatial index, brought up to date by the first plan after a change.
  mutable RenderGrid grid_;
  mutable std::vector<InstanceId> dirty_;
  std::unordered_map<std::uint32_t, std::vector<InstanceId>> batch_users_;  // batch → instances drawing it
  std::uint64_t batch_bytes_ = 0;  // the instance data of every batch
};

}  // namespace kiv
