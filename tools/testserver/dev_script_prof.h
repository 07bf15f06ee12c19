#pragma once
// The session's script profile and heap for the client's Script profiler and Memory panels. The
// test server runs no scripts, so it profiles what it does run: the handling of each kind of
// received game message is a function "on_<kind>" of the script "ServerScriptService.Session"
// under the category "Messages", with its measured time and number of calls. Its heap snapshot
// names the same session and the process's resident memory.
#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace kiv::testserver {

class DevScriptProf {
 public:
  static constexpr const char* SCRIPT = "ServerScriptService.Session";
  static constexpr std::size_t MOST_KINDS = 64;

  // A "prof" request of "sample", "measure", "stop", "report" or "heap" from a granted session:
  // the reply's r, or a refusal {"why": text}.
  nlohmann::json answer(const std::string& what, const nlohmann::json& msg);
  // One message of `kind` was handled in `us` microseconds.
  void handled(const std::string& kind, std::int64_t us);
  bool running() const { return running_; }

 private:
  struct Spent {
    std::int64_t us = 0, calls = 0;
  };
  nlohmann::json report() const;
  nlohmann::json heap() const;

  bool running_ = false;
  bool measured_ = false;
  std::int64_t hz_ = 0;
  double start_ms_ = 0;  // Unix
  std::chrono::steady_clock::time_point began_{};
  std::map<std::string, Spent> spent_;
};

}  // namespace kiv::testserver
