#pragma once
// Sorting the static map's rows into batch sets. The native batcher does it when present; these
// rules run in the application whenever it is absent or refuses, and both give equal sets.
#include "world/batch_set.h"
#include "world/map_head.h"
#include "world/map_rows.h"

namespace kiv {

class KivBatch;
class Batches;

class MapSorter {
 public:
  // Fills `sets` with every row's instances, face pictures, truss lattices and mesh-face
  // pictures. Uses `native` when given and it answers; returns whether it did. With `collision`,
  // every row that collides also gets its static collider there, in row order, on either path.
  static bool sort(const MapHead& head, const MapRows& rows, BatchSet& sets, KivBatch* native = nullptr,
                   Batches* collision = nullptr);
  // The static colliders of every colliding row, in row order.
  static void collide(const MapRows& rows, Batches& collision);

  // The application's own sorter: rows, truss lattices and face pictures, not mesh-face pictures.
  static void sort_plain(const MapHead& head, const MapRows& rows, BatchSet& sets);
};

}  // namespace kiv
