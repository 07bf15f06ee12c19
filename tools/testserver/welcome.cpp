/*
 * Fills a copy of the template with one session's values: identity and clock first, then the
 * capabilities, then rows for the player, the granted car and the bots. Rows are appended, so
 * entries the template already holds in `players` and `ents` stay in front. Nothing is shared
 * between calls; the caller sends the result.
 */
#include "welcome.h"

#include <string>

#include "bot_path.h"

namespace kiv::testserver {

using nlohmann::json;

json make_welcome(const json& base, const json& hello, int player_id, double now_ms, int bots) {
  json w = base.is_object() ? base : json::object();
  w["t"] = "welcome";
  w["you"] = player_id;
  w["now"] = now_ms;
  // A capability needs both sides: it has to be in the template and in the hello. `quic_ca` goes
  // with `quic`, since it is of use only with the lane.
  for (const char* cap : {"bin", "asm", "up", "dm", "rmu", "quic"})
    if (!hello.contains(cap)) w.erase(cap);
  if (!hello.contains("quic")) w.erase("quic_ca");
  // Indexing a missing key inserts null, so these tests cover absent members as well as ones of
  // the wrong type; push_back below needs real arrays.
  if (!w["at"].is_object()) w["at"] = json::object();
  if (!w["players"].is_array()) w["players"] = json::array();
  if (!w["ents"].is_array()) w["ents"] = json::array();
  if (!w["cars"].is_array()) w["cars"] = json::array();

  std::string name =
      hello.contains("name") && hello["name"].is_string() ? hello["name"].get<std::string>() : "";
  bool walks_itself = hello.contains("sim") && hello["sim"] == "studio";
  int char_id = 1000 + player_id;
  w["players"].push_back(
      {{"id", player_id}, {"char", char_id}, {"name", name}, {"uid", player_id}, {"hp", 100}, {"ping", 0}});
  // Standing at the spawn point, facing ahead, on the ground (state 1).
  json st =
      json::array({0.0, 3.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0});
  // `sim` names who moves the character: the player's own id when the client walks it, 0 for the
  // server. Player 7 gets entity 1007.
  w["ents"].push_back({{"id", char_id},
                       {"kind", "char"},
                       {"ctl", player_id},
                       {"sim", walks_itself ? player_id : 0},
                       {"st", st},
                       {"ver", 1}});
  // The player's car, parked beside the spawn point, free for anyone to take (no controller).
  json parked =
      json::array({-7.0, 0.0, -12.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
  w["ents"].push_back({{"id", GRANTED_CAR + player_id},
                       {"kind", "car"},
                       {"model", "van"},
                       {"ctl", 0},
                       {"sim", 0},
                       {"st", parked},
                       {"ver", 1}});
  // The bots: players of their own, walking characters the server simulates.
  for (int k = 0; k < bots; ++k) {
    int bot = BotPath::player(k), ent = BotPath::entity(k);
    w["players"].push_back(
        {{"id", bot},
         {"char", ent},
         {"name", "Bot " + std::to_string(k + 1)},
         {"uid", bot},
         {"hp", 100},
         {"ping", BotPath::ping(k)}});
    w["ents"].push_back({{"id", ent},
                         {"kind", "char"},
                         {"ctl", bot},
                         {"sim", 0},
                         {"st", BotPath::state(k, now_ms)},
                         {"ver", 1}});
  }
  return w;
}

}  // namespace kiv::testserver
