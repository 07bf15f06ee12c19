#include "platform/log.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace kiv::log {
namespace {

struct Hooks {
  std::mutex hooks_mutex;  // guards list, next_id and quiet
  std::vector<std::pair<int, Hook>> list;
  int next_id = 1;
  bool quiet = false;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

}  // namespace

void write(Level level, std::string_view line) {
  auto& h = hooks();
  std::vector<std::pair<int, Hook>> copy;
  bool quiet;
  {
    std::lock_guard lock(h.hooks_mutex);
    copy = h.list;
    quiet = h.quiet;
  }
  if (!quiet) {
    FILE* out = level == Level::print ? stdout : stderr;
    const char* prefix = level == Level::warning ? "WARNING: " : level == Level::error ? "ERROR: " : "";
    std::fprintf(out, "%s%.*s\n", prefix, static_cast<int>(line.size()), line.data());
    std::fflush(out);
  }
  for (auto& [id, hook] : copy) hook(level, line);
}

void print(std::string_view line) { write(Level::print, line); }
void warning(std::string_view line) { write(Level::warning, line); }
void error(std::string_view line) { write(Level::error, line); }

int add_hook(Hook hook) {
  auto& h = hooks();
  std::lock_guard lock(h.hooks_mutex);
  int id = h.next_id++;
  h.list.emplace_back(id, std::move(hook));
  return id;
}

void remove_hook(int id) {
  auto& h = hooks();
  std::lock_guard lock(h.hooks_mutex);
  std::erase_if(h.list, [id](auto& p) { return p.first == id; });
}

void set_quiet(bool quiet) {
  auto& h = hooks();
  std::lock_guard lock(h.hooks_mutex);
  h.quiet = quiet;
}

}  // namespace kiv::log
