#pragma once
// The client log ring: the client's recent log lines kept in memory for the developer tools (the
// Console, the loading log, automation steps, the frame graph). The developer host makes one and
// installs it as a log hook, so it receives every line the client writes, from any thread; other
// code adds lines of its own sources (toasts, lines the server pushes, console commands, the
// scripts' log).
//
// A repeat of the newest line (same text, same source) only counts up, so a flood of one line
// costs no memory. The ring grows 200 lines past MAX before it is cut back to the newest MAX,
// so trimming happens once per 200 new lines. Every member is guarded by one mutex; nothing done
// under it logs or waits.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"

namespace kiv {

struct ClientLogLine {
  std::string level;  // "error", "warn", "info" or "print"
  std::string text;
  std::int64_t count = 1;       // how many times it came in a row
  double time = 0;              // Unix seconds of its last coming
  std::string from = "client";  // "client", "server", "bridge", "command", "tools" or "scripts"
  std::string stack;            // where it was reported, or empty
};

class LogRing {
 public:
  static constexpr std::size_t MAX = 1500;
  static constexpr std::size_t SLACK = 200;

  LogRing();
  ~LogRing();
  LogRing(const LogRing&) = delete;
  LogRing& operator=(const LogRing&) = delete;

  // Adds n occurrences of a line; `at` is its Unix time in seconds, 0 meaning now.
  void add(std::string_view level, std::string_view text, std::string_view from = "client",
           std::string_view stack = "", std::int64_t n = 1, double at = 0);
  // A line the engine wrote: trailing white space cut, empty lines dropped, the level from the
  // engine's level and, for plain prints, from the text ("missing: ", "DOWNLOAD", "HITCH" warn).
  void hear(log::Level level, std::string_view line);

  // Every line, oldest first, as it is now; later additions do not change the copy.
  std::vector<ClientLogLine> copy() const;
  std::optional<ClientLogLine> newest() const;
  // Lines added since start, repeats counted; never decreases.
  std::uint64_t total() const;
  // "error" lines since start or the last clearing, repeats counted.
  std::uint64_t errors() const;
  // Empties the lines and the error count; `total` stays.
  void clear();

  // Installs the ring as a log hook until it is freed or `unhook` is called.
  void hook();
  void unhook();

  // Tests: the Unix clock in seconds (the real clock when empty).
  void set_clock(std::function<double()> now);

  struct State;

 private:
  // Shared with the log hook, which the engine may still be calling on another thread while the
  // ring goes away.
  std::shared_ptr<State> s_;
  int hook_ = -1;
};

}  // namespace kiv
