#pragma once
// The data-model wire: replication ops and the scripts' remote events as binary frames whose
// bodies only the native script VM builds and reads. This side keeps the envelope:
//   0  1  68 ("D")
//   1  1  call index: 0 "apply" (dm), 1 "remote" (rm), 2 "invoke" (rf), 3 "returned" (rr),
//         4 "tracks" (an)
//   2  …  body
// The state is per run: each hello re-makes the offer and each welcome re-decides it.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

namespace kiv {

class Main;

class Wire {
 public:
  static constexpr std::uint8_t FRAME = 68;
  static constexpr int CALLS = 5;

  // A frame's envelope holds: at least 3 bytes, "D", a call index below CALLS.
  static bool valid(std::span<const std::uint8_t> frame);
  // The message kind ("dm", "rm", "rf", "rr", "an") and the call name of a call index; empty
  // past the last.
  static std::string_view kind_of(std::uint8_t call);
  static std::string_view call_of(std::uint8_t call);

  // The hello's wire offer: nothing unless the in-process VM can take and give wire bodies.
  static nlohmann::json caps(const Main& main);
  // Turns the down-wire (`on`) and the up-wire (`up`) on as the welcome accepts them.
  static void welcome(const nlohmann::json& message);
  // A down-wire frame as the message it stands for ("dm" with its decoded `ops`, "rm", "rf",
  // "rr", "an", each with `bin` and `call`); an empty object when it cannot be taken.
  static nlohmann::json take(Main& main, std::span<const std::uint8_t> bytes);
  // Notes the timings of the session's first "dm": decoding (t0 to t1) and dispatch (t1 to t2).
  static void took(std::size_t bytes, double t0, double t1, double t2);

  static bool on;               // wire frames from the server are taken
  static bool up;               // the scripts' remote events go up as wire frames
  static bool offered;          // the last hello offered the wire
  static std::string names;     // the class-name text offered as `dmn`, made once per run
  static nlohmann::json first;  // the first "dm"'s timings; null until then
};

}  // namespace kiv
