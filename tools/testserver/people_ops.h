#pragma once
// The people of a session for the player list: two teams, the own player and two made-up
// players as Player instances (one in each team, one without), each with a "leaderstats" folder
// whose "Coins" column is the primary one, and the players message that names them all.
#include <nlohmann/json.hpp>
#include <string>

namespace kiv::testserver {

struct PeopleOps {
  // The replication ops; `players_service` says whether the session's tree already has the
  // Players service (id 3, which the generated place makes).
  static nlohmann::json ops(int player, const std::string& name, bool players_service);
  // The "players" message listing the session's rows (an array: the own player and any bots,
  // so that the bots keep their characters; a single row may stand alone) and the made-up ones.
  static nlohmann::json players(const nlohmann::json& session);
};

}  // namespace kiv::testserver
