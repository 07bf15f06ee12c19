#pragma once
// The welcome the server answers a hello with: the place's welcome.json with this session's own
// player filled in.
#include <nlohmann/json.hpp>

namespace kiv::testserver {

// `base` is the place's template (anything but an object counts as empty); `hello` the client's
// hello. Capabilities (`bin`, `asm`, `up`, `dm`, `rmu`, `quic`) stay only where the hello offered
// them. The player gets a row in `players` and a character in `ents`, and so does each of `bots` bots
// (bot_path.h). Each player is also granted a parked car of the model "van", entity
// GRANTED_CAR + player id.
inline constexpr int GRANTED_CAR = 3000;
nlohmann::json make_welcome(const nlohmann::json& base, const nlohmann::json& hello, int player_id,
                            double now_ms, int bots = 0);

}  // namespace kiv::testserver
