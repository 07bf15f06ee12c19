#pragma once
// The shader warm-up: once per map, each common finish and single-mesh material is drawn for a
// few frames right in front of the camera, one plain mesh and one single-instance batch each, so
// that the renderer prepares their programs before the map shows them. The node frees itself
// (and everything it drew) after four frames, and goes with the world if the world goes first.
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

  // The materials drawn, in order (tests read them).
  std::vector<MaterialId> materials;
  int frames = 0;

 private:
  RenderServer* rs_;
  MeshId box_{};
  std::vector<BatchId> batches_;
  std::vector<InstanceId> instances_;
};

}  // namespace kiv
