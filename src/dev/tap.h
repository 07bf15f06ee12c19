#pragma once
// The traffic tap: while a developer panel that reads traffic is open, every message decoded from
// the game socket goes through `take`, which dispatches it and counts it by type, with the bytes
// of the packet that carried it and the time its handling took; every message the client sends
// is reported to `sent`. Once a second (`tick`) the counts of the window become per-second rates.
// Entity state rows are counted per entity and DataModel operations in total.
//
// Traffic keys are "<" (received) or ">" (sent) followed by the message type. Counting a known
// key allocates nothing: the key is looked up from a stack buffer. Main thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kiv {

class TrafficTap {
 public:
  // Messages, bytes, milliseconds of handling.
  using Counter = std::array<double, 3>;
  using Table = std::map<std::string, Counter, std::less<>>;
  using Dispatch = std::function<void(const nlohmann::json&)>;

  // `now_ms`: the monotonic clock when the tap is made; its first window starts then.
  explicit TrafficTap(double now_ms);

  // Dispatches one received message and counts it under its type; `size` is the byte size of the
  // socket packet that carried it.
  void take(const Dispatch& dispatch, const nlohmann::json& message, std::size_t size);
  // Counts a received message handled elsewhere (a binary motion snapshot, decoded without a JSON
  // form) that took `ms` to handle, and one state row per entity with `update`.
  void took(std::string_view type, std::size_t size, double ms);
  void update(std::int64_t id) { updates[id] += 1; }
  // Counts one sent message; sending takes no handling time.
  void sent(std::string_view type, std::size_t size);
  // Adds one message to `key`'s counter in `table`, made as zeros first.
  static void add(Table& table, std::string_view key, double size, double ms);
  // Turns the window into rates once at least a second has passed since it began.
  void tick(double now_ms);

  Table net;                                // since the window began
  Table last;                               // per second, from the last finished window
  double since = 0;                         // when the window began, monotonic ms
  std::map<std::int64_t, double> updates;   // entity id → state rows in this window
  std::map<std::int64_t, std::int64_t> hz;  // entity id → state rows per second, last window
  Table frame;                              // received since the frame graph last emptied it
  double spent = 0;                         // ms of handling since the frame graph last zeroed it
  std::uint64_t dirty = 0;                  // DataModel operations received; only grows

 private:
  static void count(Table& table, char direction, std::string_view type, double size, double ms);
};

}  // namespace kiv
