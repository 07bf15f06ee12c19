#pragma once
// Bakes the prebaked cells of a map from its head and rows, for the test game server to offer
// under "/phone/": the index ("index.json"), one Zstandard file per cell ("c<L_X_Y>") for the four
// levels, and one picture file. Level 0 holds every visible row of its 128 × 128 square; each
// coarser level merges its four children, leaves out rows too small to see from that far and
// simplifies each row's mesh with the mesh simplifier the native batcher uses for its levels of
// detail. Every row keeps its triangles in one run of its surface, so a client can cut it out.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kiv {

class CellBake {
 public:
  static constexpr double SIDE = 128;  // side of a level-0 cell
  static constexpr int LEVELS = 4;

  struct Baked {
    std::map<std::string, std::string> files;  // name under "/phone/" → bytes
    int cells = 0;
  };
  // Side of each layer of the cut-out picture file.
  static constexpr int HOLES_EDGE = 8;
  // Nothing baked (an empty set) when the head does not describe the rows. With `holes` above 0
  // (a test switch: the generated maps have no pictured faces) every fifth drawn opaque row goes
  // on the cut-out surface, naming layer row modulo `holes`, and a second picture file of that
  // many layers is written in BC7: layer k one colour of its own, with the top left quarter of
  // its largest two levels cut out.
  static Baked bake(const nlohmann::json& head, std::string_view bin, double side = SIDE, int holes = 0);
};

}  // namespace kiv
