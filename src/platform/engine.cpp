#include "platform/engine.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

#include "platform/clock.h"
#include "platform/gl_backend.h"
#include "platform/gl_context.h"
#include "platform/image.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/window.h"

namespace kiv {
namespace {

EngineOptions& stored() {
  static EngineOptions o;
  return o;
}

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
Input g_input;
std::function<void()> g_close_handler;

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
        if (end && *end == '\0' && s >= 0) o.quit_after = s;
        else log::warning("engine: --quit-after wants a number of seconds");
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
  stored() = std::move(o);
}

RenderServer* Engine::render() {
  Graphics* g = graphics();
  return g ? g->server.get() : nullptr;
}
Window* Engine::window() {
  Graphics* g = graphics();
  return g ? g->window.get() : nullptr;
}
Input& Engine::input() { return g_input; }
void Engine::set_close_handler(std::function<void()> handler) { g_close_handler = std::move(handler); }
void Engine::set_max_fps(double fps) { stored().max_fps = std::isfinite(fps) && fps > 0 ? fps : 0; }

int Engine::run(SceneTree& tree) {
  const EngineOptions& o = options();
  Loop::set_main_thread();
  g_graphics_ended = false;
  Graphics& graphics = *kiv::graphics();
  const std::uint64_t start = Clock::ticks_usec();
  std::uint64_t last = start;
  while (!tree.quitting()) {
    // Read every frame: the settings change the cap while the game runs.
    const std::uint64_t frame_us = o.max_fps > 0 ? static_cast<std::uint64_t>(1e6 / o.max_fps) : 0;
    std::uint64_t now = Clock::ticks_usec();
    double dt = static_cast<double>(now - last) / 1e6;
    last = now;
    if (graphics.window) {
      graphics.window->poll(g_input);
      if (graphics.window->take_close_request()) {
        if (g_close_handler)
          g_close_handler();
        else
          tree.quit(0);
      }
    }
    tree.frame(dt);
    if (o.quit_after && static_cast<double>(Clock::ticks_usec() - start) / 1e6 >= *o.quit_after) tree.quit(0);
    if (graphics.context) {
      graphics.context->make_current();
      graphics.context->resize(graphics.context->width(), graphics.context->height());
      graphics.server->viewport_set_size(graphics.server->main_viewport(), graphics.context->width(),
                                         graphics.context->height());
    }
    graphics.server->draw();
    // The last frame, read before it is presented (a presented back buffer is undefined).
    if (tree.quitting() && o.quit_after && !o.screenshot.empty()) write_screenshot(graphics, o.screenshot);
    if (graphics.context) graphics.context->present();
    std::uint64_t spent = Clock::ticks_usec() - now;
    // Wake early when work is posted: a finished download should not wait for the next tick.
    if (frame_us > spent) Loop::wait(std::chrono::milliseconds((frame_us - spent) / 1000));
  }
  int code = tree.exit_code();
  Tasks::cancel_all();
  g_graphics.reset();
  g_graphics_ended = true;
  return code;
}

}  // namespace kiv
