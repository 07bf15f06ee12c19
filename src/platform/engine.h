#pragma once
// The engine's own options and its main loop. Options that are the engine's (`--headless`,
// `--quit-after SECONDS`, `--screenshot PATH`) are taken out of the command line here, so the
// client only ever sees its own.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/scene_tree.h"

namespace kiv {

class Input;
class RenderServer;
class Window;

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
  // frees the tree's nodes before returning. Draws through a window when there is a display,
  // offscreen GL when there is none, and the null renderer with --headless (or when no GL
  // context can be had). With --quit-after and --screenshot, the last frame is written as PNG.
  static int run(SceneTree& tree);

  // The render server every 3D and 2D drawer uses, the window (null when offscreen or headless)
  // and the input queue the window fills. Started at the first call (so nodes made before run()
  // may use them) from the options set, and ended when run() returns; null after that until
  // options are set again. Main thread only.
  static RenderServer* render();
  static Window* window();
  static Input& input();
  // Called when the user asks to close the window; without a handler the tree quits with 0.
  static void set_close_handler(std::function<void()> handler);
  // The frame cap from now on, in frames per second (0: none). Main thread only.
  static void set_max_fps(double fps);
};

}  // namespace kiv
