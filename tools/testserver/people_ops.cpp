/*
 * Builds the JSON that puts people into a session: rows that create instances, and the list
 * message that names the same people. Both functions walk one table of made-up people, so their
 * ids and names agree. A row that refers to a parent or a team comes after the row that creates
 * it, unless the session's tree already holds it.
 */
#include "people_ops.h"

namespace kiv::testserver {

using nlohmann::json;

namespace {

constexpr long long TEAMS = 7000;    // the Teams service
constexpr long long PLAYERS = 3;     // the Players service, as the generated place numbers it
constexpr long long RED = 7001, BLUE = 7002;
constexpr long long PEOPLE = 7100;   // Player instances and what they hold from here on

struct Made {
  int id;
  const char* name;
  long long team;  // 0: none
  int coins;
  int level;
};
constexpr Made MADE[] = {{901, "Ada", RED, 250, 3}, {902, "Bo", 0, 4200, 7}};

json ref(long long id) { return json::array({"ref", id}); }

// Takes five ids from next, which is passed by reference so that the following person continues
// after them.
void person(json& ops, long long& next, long long uid, const std::string& name, long long team, int coins,
            int level) {
  long long p = next++;
  json props = {{"Name", name}, {"UserId", uid}};
  if (team) props["Team"] = ref(team);
  ops.push_back({"new", p, "Player", PLAYERS, props});
  long long folder = next++;
  ops.push_back({"new", folder, "Folder", p, {{"Name", "leaderstats"}}});
  long long c = next++;
  ops.push_back({"new", c, "IntValue", folder, {{"Name", "Coins"}, {"Value", coins}}});
  ops.push_back({"new", next++, "BoolValue", c, {{"Name", "IsPrimary"}, {"Value", true}}});
  ops.push_back({"new", next++, "IntValue", folder, {{"Name", "Level"}, {"Value", level}}});
}

}  // namespace

json PeopleOps::ops(int player, const std::string& name, bool players_service) {
  json ops = json::array();
  if (!players_service) ops.push_back({"new", PLAYERS, "Players", nullptr, json::object()});
  ops.push_back({"new", TEAMS, "Teams", nullptr, json::object()});
  ops.push_back({"new", RED, "Team", TEAMS, {{"Name", "Red"}, {"TeamColor", json::array({"bc", 1004})}}});
  ops.push_back({"new", BLUE, "Team", TEAMS, {{"Name", "Blue"}, {"TeamColor", json::array({"bc", 1010})}}});
  // Three people at five ids each use 15 of the 100 set aside per player number: player 2 gets
  // 7300 to 7314.
  long long next = PEOPLE + 100 * player;
  person(ops, next, player, name, RED, 1500, 12);
  for (const auto& m : MADE) person(ops, next, m.id, m.name, m.team, m.coins, m.level);
  return ops;
}

json PeopleOps::players(const json& session) {
  // A lone row is wrapped, so the push_back below has an array in both cases.
  json list = session.is_array() ? session : json::array({session});
  for (const auto& m : MADE)
    list.push_back({{"id", m.id}, {"char", 0}, {"name", m.name}, {"uid", m.id}, {"hp", 100}, {"ping", 40}});
  return json{{"t", "players"}, {"p", list}};
}

}  // namespace kiv::testserver
