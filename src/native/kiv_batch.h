#pragma once
// The native batcher: a faster sorter of the static map into batch sets, and the GPU instance
// rows of a batch. It follows the same rules as the application's sorter and gives equal sets for
// equal input; callers fall back to their own code when `crunch` answers null or a call answers
// nothing.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "world/batch_set.h"
#include "world/map_head.h"
#include "world/map_rows.h"

namespace kiv {

class KivBatch {
 public:
  // The one instance, made on first call; null when the environment variable KIV_BATCH is "gd" or
  // "0".
  static KivBatch* crunch();
  // Whether a KIV_BATCH value (null when unset) allows the batcher.
  static bool wanted(const char* env);

  // Batch sets of all rows, face pictures and truss lattices, mesh-face pictures excluded.
  std::optional<BatchSet> sort(const MapHead& head, const MapRows& rows) const;
  // GPU instance rows, 20 floats per entry. Safe to call from several threads at once.
  std::optional<std::vector<float>> rows(const std::vector<Instance>& entries, bool lies, Vec3 mid,
                                         Vec3 span) const;

  // Coarser corner lists of one terrain chunk, finest first, one per entry of `errors` (the
  // largest height error each may make, in thousandths of the chunk's extent). The chunk's outer
  // edge and the borders between ground materials stay where they are, so neighbouring chunks
  // and material seams still meet. `positions` holds x, y, z per vertex, `materials` 4 bytes per
  // vertex. A level that could not be made coarser than the one before it ends the list.
  // Nothing for malformed input. Safe to call from several threads at once.
  std::optional<std::vector<std::vector<std::uint32_t>>> land_lods(std::span<const float> positions,
                                                                   std::span<const std::int32_t> corners,
                                                                   std::span<const std::uint8_t> materials,
                                                                   std::span<const float> errors) const;
  // Coarser corner lists of a much-drawn mesh (trees, bushes), finest first: each keeps about
  // its `ratios` share of the triangles. Leaf cards often meet on shared stems that edge
  // collapses may not touch, so where the careful simplifier stops well short of a share the
  // coarse one takes over. Nothing for malformed input. Safe to call from several threads at once.
  std::optional<std::vector<std::vector<std::uint32_t>>> twig_lods(std::span<const float> positions,
                                                                   std::span<const std::uint32_t> corners,
                                                                   std::span<const float> ratios) const;
  // `ids` reordered farthest from `eye` first, ties in their given order; `positions` holds x, y, z
  // per id. A position that is not finite counts as farthest. Nothing when the counts disagree.
  std::optional<std::vector<std::int32_t>> nearest(std::span<const std::int32_t> ids,
                                                   std::span<const float> positions, Vec3 eye) const;
};

}  // namespace kiv
