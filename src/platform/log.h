#pragma once
// Log lines: print, warning and error. Callable from any thread; hooks see every line.
#include <cstddef>
#include <cstdint>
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

// Every line is written on one line of the terminal: control characters (and bytes that are not
// UTF-8) are shown as escapes such as "\n" and "\x1b", so that a text from outside can neither
// steer the terminal nor forge a line of its own. Hooks see the same escaped line.
std::string escaped(std::string_view line);

// A text from outside (a server, a place's scripts) for a log line: cut to at most `most` bytes
// at a character boundary, with "…" where it was cut. Such lines go through `limited`.
constexpr std::size_t OUTSIDE_MOST = 500;
std::string outside(std::string_view text, std::size_t most = OUTSIDE_MOST);

// Tests silence the standard streams; hooks still run.
void set_quiet(bool quiet);

// Lines that a peer can provoke at will (a server that sends junk many times a second) are
// limited by their kind, a fixed text naming the call site. The first line of a kind is written
// and opens a window of REPEAT_MS; later lines of that kind inside the window are held back and
// counted. When the window has passed, one line "… N more like this: <the last one held>" tells
// them, and a line of that kind coming then is held in a new window, so a steady flood writes
// one line a window. A kind that stays quiet for a whole window starts afresh: its next line is
// written at once. Windows that ended are told by the next line written of any kind, or by
// `flush_repeats`.
constexpr std::int64_t REPEAT_MS = 1000;
void limited(Level level, std::string_view kind, std::string_view line);
inline void warning_limited(std::string_view kind, std::string_view line) {
  limited(Level::warning, kind, line);
}
// Tells every window that has ended (the frame loop calls it, so a flood that stopped is told).
void flush_repeats();
// Tests: the clock windows are measured by, in ms; an empty function restores the steady clock.
// Forgets every window.
void set_clock(std::function<std::int64_t()> now_ms);

}  // namespace kiv::log
