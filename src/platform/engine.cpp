#include "platform/engine.h"

#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/loop.h"

namespace kiv {
namespace {

EngineOptions& stored() {
  static EngineOptions o;
  return o;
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
void Engine::set_options(EngineOptions o) { stored() = std::move(o); }

int Engine::run(SceneTree& tree) {
  const EngineOptions& o = options();
  Loop::set_main_thread();
  const std::uint64_t start = Clock::ticks_usec();
  std::uint64_t last = start;
  const std::uint64_t frame_us = o.max_fps > 0 ? static_cast<std::uint64_t>(1e6 / o.max_fps) : 0;
  while (!tree.quitting()) {
    std::uint64_t now = Clock::ticks_usec();
    double dt = static_cast<double>(now - last) / 1e6;
    last = now;
    tree.frame(dt);
    if (o.quit_after && static_cast<double>(Clock::ticks_usec() - start) / 1e6 >= *o.quit_after) tree.quit(0);
    std::uint64_t spent = Clock::ticks_usec() - now;
    // Wake early when work is posted: a finished download should not wait for the next tick.
    if (frame_us > spent) Loop::wait(std::chrono::milliseconds((frame_us - spent) / 1000));
  }
  int code = tree.exit_code();
  Tasks::cancel_all();
  return code;
}

}  // namespace kiv
