#pragma once
// The hub's diagnostics endpoints: session-health reports, trouble notes and performance
// snapshots (and the baseline question before them). What arrives is kept, a bounded number per
// kind, for tests to read back through /test/hub/received?kind=health|trouble|snapshot.
//   GET  /v1/perf/want        {"want", "reason"}: false until /test/hub/perf?want=1
//   POST /v1/perf/snapshot    {"accepted": true, "id", "score": 50, "reason": ""}; with
//                             /test/hub/perf?refuse=1, 503 {"accepted": false, "reason"} (kept
//                             as kind snapshot_refused)
//   POST /v1/health, /v1/trouble   {"ok": true}
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace kiv::testhub {

// Answers (status, body) for a diagnostics path; nothing for any other path.
std::optional<std::pair<int, nlohmann::json>> diag_route(const std::string& method, const std::string& path,
                                                         const std::map<std::string, std::string>& query,
                                                         const nlohmann::json& body);

}  // namespace kiv::testhub
