#pragma once
// The developer requests a game session answers when the server grants developer access
// (--dev TOKEN): "hi", "tp", "sub", "run" and the edits of replicated instances (dev_edits.h). The test
// server runs no scripts, so a "run" is answered with a fixed text that names what it was given; a "sub" that
// turns the subscription on pushes one server log line and the server's statistics (dev_stats.h). Other
// operations are refused. The session keeps pushing the statistics while the subscription stays on.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kiv::testserver {

struct DevAnswer {
  std::string line;                     // what the server logs: "recv dev <do>"
  std::optional<nlohmann::json> reply;  // the numbered reply, when there is one to send
  std::vector<nlohmann::json> pushes;   // unnumbered messages after it
  nlohmann::json ops;                   // replication ops of an edit, for every client
  std::optional<bool> subscribe;        // a "sub" turned the subscription on or off
};

// `granted`: the session's welcome granted developer access. `quiet`: requests go unanswered.
DevAnswer dev_request(const nlohmann::json& msg, bool granted, bool quiet, double now_ms, int players);

}  // namespace kiv::testserver
