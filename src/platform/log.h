#pragma once
// Log lines: print, warning and error. Callable from any thread; hooks see every line.
#include <functional>
#include <string>
#include <string_view>

namespace kiv::log {

enum class Level { print, warning, error };

void print(std::string_view line);
void warning(std::string_view line);
void error(std::string_view line);
void write(Level level, std::string_view line);

// A hook receives every line, on the thread that wrote it. Hooks must not log themselves.
using Hook = std::function<void(Level, std::string_view)>;
int add_hook(Hook hook);
void remove_hook(int id);

// Tests silence the standard streams; hooks still run.
void set_quiet(bool quiet);

}  // namespace kiv::log
