#pragma once
// The tail of the client's own log, kept in a run file: if the process dies, the next start
// reports the last lines it wrote. Lines are stripped, cut to LINE_MOST characters and empty ones
// dropped; the last KEEP lines are held in memory, and when the file grows past FILE_MOST bytes
// it is rewritten from them, so it stays near that size however long the run.
//
// It also counts error lines (their first COUNT_CHARS characters) in a table of at most ERRORS
// texts, which the health report takes and empties.
//
// The log calls the hook from any thread: the kept lines, the file and the table share one
// mutex. A file that cannot be opened is no error: the tail then drops its lines.
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/log.h"

namespace kiv::diag {

class LogTail {
 public:
  static constexpr std::size_t LINE_MOST = 400;    // characters of one line
  static constexpr std::size_t KEEP = 60;          // lines held in memory
  static constexpr long FILE_MOST = 32768;         // bytes before the file is rewritten
  static constexpr std::size_t ERRORS = 10;        // distinct error texts counted
  static constexpr std::size_t COUNT_CHARS = 200;  // characters of an error text counted

  LogTail() = default;
  ~LogTail();
  LogTail(const LogTail&) = delete;
  LogTail& operator=(const LogTail&) = delete;

  // Opens `path` afresh (created empty, mode 0600) and starts taking every log line.
  void open(const std::filesystem::path& path);
  // Stops taking lines and closes the file (the file itself stays).
  void close();
  // One log line (the hook's work; tests call it directly).
  void add(log::Level level, std::string_view line);
  // The error table, emptied.
  std::map<std::string, int> take();

 private:
  std::mutex tail_mutex;  // guards every member below
  int fd_ = -1;
  int hook_ = -1;
  std::deque<std::string> kept_;
  std::map<std::string, int> errors_;
};

}  // namespace kiv::diag
