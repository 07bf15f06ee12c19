#pragma once
// The map's water boxes and the question whether a point lies in water. The camera asks every
// frame, so the test is a scan over the boxes that allocates nothing. Both the desktop world and
// the phone map keep them, whether or not the map's rows are ever laid out.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/math.h"

namespace kiv {

class WaterBoxes {
 public:
  // A box: centre and size, axis-aligned.
  struct Box {
    Vec3 centre;
    Vec3 size;
  };

  // The head's "water" list; entries that are not six finite numbers are skipped with a warning,
  // and a value that is no list leaves the map dry.
  void set(const nlohmann::json& water);
  void clear() { boxes_.clear(); }
  // Whether p lies strictly inside one of the boxes (a point on a face is outside).
  bool holds(Vec3 p) const;
  std::size_t size() const { return boxes_.size(); }

 private:
  std::vector<Box> boxes_;
};

}  // namespace kiv
