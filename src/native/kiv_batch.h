#pragma once
// The native batcher: a faster sorter of the static map into batch sets, and the GPU instance
// rows of a batch. It follows the same rules as the application's sorter and gives equal sets for
// equal input; callers fall back to their own code when `crunch` answers null or a call answers
// nothing.
#include <optional>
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
};

}  // namespace kiv
