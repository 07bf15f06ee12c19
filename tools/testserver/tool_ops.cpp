/*
 * Gives each player a kit of ids derived from the player's id, and turns kits into the ops that
 * create or move tools. The constructor fixes the ids, equip() changes only which tool the first
 * kit holds, and ops() reads that state back.
 */
#include "tool_ops.h"

#include <algorithm>
#include <cmath>

namespace kiv::testserver {

using nlohmann::json;

namespace {

struct Made {
  const char* name;
  const char* tip;
};
constexpr Made OWN[] = {{"Sword", "A sharp blade"}, {"Torch", "Lights the way"}, {"Map", ""}};
constexpr Made BOT = {"Whistle", "Calls the others"};

constexpr std::int64_t PACK = 50;  // the Backpack's offset from its Player's id; its tools follow

}  // namespace

ToolOps::ToolOps(const std::vector<People::Who>& who) {
  // An empty list still yields one kit, which equip() relies on when it takes the front.
  for (std::size_t k = 0; k < std::max<std::size_t>(who.size(), 1); ++k) {
    Kit kit;
    kit.player = People::first(int(k));
    kit.body = kit.player + 1;
    kit.pack = kit.player + PACK;
    const std::size_t n = k == 0 ? std::size(OWN) : 1;
    // For a player id P the pack is P+50 and the own tools are P+51 to P+53; a bot's single tool
    // is P+51.
    for (std::size_t i = 0; i < n; ++i) kit.tools.push_back(kit.pack + 1 + std::int64_t(i));
    kits_.push_back(std::move(kit));
  }
}

json ToolOps::ops() const {
  json ops = json::array();
  for (std::size_t k = 0; k < kits_.size(); ++k) {
    const Kit& kit = kits_[k];
    ops.push_back({"new", kit.pack, "Backpack", kit.player, {{"Name", "Backpack"}}});
    for (std::size_t i = 0; i < kit.tools.size(); ++i) {
      const Made& m = k == 0 ? OWN[i] : BOT;
      json p = {{"Name", m.name}, {"ToolTip", m.tip}, {"TextureId", ""}};
      // A held tool is created under the character, so ops built after an equip match the current
      // state.
      const bool held = kit.held && *kit.held == kit.tools[i];
      ops.push_back({"new", kit.tools[i], "Tool", held ? kit.body : kit.pack, p});
    }
  }
  return ops;
}

json ToolOps::equip(const json& id, std::string& line) {
  Kit& kit = kits_.front();
  json ops = json::array();
  if (id.is_boolean() && !id.get<bool>()) {
    if (kit.held) ops.push_back({"par", *kit.held, kit.pack});
    kit.held.reset();
    line = "equip none";
    return ops;
  }
  std::optional<std::int64_t> want;
  if (id.is_number_integer()) want = id.get<std::int64_t>();
  // A whole number may arrive as a float; below 9e15 a double holds it exactly and the cast cannot
  // overflow.
  if (id.is_number_float() && std::isfinite(id.get<double>()) &&
      id.get<double>() == std::floor(id.get<double>()) && std::fabs(id.get<double>()) < 9e15)
    want = static_cast<std::int64_t>(id.get<double>());
  if (!want || std::find(kit.tools.begin(), kit.tools.end(), *want) == kit.tools.end()) {
    line = "equip refused: not one of the player's tools";
    return ops;
  }
  // Asking again for the tool already held yields no ops but is still logged.
  if (kit.held != want) {
    if (kit.held) ops.push_back({"par", *kit.held, kit.pack});
    ops.push_back({"par", *want, kit.body});
    kit.held = want;
  }
  line = "equip " + std::to_string(*want);
  return ops;
}

}  // namespace kiv::testserver
