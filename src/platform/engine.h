#pragma once
// The engine's own options and its main loop. Options that are the engine's (`--headless`,
// `--quit-after SECONDS`, `--screenshot PATH`) are taken out of the command line here, so the
// client only ever sees its own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scene_tree.h"

namespace kiv {

class Input;
class RenderServer;
class Window;

struct EngineOptions {
  bool headless = false;
  std::optional<double> quit_after;    // seconds of wall time, then close as on a close request
  std::string screenshot;              // with quit_after: the last frame is written here as PNG
  double max_fps = 60.0;               // the frame cap until one is set (0: none)
  std::vector<std::string> user_args;  // everything that is not the engine's, in order
  // The program's own run (not a test's): a close that the main thread cannot get to, because
  // it is held inside one frame, is finished by a watcher thread, which closes the sockets and
  // ends the process (see exit_watch.h).
  bool watch_exit = false;
};

class Engine {
 public:
  static EngineOptions parse(int argc, const char* const* argv);
  static const EngineOptions& options();
  static void set_options(EngineOptions o);

  // Runs frames until the tree quits; answers the exit code. Ends every task still alive and
  // frees the tree's nodes before returning. Draws through a window when there is a display,
  // offscreen GL when there is none, and the null renderer with --headless (or when no GL
  // context can be had). When --quit-after's time is up the close handler runs as for a close
  // request (the tree quits with 0 when it has not quit 2 s later); with --screenshot the frame
  // drawn at that time is written as PNG.
  static int run(SceneTree& tree);

  // The render server every 3D and 2D drawer uses, the window (null when offscreen or headless)
  // and the input queue the window fills. Started at the first call (so nodes made before run()
  // may use them) from the options set, and ended when run() returns; null after that until
  // options are set again. The window is null too once its display went away. Main thread only.
  static RenderServer* render();
  static Window* window();
  static Input& input();
  // The graphics card's name as the driver gives it; "" without a GL context (or before the
  // graphics started).
  static std::string gpu();
  // Called when the user asks to close the window, and on SIGINT or SIGTERM (with or without a
  // window; a second signal ends the process at once); without a handler the tree quits with 0.
  // A lost display connection also comes here, after which nothing is drawn any more. With
  // `watch_exit` a signal, --quit-after's time and the display's loss are seen on a thread of
  // their own even while a frame runs: when the main thread stays held up in a frame after
  // that, the process ends with 0 within about a quarter of a second, its WebSockets closed
  // with 1000. (With --screenshot the time waits for its frame.)
  // For tests, KIV_SLOW_FRAMES="MS:PATH" makes every frame take MS milliseconds more on the main
  // thread while the file PATH exists, as a software rasteriser's frame would.
  static void set_close_handler(std::function<void()> handler);
  // Asked after each frame whose drawing the render server does not want (no 3D work, nobody
  // waiting on it): true when the 2D picture is the one last drawn. Such a frame is neither
  // drawn nor presented, unless input came during it or a second has passed since the last
  // frame drawn. Without a check every frame is drawn.
  static void set_still_check(std::function<bool()> still);
  // After a few still frames in a row the loop also runs the tree less often (STILL_FRAME_US
  // apart), so a screen that does nothing costs next to nothing; work posted to the loop and, with
  // a window, input waiting end the pause at once. While a hold is taken (an automation
  // controller listening, whose requests are read by the frames) frames keep their pace.
  static void hold_pace(bool on);
  static constexpr std::uint64_t STILL_FRAME_US = 50'000;
  static constexpr int STILL_SETTLE = 3;  // still frames before the pace slows
  // Asks that the next frame start as soon as this one ends (QUICK_FRAME_US at the least) instead
  // of at the frame cap, when nothing is drawn (headless, or without GL): no display shows those
  // frames, and a wait that is counted in frames (a loading screen that waits for smooth frames,
  // a socket polled once a frame) then does not wait a refresh for each. Holds for the frame
  // after the one that asked only: whoever wants it asks again every frame, so nothing is left
  // running fast by a caller that went away. Main thread only.
  static void quick_frame();
  // True when the frame under way asked for a quick next frame (new options forget an ask).
  static bool quick_asked();
  // A headless frame of a join costs well under a millisecond: with 2 ms between them the five
  // smooth frames that end a loading screen took 10 ms of waiting alone. Half a millisecond still
  // runs the work posted between frames.
  static constexpr std::uint64_t QUICK_FRAME_US = 500;
  // Called with true when the application goes to the background (minimised, or sent away on a
  // phone) and with false when it comes back.
  static void set_pause_handler(std::function<void(bool)> handler);
  // Tells the pause handler (if any) that the application went to the background or came back;
  // the run loop calls it from the window's notifications.
  static void background(bool on);

  // The frame cap in frames per second; 0, or anything that is not a positive number, is none.
  static void set_frame_cap(double fps);
  static double frame_cap();
  // The length of a frame for a cap and the display's refresh rate (0 when unknown, or without
  // a window): 1/cap; with no cap, one refresh of the display, and 1/60 s when that is unknown,
  // so that drawing offscreen or headless never runs unpaced. Never 0.
  static std::uint64_t frame_interval_us(double cap, double refresh);
  // A frame-rate setting's text ("30", "60", "120", "screen") as a cap for a display of refresh
  // rate r: none for "screen", and when r is above 20 and at most the number plus 1 (the display
  // paces it); else the number. Text that is no positive number reads as "60".
  static double cap_of(std::string_view fps, double refresh);
  // The refresh rate of the window's display in Hz; 0 without a window or when unknown.
  static double refresh_rate();

  // The engine's own options, one line each, for --help.
  static std::string help();
};

}  // namespace kiv
