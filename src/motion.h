#pragma once
// The motion format: what the hello offers, how a binary frame is sorted, the motion snapshot
// decoder and the rule for taking a snapshot row into an entity's buffer. A snapshot carries up
// to 14 entity states:
//   0  4  magic "KIV" and the version byte 4
//   4  8  ts, f64: server time in ms, finite and not negative
//   12 …  rows to the end: id u32 (not 0), version u32 (not 0), mask u32 (bit k: field k
//         follows; bit 17: a stamp follows; nothing higher), [stamp f64], one f32 per field
// A frame is 24 to 1132 bytes. Any failed check rejects the whole frame.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ent.h"
#include "format.h"

namespace kiv {

// One row of an "s" message, binary or JSON.
struct SnapshotRow {
  std::int64_t id = 0;
  EntityState st;
  std::optional<double> stamp;      // the message's ts stands for it when absent
  std::optional<std::int64_t> ver;  // the entity's version stands for it when absent
};

// The "s" message in the plain form the frame loop reads.
struct Snapshot {
  double ts = 0;
  std::vector<SnapshotRow> e;
  int bad = 0;  // rows of a JSON message that were not well formed and were left out
};

class Motion {
 public:
  enum class Channel { none, voice, assembly, snapshot };

  // The hello's motion offer for a session URL: binary formats travel only over TLS (wss://);
  // a development build offers nothing when KIV_MOTION is "json".
  static nlohmann::json capabilities(std::string_view url, bool dev);

  // Sorts a binary frame: voice (first byte 86) always; assembly states and snapshots by their
  // magic, only when binary motion was negotiated.
  static Channel channel(std::span<const std::uint8_t> bytes, bool negotiated);

  // The snapshot's "s" message; nothing when the frame is rejected.
  static std::optional<Snapshot> decode(std::span<const std::uint8_t> bytes);
  // Decodes into `out`, reusing its storage; false when the frame is rejected.
  static bool decode_into(std::span<const std::uint8_t> bytes, Snapshot& out);

  // A JSON "s" message: `ts` and rows [id, state, stamp?, version?]; nothing without a finite
  // `ts` and a row list. Malformed rows are counted in `bad` and left out.
  static std::optional<Snapshot> read(const nlohmann::json& msg);

  // Whether a state may enter the entity's buffer: its time must be later than the newest one.
  // Over the WebSocket an older version is refused and a newer one becomes the entity's; over
  // the datagram lane only the entity's own version is taken, and only into a started buffer.
  static bool accept(Ent& ent, double ts, std::int64_t ver, bool datagram);
};

}  // namespace kiv
