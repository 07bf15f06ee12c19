#pragma once
// The phone map: prebaked cells in place of the full static map.
#include "world/world.h"

namespace kiv {

class Near : public World {
 public:
  Near() { set_name("Near"); }
};

}  // namespace kiv
