#pragma once
// The test hub's crash desk: POST /v1/crash (bearer) takes a client's CrashReport and keeps it;
// the test control GET /test/hub/crash answers {"reports": [...]} (each as received, in order)
// and, with ?status=S&times=N, makes the next N reports get status S instead of 200 (a hub that
// fails, for the client's back-off). Nothing of a report is printed but the request line.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace kiv::testhub {

// The answer (status, JSON body) for a path of the desk; nothing for any other path.
std::optional<std::pair<int, nlohmann::json>> crash_desk(const std::string& method, const std::string& path,
                                                         const std::map<std::string, std::string>& query,
                                                         const std::string& body, bool signed_in);

}  // namespace kiv::testhub
