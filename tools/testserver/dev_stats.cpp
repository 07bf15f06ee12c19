/*
 * Builds JSON statistics from constants and the few values the caller passes in, keeping nothing
 * between calls; the push wraps the same object that server_stats returns.
 */
#include "dev_stats.h"

namespace kiv::testserver {

using nlohmann::json;

json pong_stats(std::size_t queued) {
  return {{"queue", queued}, {"tick", 16.7}, {"scripts", 2.5}, {"pending", 0}};
}

json server_stats(double now_ms, int players) {
  auto job = [](double ms, double hz, double avg, double max) {
    return json{{"ms", ms}, {"hz", hz}, {"avg", avg}, {"max", max}};
  };
  // Entities are simply the players, and uptime turns milliseconds into seconds: 90000 gives 90.
  // Shifting by 20 writes mebibytes.
  return {{"players", players},
          {"instances", 1200},
          {"ents", players},
          {"bodies", 3},
          {"colliders", 40},
          {"cells", 6},
          {"tick", 16.7},
          {"up", now_ms / 1000},
          {"memory", {{"rss", 48 << 20}, {"heap", 12 << 20}, {"external", 2 << 20}}},
          {"jobs",
           {{"tick", job(120, 60, 2, 4.5)},
            {"physics", job(30, 60, 0.5, 1.2)},
            {"model", job(60, 30, 2, 3)},
            {"positions", job(0, 0, 0, 0)}}}};
}

json stats_push(double now_ms, int players) {
  return {{"t", "dev"}, {"from", "server"}, {"stats", server_stats(now_ms, players)}};
}

}  // namespace kiv::testserver
