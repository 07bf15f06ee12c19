#pragma once
// The car photo tool: one picture of every car a game server lists, for the garage's car cards.
// Each car of the server's "/cars.json" is read with the car model reader, built in an offscreen
// view of 512 × 288 pixels, framed from its bounding box, and saved as a lossy WebP file named by
// the car's id ("<id>.webp") in the output folder, the same id under which the garage later asks
// for its photo. A car whose model does not load is reported ("PHOTO missing <name>") and
// skipped; one whose textures are still missing after 15 s is photographed as it stands.
//
// Nothing in the client calls it: a developer starts it through `kiv-photos`. Main thread only.
// The car ids come from the server and become file names, so only ids of digits are used.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/math.h"
#include "platform/task.h"

namespace kiv {

class Node;
class RenderServer;
class SceneTree;

class Photos {
 public:
  static constexpr int W = 512, H = 288;
  static constexpr float QUALITY = 0.85f;
  static constexpr double SETTLE_MS = 250;  // the least wait after the camera is placed
  static constexpr double MOST_MS = 15000;  // the longest wait for a car's assets

  // Where the pictures come from: the server's base address and its direct file fetch.
  struct Source {
    std::string server;
    std::function<Task<std::optional<std::string>>(std::string path)> fetch;
  };

  // True for a car id that may name a file: 1 to 20 ASCII digits, nothing else.
  static bool name_ok(std::string_view id);
  // The camera's place for a car with that bounding box, looking at its centre.
  static Transform3D framing(Vec3 lo, Vec3 hi);

  // Photographs every listed car into `folder` (made if missing); answers how many pictures were
  // written, or −1 when the list cannot be read or the folder made. Lines go to the log.
  static Task<int> run(Source source, std::string folder, SceneTree* tree);
};

}  // namespace kiv
