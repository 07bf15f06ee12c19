#pragma once
// The frame-phase timer: how long each phase of the frame takes, as medians over 60 drawn frames.
// Four marks fall in every frame in this order, each ending the phase named after it:
//   "loop and physics"  the tree's per-frame signal (the loop's queue done, before the callbacks)
//   "nodes"             this node's own per-frame callback, which runs after every other node's
//   "put off"           the renderer's pre-draw hooks (the deferred work before drawing is done)
//   "drawing"           the renderer's post-draw callback (the frame handed to the backend)
// A mark appends the milliseconds since the previous mark to its name's list. The node exists
// only while `run` waits. Main thread only.
#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/node.h"
#include "platform/task.h"

namespace kiv {

class RenderServer;

class Split : public Node {
 public:
  static constexpr int PRIORITY = 1 << 30;  // after every other node's per-frame callback
  static constexpr int DRAWS = 60;          // post-draw signals `run` waits for
  // The longest `run` waits for its draws: without a renderer that draws, it answers what it has.
  static inline double wait_most_s = 20;
  static constexpr std::array<std::string_view, 4> NAMES = {"loop and physics", "nodes", "put off",
                                                            "drawing"};

  Split();

  // Appends the milliseconds since the previous mark (0 for the very first) to `name`'s list.
  void mark(std::string_view name);
  // The element at index count / 2 of the sorted list, rounded to 0.01; 0 for an empty list.
  static double median(std::vector<double> list);
  // The median of every name marked so far (the four names always present).
  nlohmann::json medians() const;

  void process(double) override { mark("nodes"); }

  // Adds a timer under `parent`, waits for DRAWS post-draw signals of the renderer `rs` (the
  // engine's when null; at most wait_most_s), frees the timer and answers the medians by name.
  static Task<nlohmann::json> run(Node& parent, RenderServer* rs = nullptr);

  std::map<std::string, std::vector<double>, std::less<>> lists;

 private:
  std::optional<double> last_;
};

}  // namespace kiv
