#include "platform/engine.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include "platform/clock.h"
#include "platform/exit_watch.h"
#include "platform/gl_backend.h"
#include "platform/gl_context.h"
#include "platform/image.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/web_socket.h"
#include "platform/window.h"

namespace kiv {
namespace {

EngineOptions& stored() {
  static EngineOptions o;
  return o;
}

// How long a close asked for by --quit-after may take before the tree is quit regardless.
constexpr std::uint64_t kQuitGraceUs = 2'000'000;
constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 720;

// What run() draws with; lives for the duration of run().
struct Graphics {
  std::unique_ptr<Window> window;
  std::unique_ptr<GlContext> context;
  std::unique_ptr<RenderServer> server;
};

// Started by the first call that needs it (nodes made before run() may ask for the renderer),
// ended with run(); after that nobody gets one until new options are set.
std::unique_ptr<Graphics> g_graphics;
bool g_graphics_ended = false;
Graphics* g_abandoned = nullptr;  // what a lost display left behind; kept, never freed
Input g_input;
std::function<void()> g_close_handler;
std::function<void(bool)> g_pause_handler;
std::function<bool()> g_still_check;
int g_pace_holds = 0;  // main thread only
bool g_quick = false;  // the frame under way asked for a quick next one; main thread only
// However still the screen, a frame is drawn at least this often.
constexpr std::uint64_t kStillRedrawUs = 1'000'000;
// While the pace is slowed, how often the window is asked whether input waits.
constexpr std::chrono::milliseconds kPacedLook{5};
std::optional<double> g_frame_cap;  // set by the settings; else the options' max_fps

// SIGINT and SIGTERM ask the loop to close. The handler is reset as it runs, so a second signal
// ends the process the default way, at once.
std::atomic<bool> g_signalled{false};
extern "C" void on_quit_signal(int) {
  g_signalled = true;
  ExitWatch::signalled();
}

struct QuitSignals {
  struct sigaction old_int {
  }, old_term{};
  QuitSignals() {
    g_signalled = false;
    struct sigaction sa {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, &old_int);
    sigaction(SIGTERM, &sa, &old_term);
  }
  ~QuitSignals() {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
  }
};

// The end of a close the main thread is held up in: the sockets are closed properly (a bounded
// wait for their handshakes), and the process ends without the frame or the tear-down.
constexpr auto kLastCloseWait = std::chrono::milliseconds(150);
void end_held_up(int code) {
  log::warning("engine: the main thread is held up in a frame; ending without it");
  WebSocket::close_all(kLastCloseWait);
  log::flush_repeats();
  std::fflush(nullptr);
  ::_exit(code);
}

// KIV_SLOW_FRAMES="MS:PATH": while the file PATH exists, each frame takes MS ms more.
struct SlowFrames {
  std::uint64_t extra_us = 0;
  std::string path;
  bool told = false;
  SlowFrames() {
    const char* text = std::getenv("KIV_SLOW_FRAMES");
    if (!text) return;
    char* end = nullptr;
    const double ms = std::strtod(text, &end);
    if (!end || *end != ':' || !end[1] || !std::isfinite(ms) || ms <= 0 || ms > 60'000) return;
    extra_us = static_cast<std::uint64_t>(ms * 1e3);
    path = end + 1;
  }
  void frame() {
    std::error_code ec;
    if (!extra_us || !std::filesystem::exists(path, ec)) return;
    if (!told) log::print("engine: frames are slow from now on (KIV_SLOW_FRAMES)");
    told = true;
    std::this_thread::sleep_for(std::chrono::microseconds(extra_us));
  }
};

Graphics start_graphics(const EngineOptions& o) {
  Graphics g;
  std::unique_ptr<RenderBackend> backend;
  if (!o.headless) {
    Window::Options wo;
    g.window = Window::open(wo);
    if (g.window) {
      g.context = GlContext::for_window(g.window->sdl());
      if (!g.context) g.window.reset();
    }
    if (!g.context) g.context = GlContext::offscreen(kDefaultWidth, kDefaultHeight);
    if (g.context) {
      backend = GlBackend::create(*g.context);
      if (backend) {
        log::print("engine: drawing with " + g.context->description() + (g.window ? "" : ", offscreen"));
      } else {
        log::warning("engine: the GL renderer did not start; nothing will be drawn");
        g.context.reset();
        g.window.reset();
      }
    } else {
      log::warning("engine: no GL context; nothing will be drawn");
    }
  }
  if (!backend) backend = std::make_unique<NullBackend>();
  g.server = std::make_unique<RenderServer>(std::move(backend));
  if (g.context) {
    g.server->viewport_set_size(g.server->main_viewport(), g.context->width(), g.context->height());
  }
  return g;
}

void write_screenshot(Graphics& g, const std::string& path) {
  int w = 0, h = 0;
  auto pixels = g.server->backend().read_main(w, h);
  if (pixels.empty()) {
    log::warning("engine: no frame to write to " + path + " (nothing is drawn)");
    return;
  }
  auto png = ImageCodec::encode_png(Image{w, h, 4, std::move(pixels)});
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  if (png.empty() || !out.good())
    log::error("engine: cannot write the screenshot " + path);
  else
    log::print("engine: wrote " + path);
}

Graphics* graphics() {
  if (!g_graphics && !g_graphics_ended) g_graphics = std::make_unique<Graphics>(start_graphics(stored()));
  return g_graphics.get();
}

}  // namespace

EngineOptions Engine::parse(int argc, const char* const* argv) {
  EngineOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    bool has_value = i + 1 < argc && std::string_view(argv[i + 1]).rfind("--", 0) != 0;
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--quit-after") {
      if (has_value) {
        char* end = nullptr;
        double s = std::strtod(argv[++i], &end);
        if (end && *end == '\0' && s >= 0)
          o.quit_after = s;
        else
          log::warning("engine: --quit-after wants a number of seconds");
      }
    } else if (a == "--screenshot") {
      if (has_value) o.screenshot = argv[++i];
    } else {
      o.user_args.emplace_back(a);
    }
  }
  return o;
}

const EngineOptions& Engine::options() { return stored(); }
void Engine::set_options(EngineOptions o) {
  g_graphics.reset();
  g_graphics_ended = false;
  g_quick = false;
  stored() = std::move(o);
}

RenderServer* Engine::render() {
  Graphics* g = graphics();
  return g ? g->server.get() : nullptr;
}
Window* Engine::window() {
  // After the display went away nobody may call into the window: it is as if there were none.
  if (Window::display_lost()) return nullptr;
  Graphics* g = graphics();
  return g ? g->window.get() : nullptr;
}
Input& Engine::input() { return g_input; }
std::string Engine::gpu() {
  // Never starts the graphics only to read a name.
  return g_graphics && g_graphics->context ? g_graphics->context->renderer() : "";
}
void Engine::set_close_handler(std::function<void()> handler) { g_close_handler = std::move(handler); }
void Engine::set_pause_handler(std::function<void(bool)> handler) { g_pause_handler = std::move(handler); }
void Engine::set_still_check(std::function<bool()> still) { g_still_check = std::move(still); }
void Engine::hold_pace(bool on) { g_pace_holds += on ? 1 : -1; }
void Engine::quick_frame() { g_quick = true; }
bool Engine::quick_asked() { return g_quick; }
void Engine::background(bool on) {
  if (g_pause_handler) g_pause_handler(on);
}

void Engine::set_frame_cap(double fps) { g_frame_cap = fps; }
double Engine::frame_cap() {
  double cap = g_frame_cap.value_or(options().max_fps);
  return std::isfinite(cap) && cap > 0 ? cap : 0;
}

std::uint64_t Engine::frame_interval_us(double cap, double refresh) {
  // Below 1 frame a second is no cap anybody means; it would only freeze the loop.
  if (std::isfinite(cap) && cap >= 1) return static_cast<std::uint64_t>(1e6 / cap);
  double rate = std::isfinite(refresh) && refresh > 20 ? refresh : 60;
  return static_cast<std::uint64_t>(1e6 / rate);
}

double Engine::cap_of(std::string_view fps, double refresh) {
  if (fps == "screen") return 0;
  double n = 0;
  std::string text(fps);
  char* end = nullptr;
  n = std::strtod(text.c_str(), &end);
  if (text.empty() || !end || *end != '\0' || !std::isfinite(n) || n < 1) n = 60;
  if (refresh > 20 && refresh <= n + 1) return 0;
  return n;
}

double Engine::refresh_rate() {
  Window* w = window();
  return w ? w->refresh_rate() : 0;
}

std::string Engine::help() {
  return "  --headless               draw nothing (no window, no GL)\n"
         "  --quit-after SECONDS     quit after that much wall time, with code 0\n"
         "  --screenshot PATH        with --quit-after: write the last frame there as PNG\n";
}

int Engine::run(SceneTree& tree) {
  const EngineOptions& o = options();
  Loop::set_main_thread();
  g_graphics_ended = false;
  Graphics& graphics = *kiv::graphics();
  QuitSignals signals;
  std::optional<ExitWatch> watch;
  if (o.watch_exit) {
    ExitWatch::Plan plan;
    plan.display_fd = graphics.window ? graphics.window->connection_fd() : -1;
    if (o.quit_after && o.screenshot.empty())
      plan.quit_at = ExitWatch::Clock::now() + std::chrono::duration_cast<ExitWatch::Clock::duration>(
                                                   std::chrono::duration<double>(*o.quit_after));
    plan.end = end_held_up;
    plan.display_gone = Window::lose_display;
    watch.emplace(std::move(plan));
  }
  SlowFrames slow;
  g_quick = false;
  const std::uint64_t start = Clock::ticks_usec();
  std::uint64_t last = start;
  bool lost = false;        // the display connection broke: nothing is drawn any more
  bool quit_asked = false;  // --quit-after's time came and the tree was asked to close
  bool drawn_any = false;
  std::uint64_t last_drawn = 0;
  bool came_quick = false;      // this frame was asked for early by the last one
  std::uint64_t drawn_end = 0;  // when the last drawing ended
  int still_run = 0;            // still frames in a row
  std::uint64_t quit_asked_at = 0;
  auto close = [&] {
    if (watch) watch->arm();
    if (g_close_handler)
      g_close_handler();
    else
      tree.quit(0);
  };
  while (!tree.quitting()) {
    std::uint64_t now = Clock::ticks_usec();
    double dt = static_cast<double>(now - last) / 1e6;
    last = now;
    if (watch) watch->beat();
    if (graphics.window && !lost && Window::display_lost()) {
      lost = true;
      log::warning("engine: the display went away; quitting");
      close();
    }
    if (graphics.window && !lost) {
      graphics.window->poll(g_input);
      if (auto away = graphics.window->take_background()) background(*away);
      if (graphics.window->take_close_request()) close();
    }
    if (g_signalled.exchange(false)) {
      log::print("engine: asked to quit by a signal");
      close();
    }
    const bool input_came = g_input.queued() > 0;
    tree.frame(dt);
    slow.frame();
    if (watch) watch->beat();
    // The time is up: this frame is the last one drawn as it stands (the screenshot's), then the
    // tree is asked to close the way a close request does, so that a session ends cleanly. A
    // close that does not finish in time is cut short.
    const std::uint64_t after_frame = Clock::ticks_usec();
    const bool due = o.quit_after && !quit_asked &&
                     static_cast<double>(after_frame - start) / 1e6 >= *o.quit_after && !tree.quitting();
    if (quit_asked && !tree.quitting() && after_frame - quit_asked_at > kQuitGraceUs) {
      log::warning("engine: the close did not finish in time; quitting");
      tree.quit(0);
    }
    // A loss noticed during this frame stops the drawing already.
    if (graphics.window && Window::display_lost() && !lost) {
      lost = true;
      log::warning("engine: the display went away; quitting");
      close();
    }
    // A still screen (the launcher, a page over no world) is drawn when it changes, on input,
    // and once a second, not at the frame rate.
    const bool still = drawn_any && !due && !input_came && !tree.quitting() &&
                       Clock::ticks_usec() - last_drawn < kStillRedrawUs && g_still_check &&
                       !graphics.server->wanted() && g_still_check();
    still_run = still ? still_run + 1 : 0;
    // The cap's pace, and the pause a quick frame takes instead.
    const std::uint64_t paced_us =
        frame_interval_us(frame_cap(), graphics.window && !lost ? graphics.window->refresh_rate() : 0);
    const bool undisplayed = !graphics.context || lost;
    // A quick frame that nothing shows is drawn no more often than the cap would draw it, counted
    // from the end of the last drawing: the drawing only plans views nobody looks at, and
    // planning a large world every time would take back the time the quick frames are for.
    const bool unseen = came_quick && undisplayed && drawn_any && !due && !input_came && !tree.quitting() &&
                        Clock::ticks_usec() - drawn_end < paced_us;
    if (!lost && !still && !unseen) {
      drawn_any = true;
      last_drawn = Clock::ticks_usec();
      if (graphics.context) {
        graphics.context->make_current();
        graphics.context->resize(graphics.context->width(), graphics.context->height());
        graphics.server->viewport_set_size(graphics.server->main_viewport(), graphics.context->width(),
                                           graphics.context->height());
      }
      graphics.server->draw();
      // The last frame, read before it is presented (a presented back buffer is undefined).
      if (due && !o.screenshot.empty()) write_screenshot(graphics, o.screenshot);
      if (graphics.context) graphics.context->present();
      drawn_end = Clock::ticks_usec();
      if (watch) watch->beat();
    }
    if (due) {
      quit_asked = true;
      quit_asked_at = Clock::ticks_usec();
      close();
    }
    // Work posted meanwhile (a finished download, say) runs as it comes, but the next frame waits
    // for its time: drawing keeps to the frame cap however busy the queue is.
    std::uint64_t frame_us = paced_us;
    // A screen that stayed still for a few frames is looked at less often, until something comes.
    const bool paced = still_run >= STILL_SETTLE && g_pace_holds == 0;
    if (paced) frame_us = std::max(frame_us, STILL_FRAME_US);
    came_quick = g_quick && undisplayed;
    if (came_quick) frame_us = QUICK_FRAME_US;
    g_quick = false;
    const std::uint64_t spent = Clock::ticks_usec() - now;
    if (frame_us > spent) {
      // Waited in real time, whatever clock the frames read.
      const auto due = std::chrono::steady_clock::now() + std::chrono::microseconds(frame_us - spent);
      for (auto t = std::chrono::steady_clock::now(); t < due && !tree.quitting() && !g_signalled &&
                                                      !(graphics.window && !lost && Window::display_lost());
           t = std::chrono::steady_clock::now()) {
        auto slice = std::chrono::ceil<std::chrono::microseconds>(due - t);
        // Input is not posted to the loop: with a window, the pause looks for it now and then.
        if (paced && graphics.window && !lost)
          slice = std::min(slice, std::chrono::duration_cast<std::chrono::microseconds>(kPacedLook));
        if (Loop::wait(slice)) {
          Loop::run_pending();
          // What came may change the screen: the still pause ends here.
          if (paced) break;
        }
        if (paced && graphics.window && !lost && graphics.window->input_waiting()) break;
      }
    }
  }
  int code = tree.exit_code();
  if (watch) watch->finishing(code);
  Tasks::cancel_all();
  if (watch) watch->beat();
  // The nodes go first: at their exit they still call into the render server (a part hides its
  // instance, a batch frees its rows), which must outlive them.
  tree.free_all();
  if (watch) watch->beat();
  if (lost) {
    // The window and the GL context would wait on the dead connection as they close: they are
    // left to the process's end, and the render server with them (nodes may still hold it).
    g_abandoned = g_graphics.release();
  } else {
    g_graphics.reset();
  }
  g_graphics_ended = true;
  watch.reset();
  return code;
}

}  // namespace kiv
