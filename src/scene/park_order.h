#pragma once
// The order in which parked parts are built: farthest from the eye first, so that the nearest
// is taken last off the end of the list. The native batcher gives the same order faster; this
// plain sort is used without it and whenever its answer is not a permutation of the list.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/math.h"

namespace kiv {

class KivBatch;

class ParkOrder {
 public:
  // More parked parts than this go to the native batcher.
  static constexpr std::size_t NATIVE_FROM = 16;

  // Positions 0 … n-1 (x, y, z each in `positions`), farthest from `eye` first by squared
  // distance, ties in list order; a position that is not finite counts as farthest.
  static std::vector<std::int32_t> plain(std::span<const float> positions, Vec3 eye);
  // The same order, from `native` when it is given, the list is longer than NATIVE_FROM and its
  // answer is a permutation of the positions.
  static std::vector<std::int32_t> of(std::span<const float> positions, Vec3 eye, const KivBatch* native);
};

}  // namespace kiv
