#pragma once
// The remote script VM as the test server plays it for one game session, from a scenario file
// in the place folder. The scenario is a JSON object:
//   "boot"  — the fields of the "vm" message sent when the client boots its scripts ("out",
//             "act", "log"), for instance ops that make a part and an act that notifies;
//   "move"  — {"id", "from": [x, y, z], "by": [dx, dy, dz], "span": n}: the part moved by one
//             step for every "calls" message (one per client frame), back and forth over n
//             steps when a span is given;
//   "at"    — frame number (as text) -> fields of a "vm" message sent after that many frames;
//   "say"   — frame number (as text) -> a list of server messages sent then (remote events);
//   "walk"  — {"from": n, "to": m, "at": [x, y, z], "by": [dx, dy, dz]}: from frame n to frame m
//             the act "walk" moves the own character from "at" by "by" a frame, running;
//   "shop"  — {"frame": n, "offer": a purchase request, "done": outcome}: the act "shop" with
//             the offer after n frames; when the player's choice "buy" comes back in the calls,
//             the act "shop" with {"done": outcome} ("bought" unless given) answers it.
// Nothing here runs a script: the answers are fixed by the file.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::testserver {

class VmPlay {
 public:
  // The scenario, or none when the text is not a scenario object.
  static std::optional<nlohmann::json> read(std::string_view text);

  explicit VmPlay(const nlohmann::json& scenario) : s_(scenario) {}

  // What to send for an inbound "vm" message: the texts of the messages, in order.
  std::vector<std::string> hear(const nlohmann::json& message);
  // One output line about the message, or empty: "vm boot", "vm close", and "vm calls" with
  // the call names whenever they differ from the last message's.
  std::string line(const nlohmann::json& message);

  int frames() const { return frames_; }

 private:
  nlohmann::json s_;
  bool booted_ = false;
  int frames_ = 0;
  std::string last_names_;
};

}  // namespace kiv::testserver
