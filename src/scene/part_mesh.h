#pragma once
// A mesh instance of the render world carried by a node: a part's own mesh under its pivot, or
// its shadow copy. The instance follows the node's global transform and visibility each frame
// (and whenever `sync` is called); it draws nothing while the node is outside the scene tree.
#include <string_view>

#include "platform/node.h"
#include "platform/render_types.h"

namespace kiv {

class RenderServer;

class PartMesh : public Node3D {
 public:
  explicit PartMesh(RenderServer* rs, std::string name = "Mesh");
  ~PartMesh() override;

  void set_mesh(MeshId mesh);
  void set_material(MaterialId material);
  bool set_param(std::string_view name, ShaderValue value);
  void set_shadow(ShadowMode mode);
  void set_layer_mask(std::uint32_t mask);
  // Pushes the node's global transform and visibility to the instance.
  void sync();
  // The same with the global transform and visibility in the tree worked out by the caller (a
  // node that places many meshes under it).
  void sync_at(const Transform3D& global, bool shown);

  MeshId mesh() const { return mesh_; }
  MaterialId material() const { return material_; }
  ShadowMode shadow() const { return shadow_; }
  std::uint32_t layer_mask() const { return layers_; }
  InstanceId instance() const { return instance_; }
  RenderServer* server() const { return rs_; }
  // Drawn: visible in the tree, not taken out of the scene, with a mesh.
  bool drawn() const;

  // Entering the scene tree, the instance moves to the world of the nearest WorldNode above
  // (an offscreen view's scene), else the main world.
  void enter_tree() override;
  void exit_tree() override;
  void process(double) override { sync(); }

 private:
  RenderServer* rs_;
  InstanceId instance_{};
  MeshId mesh_{};
  MaterialId material_{};
  ShadowMode shadow_ = ShadowMode::on;
  std::uint32_t layers_ = 1;
  bool left_ = false;  // left the scene tree: nothing draws until it enters again
};

}  // namespace kiv
