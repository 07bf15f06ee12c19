#pragma once
// The bots of the test server's game session: each walks a circle around the origin at a steady
// pace, as a pure function of the server clock, so that a test can compute where a bot was at
// any moment and compare it with what the client shows. Header only: the end-to-end tests read
// the same path.
#include <array>
#include <cmath>

namespace kiv::testserver {

struct BotPath {
  static constexpr int MOST = 14;           // one motion snapshot carries them all
  static constexpr int FIRST_ENTITY = 500;  // bot k is entity 500 + k …
  static constexpr int FIRST_PLAYER = 900;  // … controlled by player 900 + k
  static constexpr double SPEED = 4.0;      // units per second along the circle
  static constexpr double GROUND = 3.0;     // height of the walkers' centre

  static double radius(int k) { return 8.0 + 4.0 * k; }
  // The round-trip time the server reports for bot k, ms: 40, 95, 150, … so lists show both
  // quick and slow players.
  static int ping(int k) { return 40 + 55 * k; }

  // The entity state of bot k at server time t (ms): position, rotation facing the way it
  // walks, velocity, heading in slot 13 and "on the ground" (1) in slot 15.
  static std::array<double, 17> state(int k, double t_ms) {
    const double r = radius(k), w = SPEED / r;  // radians per second
    // Whole turns are taken out first, so the angle keeps its precision at epoch-sized times.
    const double period_ms = 2 * M_PI / w * 1000;
    const double a = 2 * M_PI * std::fmod(t_ms, period_ms) / period_ms + k * 2.1;
    std::array<double, 17> s{};
    s[0] = r * std::cos(a);
    s[1] = GROUND;
    s[2] = r * std::sin(a);
    s[7] = -r * w * std::sin(a);
    s[9] = r * w * std::cos(a);
    const double yaw = std::atan2(-s[7], -s[9]);
    s[4] = std::sin(yaw / 2);
    s[6] = std::cos(yaw / 2);
    s[13] = yaw;
    s[15] = 1;
    return s;
  }
};

}  // namespace kiv::testserver
