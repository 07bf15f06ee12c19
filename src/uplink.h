#pragma once
// The binary uplink: the input record ("inp") and the own state ("st") as short fixed frames.
//   input, 16 bytes: 73, version 1, flags (bit 0 jump, 1 run, 2 brake, 3 lock, 4..7 stance),
//     w u8, f f32 and s f32 clamped to −1…1, yaw and pitch × 10000 as i16
//   state, 22 to 158 bytes: 83, version 1, entity id u32, version u32, ts f64, mask u32 (bit k:
//     field k is not zero), then one f64 per set bit
// One encoder per session; it holds back an unchanged input record for 500 ms.
#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>

namespace kiv {

class Uplink {
 public:
  static constexpr std::int64_t REFRESH_MS = 500;  // an unchanged input goes again after this

  // Hands a frame to the socket; false when the socket refused it.
  using Out = std::function<bool(std::span<const std::uint8_t>)>;

  // The frame's size when it went out; 0 when nothing went although the message belongs here
  // (an unchanged input inside its 500 ms, or the socket refused it); -1 when the message
  // cannot be encoded and must go as JSON. `now` is the engine's time in whole milliseconds.
  int send(const Out& out, const nlohmann::json& message, std::int64_t now);

  // Nothing when the record cannot be encoded (yaw or pitch beyond ±3.2767, w outside 0…255,
  // a stance outside 0…15).
  static std::optional<std::array<std::uint8_t, 16>> input(const nlohmann::json& record);
  // Nothing unless the message holds exactly one row [id, version, 17 numbers] with the id and
  // version in 1…4294967295.
  static std::optional<std::vector<std::uint8_t>> state(const nlohmann::json& message);

  nlohmann::json last;       // the last input record sent as a frame; null at first
  std::int64_t refresh = 0;  // until then an unchanged input record is held back
};

}  // namespace kiv
