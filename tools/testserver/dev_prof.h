#pragma once
// The session's span tracing for the client's MicroProfiler: while on, the time spent handling
// each received game message is a span on the "server" lane, labelled with the message's kind,
// and the spans go to the client as pushes a few times a second. Its "prof" requests: "trace"
// switches it (answering the server's clock); the script-profile and heap operations go to the
// session's `DevScriptProf`.
#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "dev_requests.h"
#include "dev_script_prof.h"

namespace kiv::testserver {

class DevTrace {
 public:
  static constexpr std::size_t MOST_RECORDS = 4096;  // held between pushes (4 integers each)
  static constexpr double PUSH_EVERY_MS = 100;

  // A "prof" request (`granted`: the welcome granted developer access).
  DevAnswer request(const nlohmann::json& msg, bool granted, bool quiet);
  // Around the handling of one message.
  void started();
  void handled(const std::string& kind);
  // The push due now, if any.
  std::optional<nlohmann::json> due();
  bool on() const { return on_; }

 private:
  using Clock = std::chrono::steady_clock;
  static double unix_us();
  bool on_ = false;
  bool first_ = false;
  double base_ = 0;  // Unix microseconds at the switch
  Clock::time_point base_at_{};
  Clock::time_point began_{};
  Clock::time_point pushed_{};
  std::vector<std::int32_t> spans_;
  std::map<std::string, int> known_;
  std::vector<std::string> fresh_;  // labels added since the last push
  DevScriptProf scripts_;
};

}  // namespace kiv::testserver
