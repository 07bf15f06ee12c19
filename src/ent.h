#pragma once
// The session's record of one entity (a character or a car): who controls and simulates it, the
// timed states the server sent, and what is shown this frame. States are shown a little in the
// past so that motion stays smooth although they arrive irregularly.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/math.h"

namespace kiv {

class Avatar;
class Car;

// The 17 values of an entity's motion state: position 0..2, rotation quaternion 3..6 (x, y, z,
// w), velocity 7..9, three further values 10..12, then heading or steering (13), camera pitch or
// wheel spin (14), motion state or engine revolutions (15), gear (16).
struct EntityState {
  static constexpr std::size_t FIELDS = 17;
  std::array<double, FIELDS> v{};

  Vec3 position() const { return {float(v[0]), float(v[1]), float(v[2])}; }
  Quat rotation() const { return Quat{float(v[3]), float(v[4]), float(v[5]), float(v[6])}.normalized(); }
  // Exactly 17 finite numbers; nothing otherwise (a malformed state from the wire).
  static std::optional<EntityState> from(const nlohmann::json& j);
  nlohmann::json to_json() const;
  bool operator==(const EntityState&) const = default;
};

struct TimedState {
  double ts = 0;  // server time in ms (own-stream states: the sender's clock)
  EntityState st;
};

class Ent {
 public:
  static constexpr double INTERP = 100.0;  // ms: the delay entities start with
  static constexpr std::size_t MOST = 40;  // states kept in the buffer

  int id = 0;
  std::string kind = "char";    // "char" or "car"
  int ctl = 0;                  // controlling player, 0 for a free car
  int owner = 0;                // the player whose client simulates it
  std::int64_t ver = 0;         // motion version; older states are refused
  std::deque<TimedState> buf;   // oldest first
  EntityState cur;              // shown this frame
  Avatar* node = nullptr;       // the drawn character, owned by the main node
  Car* car = nullptr;           // the drawn car, owned by the main node
  int seat = 0;                 // the vehicle entity a character sits in
  int on = 0;                   // the seat part instance a character sits on
  std::string model;            // car model name
  double late = 0;              // ms: how late states arrive, smoothed (remote walkers)
  double delay = INTERP;        // ms: the interpolation delay (remote walkers)
  double shown = -1;            // the server time last shown (remote walkers)
  std::array<double, 3> err{};  // position error left to blend away

  // Forgets the buffered states and the delay control: the next states start afresh.
  void reset_motion();

  // The state at time t: extrapolated past the newest state (at most 80 ms; a remote walker at
  // most 30 ms of travel, eased), interpolated between two states, the oldest before them.
  EntityState sample(double t, bool walker) const;

  // Appends one timed state. For a remote walker it also notes the lateness against `now`,
  // restarts after a jump of more than 8 units, and keeps the error of what was shown.
  void push(double ts, const EntityState& st, bool walker, double now);

  // A remote walker's frame: moves the delay towards the lateness, samples at now − delay and
  // blends the remaining error away.
  void remote_frame(double now, double dt);
};

using EntPtr = std::shared_ptr<Ent>;

}  // namespace kiv
