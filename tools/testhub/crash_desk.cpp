/*
 * Keeps crash reports in memory for tests to read back, and can make a set number of posts fail
 * first. A single static Desk holds both the reports and the failure setting, so a control request
 * changes what later posts get. A request that fits neither branch gives nullopt, which lets the
 * hub's router go on to its own paths.
 */
#include "crash_desk.h"

#include <charconv>
#include <mutex>
#include <vector>

namespace kiv::testhub {

namespace {

struct Desk {
  std::mutex desk_mutex;  // guards every member below
  std::vector<nlohmann::json> reports;
  int status = 200, times = 0;
};

Desk desk;

int number(const std::map<std::string, std::string>& q, const char* key, int fallback) {
  auto it = q.find(key);
  if (it == q.end()) return fallback;
  // The whole value must be a number: "12x" parses as 12 but stops before the x, so it gives the
  // fallback, as does an empty value.
  int v = fallback;
  auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
  return ec == std::errc() && end == it->second.data() + it->second.size() ? v : fallback;
}

}  // namespace

std::optional<std::pair<int, nlohmann::json>> crash_desk(const std::string& method, const std::string& path,
                                                         const std::map<std::string, std::string>& query,
                                                         const std::string& body, bool signed_in) {
  std::lock_guard lock(desk.desk_mutex);
  if (path == "/v1/crash" && method == "POST") {
    if (!signed_in) return std::pair{401, nlohmann::json{{"error", "token"}}};
    // With exceptions off, broken text gives a discarded value, which is not an object and so ends
    // in the 400 below.
    auto report = nlohmann::json::parse(body, nullptr, false);
    if (!report.is_object()) return std::pair{400, nlohmann::json{{"error", "body"}}};
    // A report refused here uses up one failure and is not stored. After status=503&times=2, two
    // valid signed-in posts get 503 and the third is kept.
    if (desk.times > 0) {
      --desk.times;
      return std::pair{desk.status, nlohmann::json{{"error", "test"}}};
    }
    desk.reports.push_back(std::move(report));
    return std::pair{200, nlohmann::json{{"ok", true}}};
  }
  if (path == "/test/hub/crash") {
    // Without "status" the request only reads, and a "times" alone changes nothing.
    if (query.count("status")) {
      desk.status = number(query, "status", 200);
      desk.times = number(query, "times", 1);
    }
    return std::pair{200, nlohmann::json{{"reports", desk.reports}}};
  }
  return std::nullopt;
}

}  // namespace kiv::testhub
