#pragma once
// Runs of draw items that the GL backend draws with one instanced call. Items of one shader and
// material that follow each other in the draw order, are opaque and written to depth, and differ
// only in their transform and instance uniforms are gathered by mesh (and level of detail): each
// gathering is one run, its items' transforms and instance values going to the GPU as
// per-instance attributes. Among such items the order only serves early depth rejection, so
// gathering them changes nothing in the picture; items of a mesh keep their order within the run.
// Everything else (blended items, stencils, batches, shaders whose output depends on the order or
// on INSTANCE_ID, instance uniforms that cannot be attributes) stands alone in a run of one.
//
// Knows nothing of GL, so that how runs are formed can be checked without a context.
#include <cstdint>
#include <vector>

#include "platform/render_backend.h"

namespace kiv {

class GlInstanceRuns {
 public:
  // Instance uniforms travel as attributes at these locations, one each, at most kSlots.
  static constexpr int kSlots = 4;
  static constexpr int kFirstSlot = 12;

  struct Run {
    std::uint32_t first = 0;  // index into the ordered items
    std::uint32_t count = 0;
  };

  // Whether every instance uniform of the shader can be a per-instance attribute (a float or a
  // float vector, at most kSlots of them); a shader without instance uniforms can.
  static bool carries(const ShaderInfo& info);
  // The carried instance uniforms of the shader in declaration order (indices into
  // info.uniforms); empty when it has none or does not carry them.
  static std::vector<int> slots(const ShaderInfo& info);
  // Whether items of this shader and material may be drawn together in any order.
  static bool mergeable(const ShaderInfo& info, const MaterialRecord& material);

  // Reorders `items` (the items a pass draws, in draw order) into runs and lists them in `runs`,
  // which cover every item once, in order. With `merge` off every item is a run of its own.
  void form(std::vector<const DrawItem*>& items, std::vector<Run>& runs, bool merge = true);

 private:
  struct Group {
    const MeshRecord* mesh = nullptr;
    int lod = 0;
    int head = -1, tail = -1;
    std::uint32_t count = 0;
  };
  void gather(std::vector<const DrawItem*>& items, std::size_t begin, std::size_t end,
              std::vector<Run>& runs);

  // Scratch kept between frames.
  std::vector<Group> groups_;
  std::vector<int> next_;
  std::vector<int> table_;
  std::vector<const DrawItem*> out_;
};

}  // namespace kiv
