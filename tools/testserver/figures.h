#pragma once
// The test server's built-in character clips: nine small looping animation records (idle, walk,
// run, jump, fall, climb, sit, crouch, lay) served as "/anim/<id>", so that its bots and the own
// character move their limbs. Each limb swings about its joint's z axis, which in the classic
// rig points along the character's right: a swing forward and back. Header only: the client's
// tests read the same records.
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace kiv::testserver {

struct Figures {
  // The ids the client asks for, in the order idle … lay.
  static constexpr std::array<const char*, 9> IDS{"9101", "9102", "9103", "9104", "9105",
                                                  "9106", "9107", "9108", "9109"};

  // A pose [x, y, z, [rotation rows]] turning by `a` about z.
  static nlohmann::json turn(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return nlohmann::json::array({0, 0, 0, nlohmann::json::array({c, -s, 0, s, c, 0, 0, 0, 1})});
  }

  // A looping record of `length` seconds: each limb swings with amplitude `arm` (arms) and `leg`
  // (legs) around a rest angle; right and left in opposite phase.
  static std::string clip(const char* priority, double length, double arm, double leg, double arm_rest = 0,
                          double leg_rest = 0) {
    nlohmann::json tracks = nlohmann::json::object();
    const char* limbs[4] = {"Right Arm", "Left Arm", "Right Leg", "Left Leg"};
    for (int l = 0; l < 4; ++l) {
      const bool is_arm = l < 2;
      // Each arm swings against the leg of its side. The two sides of the rig mirror their joint
      // frames, so the same angle already swings right and left apart; a rest angle, which
      // both sides share, takes opposite signs.
      const double side = is_arm ? 1 : -1;
      const double amp = (is_arm ? arm : leg) * side;
      const double rest = (is_arm ? arm_rest : leg_rest) * (l % 2 == 0 ? 1 : -1);
      nlohmann::json keys = nlohmann::json::array();
      for (int k = 0; k <= 4; ++k) {
        const double t = length * k / 4;
        keys.push_back({{"t", t}, {"c", turn(rest + amp * std::sin(2 * M_PI * k / 4))}, {"s", "Linear"}});
      }
      tracks[limbs[l]] = std::move(keys);
    }
    nlohmann::json rec = {{"length", length}, {"loop", true}, {"priority", priority}, {"tracks", tracks}};
    return rec.dump();
  }

  // id → record text for all nine clips.
  static std::vector<std::pair<std::string, std::string>> clips() {
    return {
        {IDS[0], clip("Idle", 4, 0.05, 0)},
        {IDS[1], clip("Movement", 1, 0.7, 0.7)},
        {IDS[2], clip("Movement", 0.6, 1.0, 1.0)},
        {IDS[3], clip("Action", 0.43, 0, 0, 2.6, 0)},
        {IDS[4], clip("Action", 1, 0.1, 0.1, 2.4, 0.3)},
        {IDS[5], clip("Movement", 1, 0.8, 0.6, 2.8, 0)},
        {IDS[6], clip("Movement", 2, 0, 0, 1.57, 1.57)},
        {IDS[7], clip("Action", 1, 0.3, 0.4, 0, 0.6)},
        {IDS[8], clip("Action", 1, 0.4, 0.4, 3.0, 0)},
    };
  }
};

}  // namespace kiv::testserver
