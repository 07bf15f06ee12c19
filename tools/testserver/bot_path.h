#pragma once
// The bots of the test server's game session: each walks a circle around the origin at a steady
// pace, as a pure function of the server clock, so that a test can compute where a bot was at
// any moment and compare it with what the client shows. Header only: the end-to-end tests read
// the same path.
//
// The first RINGS bots walk a circle each, 8, 12, … 60 units out. A crowd beyond them joins those
// circles: ring by ring from the inside, each ring takes as many more bots as fit about SPACING
// units apart along it, evenly spread around from the ring's first bot, so that up to MOST bots
// all walk inside the plaza's open disc without standing in one another.
#include <array>
#include <cmath>

namespace kiv::testserver {

struct BotPath {
  static constexpr int RINGS = 14;          // circles walked, one by each of the first bots
  static constexpr int MOST = 1000;         // the most bots a session holds
  static constexpr int FIRST_ENTITY = 500;  // bot k < RINGS is entity 500 + k …
  static constexpr int FIRST_PLAYER = 900;  // … controlled by player 900 + k
  // The crowd's ids lie clear of the ones the server gives players (1, 2, …), their characters
  // (1000 + player) and their cars (3000 + player).
  static constexpr int CROWD_ENTITY = 100000;  // bot k ≥ RINGS is entity 100000 + k …
  static constexpr int CROWD_PLAYER = 200000;  // … controlled by player 200000 + k
  static constexpr double SPEED = 4.0;         // units per second along the circle
  static constexpr double GROUND = 3.0;        // height of the walkers' centre
  static constexpr double SPACING = 2.8;       // units between neighbours on a crowded ring

  static int entity(int k) { return k < RINGS ? FIRST_ENTITY + k : CROWD_ENTITY + k; }
  static int player(int k) { return k < RINGS ? FIRST_PLAYER + k : CROWD_PLAYER + k; }

  static double ring_radius(int r) { return 8.0 + 4.0 * r; }
  // How many crowd bots ring r takes beside its first bot.
  static int room(int r) { return int(2 * M_PI * ring_radius(r) / SPACING) - 1; }

  // Where bot k walks: its ring, and its place on that ring as a share of a turn ahead of the
  // ring's first bot.
  struct Spot {
    int ring = 0;
    double ahead = 0;
  };
  static Spot spot(int k) {
    if (k < RINGS) return {k, 0};
    int left = k - RINGS;
    for (int r = 0; r < RINGS; ++r) {
      const int n = room(r);
      if (left < n) return {r, double(left + 1) / (n + 1)};
      left -= n;
    }
    // Past the room of every ring (beyond MOST): halfway between two bots of the outer ring.
    const int n = room(RINGS - 1);
    return {RINGS - 1, (double(left % n) + 1.5) / (n + 1)};
  }

  static double radius(int k) { return ring_radius(spot(k).ring); }
  // The round-trip time the server reports for bot k, ms: 40, 95, 150, … so lists show both
  // quick and slow players.
  static int ping(int k) { return 40 + 55 * (k % RINGS); }

  // The entity state of bot k at server time t (ms): position, rotation facing the way it
  // walks, velocity, heading in slot 13 and "on the ground" (1) in slot 15.
  static std::array<double, 17> state(int k, double t_ms) {
    const Spot at = spot(k);
    const double r = ring_radius(at.ring), w = SPEED / r;  // radians per second
    // Whole turns are taken out first, so the angle keeps its precision at epoch-sized times.
    const double period_ms = 2 * M_PI / w * 1000;
    const double a = 2 * M_PI * (std::fmod(t_ms, period_ms) / period_ms + at.ahead) + at.ring * 2.1;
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
