#pragma once
// The files that give the sample place its look: a colour and a normal picture for every library
// material the client draws, the six standard sky pictures, and the sky-openness record of the
// sample town's head. The pictures are generated (small, seamless, each material its own hue and
// grain) so that a new user's first run fetches every file it asks for. The same call always
// gives the same bytes. The town's sky-openness record is in sky_record.h, part of its head.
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
};

}  // namespace kiv::testserver
