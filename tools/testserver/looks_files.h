#pragma once
// The files that give the sample place its look: a colour and a normal picture for every library
// material the client draws, the six standard sky pictures, and the sky-openness record of the
// sample town's head. The pictures are generated (small, seamless, each material its own hue and
// grain) so that a new user's first run fetches every file it asks for. The same call always
// gives the same bytes.
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace kiv::testserver {

class LooksFiles {
 public:
  // Store name → PNG bytes: "material/<file>_c", "material/<file>_n" (the older picture set
  // under "old_" names, as the client asks for them) and "asset/rbx/platform/sky/sky512_<face>.tex".
  static std::vector<std::pair<std::string, std::string>> pictures();
  // The sky-openness record of a map whose solid boxes are [x0, y0, z0, x1, y1, z1]: chunks of
  // 64 units over the town from y 0 to 128, open sky (255) above every box, 0 inside one and a
  // dim 40 under one.
  static nlohmann::json seen(const std::vector<std::array<float, 6>>& solids);
};

}  // namespace kiv::testserver
