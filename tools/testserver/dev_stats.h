#pragma once
// The statistics the test server reports to developer tools: the "stats" it puts into a pong
// when the ping asks for them, and the statistics pushed with the server's log lines when a
// subscription turns on and then once a second for as long as it stays on. The test server measures nothing,
// so the timings are fixed figures; the queue is the session's real count of bytes waiting to be written.
#include <cstddef>
#include <nlohmann/json.hpp>

namespace kiv::testserver {

// {"queue", "tick", "scripts", "pending"}
nlohmann::json pong_stats(std::size_t queued);
// The pushed statistics: players, instances, entities, physics counts, tick, uptime, memory and
// the per-job timings.
nlohmann::json server_stats(double now_ms, int players);
// The unnumbered push that carries them; its jobs' figures are per second, so it comes once a
// second while the subscription is on.
nlohmann::json stats_push(double now_ms, int players);
constexpr int STATS_EVERY_MS = 1000;

}  // namespace kiv::testserver
