/*
 * Answers the diagnostics requests from one shared Kept record and stores what they bring by kind.
 * The control path sets flags that later snapshot and want requests obey, and the received path
 * reads the stored items back. The router tries diag_route before it takes its own lock, so this
 * state is guarded by its own mutex alone.
 */
#include "diag_reports.h"

#include <deque>
#include <mutex>

namespace kiv::testhub {

namespace {

constexpr std::size_t KEPT = 100;  // per kind, oldest dropped

struct Kept {
  std::mutex mutex;  // guards everything below
  std::map<std::string, std::deque<nlohmann::json>> received;
  bool want = false;
  bool refuse = false;  // snapshots are refused, as by a hub that is full
  int snapshots = 0;
};

Kept& kept() {
  static Kept k;
  return k;
}

// The caller holds the mutex, which is not recursive, so this must not lock it again. When the
// 101st item of a kind arrives, the first one goes.
void keep(const std::string& kind, const nlohmann::json& body) {
  auto& list = kept().received[kind];
  list.push_back(body);
  while (list.size() > KEPT) list.pop_front();
}

}  // namespace

std::optional<std::pair<int, nlohmann::json>> diag_route(const std::string& method, const std::string& path,
                                                         const std::map<std::string, std::string>& query,
                                                         const nlohmann::json& body) {
  auto arg = [&](const char* k) {
    auto it = query.find(k);
    return it == query.end() ? std::string() : it->second;
  };
  bool post = method == "POST";
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  if ((path == "/v1/health" || path == "/v1/trouble") && post) {
    // Cutting the four characters of "/v1/" leaves the kind: "/v1/health" is stored under
    // "health".
    keep(path.substr(4), body);
    return std::pair{200, nlohmann::json{{"ok", true}}};
  }
  if (path == "/v1/perf/snapshot" && post) {
    if (k.refuse) {
      keep("snapshot_refused", body);
      return std::pair{503, nlohmann::json{{"accepted", false}, {"reason", "hub is full"}}};
    }
    keep("snapshot", body);
    // The id counts accepted snapshots only, and goes on rising after old ones have been dropped
    // from the list.
    return std::pair{
        200, nlohmann::json{{"accepted", true}, {"id", ++k.snapshots}, {"score", 50}, {"reason", ""}}};
  }
  if (path == "/v1/perf/want") {
    // The query itself is stored, so a test can see what the client asked with.
    keep("want", nlohmann::json(query));
    return std::pair{200, nlohmann::json{{"want", k.want}, {"reason", k.want ? "baseline" : ""}}};
  }
  if (path == "/test/hub/perf") {
    // Each call sets both flags, and one left out becomes false: ?refuse=1 also turns want off.
    k.want = arg("want") == "1";
    k.refuse = arg("refuse") == "1";
    return std::pair{200, nlohmann::json{{"want", k.want}, {"refuse", k.refuse}}};
  }
  if (path == "/test/hub/received") {
    // Looking up with find keeps an unknown kind from being added to the map; it answers with an
    // empty list.
    auto it = k.received.find(arg("kind"));
    nlohmann::json items = nlohmann::json::array();
    if (it != k.received.end())
      for (const auto& b : it->second) items.push_back(b);
    return std::pair{200, nlohmann::json{{"items", items}}};
  }
  return std::nullopt;
}

}  // namespace kiv::testhub
