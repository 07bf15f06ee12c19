/*
 * Draws a list of materials on tiny meshes held in front of the camera for FRAMES calls of
 * `process`, then queues its own node to be freed. The constructor gathers the first materials and
 * hands each to `draw_`; later ones join through `add` or `add_cell`. All of them leave their
 * handles in `instances_`, which `process` moves and the destructor frees. The render server must
 * outlive the node, because the destructor still calls it.
 */
#include "world/shader_warm.h"

#include "platform/camera.h"
#include "platform/render_server.h"
#include "platform/shader_library.h"
#include "scene/part_looks.h"

namespace kiv {

ShaderWarm::ShaderWarm(RenderServer* rs) : Node("ShaderWarm"), rs_(rs) {
  // Switched on before the null test, so that a node without a render server still reaches
  // `process` and queues itself to be freed.
  set_process(true);
  if (!rs_) return;
  // A box 0.01 on each side.
  MeshArrays m;
  const float h = 0.005f;
  const Vec3 faces[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const Vec3& f : faces) {
    // The Y axis crossed with a normal along Y is zero, so those two faces take X as their first
    // tangent. The corners lie at ±1 on each axis until `h` brings them to ±0.005.
    const Vec3 u = std::abs(f.y) > 0.5f ? Vec3{1, 0, 0} : Vec3{0, 1, 0}.cross(f);
    const Vec3 v = f.cross(u);
    const auto base = std::uint32_t(m.positions.size());
    for (Vec3 p : {f - u - v, f + u - v, f + u + v, f - u + v}) {
      m.positions.push_back(p * h);
      m.normals.push_back(f);
      m.uvs.push_back({0, 0});
    }
    for (std::uint32_t i : {0u, 2u, 1u, 0u, 3u, 2u}) m.indices.push_back(base + i);
  }
  box_ = rs_->mesh_create(std::move(m));
  PartLooks& looks = PartLooks::of(rs_);
  for (const char* f : {"", "Plastic", "Concrete", "Glass", "Clear", "Neon"}) materials.push_back(looks.finish_of(f));
  materials.push_back(looks.glazed({1, 1, 1, 1}, false));
  materials.push_back(looks.glazed({1, 1, 1, 1}, true));
  materials.push_back(looks.painted({1, 1, 1}, 0, false));
  materials.push_back(looks.painted({1, 1, 1}, 0, true));
  for (const char* f : {":0", ":2", ":4", ":6", ":32"}) materials.push_back(looks.finish_of(f));
  for (const char* file : {"part_overlay.glsl", "part_glued.glsl"}) {
    auto text = ShaderLibrary::read(file);
    if (!text) continue;
    // Plain variants, made here and kept by the renderer only while the warm-up lasts.
    materials.push_back(rs_->material_create(rs_->shader_create(*text)));
    // Only what is created here enters `own_`; the other materials come from `PartLooks` or from
    // callers, and the destructor leaves them alone.
    own_.push_back(materials.back());
  }
  for (MaterialId mat : materials) draw_(mat);
}

void ShaderWarm::add(MaterialId mat) {
  // Once the last frame is counted, `process` only queues the node to be freed, so a late material
  // is dropped without entering the list.
  if (!rs_ || mat == MaterialId::none || frames >= FRAMES) return;
  materials.push_back(mat);
  draw_(mat);
}

void ShaderWarm::add_cell(MaterialId mat) {
  if (!rs_ || mat == MaterialId::none || frames >= FRAMES) return;
  if (triangle_ == MeshId::none) {
    MeshArrays m;
    m.positions = {{0, 0, 0}, {0.01f, 0, 0}, {0, 0.01f, 0}};
    m.normals.assign(3, {0, 0, 1});
    m.uvs = {{0, 0}, {1, 0}, {0, 1}};
    m.colours.assign(3, {1, 1, 1, 1});
    m.custom_unorm.assign(3, {0, 0, 0, 0});
    m.indices = {0, 1, 2};
    triangle_ = rs_->mesh_create(std::move(m));
  }
  materials.push_back(mat);
  const InstanceId node = rs_->instance_create(rs_->main_world());
  rs_->instance_set_mesh(node, triangle_);
  rs_->instance_set_material(node, mat);
  rs_->instance_set_shadow(node, ShadowMode::off);
  rs_->instance_set_cull_margin(node, 16384);
  instances_.push_back(node);
}

void ShaderWarm::draw_(MaterialId mat) {
  static constexpr float kRow[20] = {0.01f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, 0.01f, 0, 1, 1, 1, 1, 0, 0, 0, 0};
  {
    InstanceId plain = rs_->instance_create(rs_->main_world());
    rs_->instance_set_mesh(plain, box_);
    rs_->instance_set_material(plain, mat);
    rs_->instance_set_cull_margin(plain, 16384);
    BatchId b = rs_->batch_create(box_);
    rs_->batch_set_buffer(b, kRow);
    InstanceId batch = rs_->instance_create(rs_->main_world());
    rs_->instance_set_batch(batch, b);
    rs_->instance_set_material(batch, mat);
    rs_->instance_set_cull_margin(batch, 16384);
    instances_.push_back(plain);
    instances_.push_back(batch);
    batches_.push_back(b);
  }
}

ShaderWarm::~ShaderWarm() {
  if (!rs_) return;
  for (InstanceId i : instances_) rs_->instance_free(i);
  for (BatchId b : batches_) rs_->batch_free(b);
  if (box_ != MeshId::none) rs_->mesh_free(box_);
  if (triangle_ != MeshId::none) rs_->mesh_free(triangle_);
  // The two plain picture materials belong to the warm-up alone.
  for (MaterialId m : own_)
    if (!PartLooks::of(rs_).shared(m)) {
      // The shader handle is read while the material still exists; after `material_free` there
      // would be nothing left to ask for it.
      const ShaderId s = rs_->material_shader(m);
      rs_->material_free(m);
      rs_->shader_free(s);
    }
}

void ShaderWarm::process(double) {
  if (!rs_ || frames >= FRAMES) {
    queue_free();
    return;
  }
  ++frames;
  if (const Camera* cam = rs_->viewport_camera(rs_->main_viewport())) {
    Transform3D at;
    // The camera looks along the negative of its third basis column, so this point is four units
    // ahead of it. Instances added since the last call get their place here too. A call without a
    // camera moves nothing but still counts as a frame.
    at.origin = cam->position() - cam->transform.basis.column(2) * 4.0f;
    for (InstanceId i : instances_) rs_->instance_set_transform(i, at);
  }
}

}  // namespace kiv
