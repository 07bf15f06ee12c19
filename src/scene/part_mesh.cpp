/*
 * Ties one render-server instance to a scene node. The mesh, material, shadow and layer setters
 * record their value and forward it, while the sync calls push pose and visibility together. From
 * exit_tree until the next enter_tree, `left_` overrides whatever visibility the tree or a caller
 * reports.
 */
#include "scene/part_mesh.h"

#include "platform/render_server.h"
#include "platform/world_node.h"

namespace kiv {

PartMesh::PartMesh(RenderServer* rs, std::string name) : Node3D(std::move(name)), rs_(rs) {
  if (!rs_) return;
  instance_ = rs_->instance_create(rs_->main_world());
  // Hidden until a sync supplies a pose, so the instance doesn't show at its default place first.
  rs_->instance_set_visible(instance_, false);
}

PartMesh::~PartMesh() {
  if (rs_ && instance_ != InstanceId::none) rs_->instance_free(instance_);
}

void PartMesh::set_mesh(MeshId mesh) {
  mesh_ = mesh;
  if (rs_) rs_->instance_set_mesh(instance_, mesh);
}

void PartMesh::set_material(MaterialId material) {
  material_ = material;
  if (rs_) rs_->instance_set_material(instance_, material);
}

// The value goes straight to the instance and no copy is kept here; without a server the result is
// false.
bool PartMesh::set_param(std::string_view name, ShaderValue value) {
  return rs_ && rs_->instance_set_param(instance_, name, std::move(value));
}

void PartMesh::set_shadow(ShadowMode mode) {
  shadow_ = mode;
  if (rs_) rs_->instance_set_shadow(instance_, mode);
}

void PartMesh::set_layer_mask(std::uint32_t mask) {
  layers_ = mask;
  if (rs_) rs_->instance_set_layers(instance_, mask);
}

bool PartMesh::drawn() const { return !left_ && visible_in_tree() && mesh_ != MeshId::none; }

void PartMesh::sync() {
  if (!rs_) return;
  rs_->instance_set_pose(instance_, global_transform(), !left_ && visible_in_tree());
}

void PartMesh::sync_at(const Transform3D& global, bool shown) {
  if (!rs_) return;
  rs_->instance_set_pose(instance_, global, !left_ && shown);
}

void PartMesh::enter_tree() {
  // Must be cleared before the sync below, which would otherwise push the instance as hidden.
  left_ = false;
  if (rs_) {
    WorldId w = WorldNode::of(this);
    rs_->instance_set_world(instance_, w == WorldId::none ? rs_->main_world() : w);
  }
  sync();
}

void PartMesh::exit_tree() {
  left_ = true;
  if (rs_) rs_->instance_set_visible(instance_, false);
}

}  // namespace kiv
