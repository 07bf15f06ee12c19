#pragma once
// The engine's own options and its main loop. Options that are the engine's (`--headless`,
// `--quit-after SECONDS`, `--screenshot PATH`) are taken out of the command line here, so the
// client only ever sees its own.
#include <optional>
#include <string>
#include <vector>

#include "platform/scene_tree.h"

namespace kiv {

struct EngineOptions {
  bool headless = false;
  std::optional<double> quit_after;  // seconds of wall time, then quit with code 0
  std::string screenshot;            // with quit_after: the last frame is written here as PNG
  double max_fps = 60.0;
  std::vector<std::string> user_args;  // everything that is not the engine's, in order
};

class Engine {
 public:
  static EngineOptions parse(int argc, const char* const* argv);
  static const EngineOptions& options();
  static void set_options(EngineOptions o);

  // Runs frames until the tree quits; answers the exit code. Ends every task still alive and
  // frees the tree's nodes before returning.
  static int run(SceneTree& tree);
};

}  // namespace kiv
