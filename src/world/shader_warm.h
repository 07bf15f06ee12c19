#pragma once
// The shader warm-up: once per map, each common finish and single-mesh material is drawn for a
// few frames right in front of the camera, one plain mesh and one single-instance batch each, so
// that the renderer prepares their programs before the map shows them. The node frees itself
// (and everything it drew) after four frames, and goes with the world if the world goes first.
// The world adds the terrain's own materials (ground, sea, water surfaces, grass) with `add`:
// the renderer builds programs per shader, so only drawing those very materials prepares them.
#include <vector>

#include "platform/node.h"
#include "platform/render_types.h"

namespace kiv {

class RenderServer;

class ShaderWarm : public Node {
 public:
  static constexpr int FRAMES = 4;
  explicit ShaderWarm(RenderServer* rs);
  ~ShaderWarm() override;
  void process(double dt) override;
  // Draws another material (not the warm-up's: it stays its owner's) for the frames left.
  void add(MaterialId material);
  // Draws a far-cell material (not the warm-up's either) on one triangle laid out as the far
  // cells' meshes are (positions, normals, UVs, colours and a byte custom channel), casting no
  // shadow, for the frames left.
  void add_cell(MaterialId material);

  // The materials drawn, in order (tests read them).
  std::vector<MaterialId> materials;
  int frames = 0;

 private:
  void draw_(MaterialId material);

  RenderServer* rs_;
  std::vector<MaterialId> own_;  // made here (the plain picture materials), freed here
  MeshId box_{};
  MeshId triangle_{};
  std::vector<BatchId> batches_;
  std::vector<InstanceId> instances_;
};

}  // namespace kiv
