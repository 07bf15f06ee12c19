#pragma once
// One streaming entry of the static map: a single batch set of a primitive shape, or every batch
// set of one mesh shape, so that the mesh is fetched once. Items are made by the world's build,
// measured from the eye, fetched nearest first and dropped from the list once drawn.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ask.h"
#include "world/batch_set.h"

namespace kiv {

struct Item {
  static constexpr float UNMEASURED = 400;

  float d = UNMEASURED;  // distance of the item's nearest instance
  std::string shape;     // the shape of its batch sets
  std::vector<std::pair<BatchKey, std::vector<Instance>>> sets;
  // Orders the item's downloads and pool jobs; made by the first prefetch for mesh items, else
  // when fetching starts.
  AskPtr ask;
  bool taken = false;  // fetching has started
};

using ItemPtr = std::shared_ptr<Item>;

}  // namespace kiv
