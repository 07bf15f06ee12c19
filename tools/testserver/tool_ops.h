#pragma once
// The tools of a session's players for the tool bar: a Backpack under each Player instance
// (people.h) holding Tools (three for the own player, one for each bot), and the equip requests
// of the own player carried out as the moves of a Tool between its Backpack and its character.
// A request may only move the own player's tools; anything else is refused and logged.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "people.h"

namespace kiv::testserver {

class ToolOps {
 public:
  struct Kit {
    std::int64_t player = 0, body = 0, pack = 0;
    std::vector<std::int64_t> tools;
    std::optional<std::int64_t> held;
  };
  // The players as People::ops makes them; the first is the session's own.
  explicit ToolOps(const std::vector<People::Who>& who);

  // The Backpacks and Tools of every player.
  nlohmann::json ops() const;
  // The own player's {"t": "equip", "id": ...}: the ops that carry it out (empty when nothing
  // moves) and, in `line`, what the server log says of it.
  nlohmann::json equip(const nlohmann::json& id, std::string& line);

 private:
  std::vector<Kit> kits_;
};

}  // namespace kiv::testserver
