#pragma once
// Sorting the static map's rows into batch sets. The native batcher does it when present; these
// rules run in the application whenever it is absent or refuses, and both give equal sets.
#include "world/batch_set.h"
#include "world/map_head.h"
#include "world/map_rows.h"

namespace kiv {

class KivBatch;

class MapSorter {
 public:
  // Fills `sets` with every row's instances, face pictures, truss lattices and mesh-face
  // pictures. Uses `native` when given and it answers; returns whether it did.
  static bool sort(const MapHead& head, const MapRows& rows, BatchSet& sets, KivBatch* native = nullptr);

  // The application's own sorter: rows, truss lattices and face pictures, not mesh-face pictures.
  static void sort_plain(const MapHead& head, const MapRows& rows, BatchSet& sets);
};

}  // namespace kiv
