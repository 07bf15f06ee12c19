#pragma once
// The motion format's constants, shared by the snapshot decoder and the uplink encoder. Every
// number in these frames is little-endian.
#include <cstddef>
#include <cstdint>

namespace kiv {

class Format {
 public:
  static constexpr int VERSION = 4;            // motion snapshot version (hello and welcome `bin`)
  static constexpr int UPLINK = 1;             // uplink version (hello and welcome `up`)
  static constexpr std::size_t HEADER = 12;    // snapshot header: magic and ts
  static constexpr std::size_t LIMIT = 14;     // rows in one snapshot at most
  static constexpr std::size_t FIELDS = 17;    // values in an entity state
  static constexpr std::size_t ROW_HEAD = 12;  // id, version, mask
  static constexpr std::size_t MIN_BYTES = HEADER + ROW_HEAD;
  static constexpr std::size_t MAX_BYTES = HEADER + LIMIT * (ROW_HEAD + FIELDS * 4);  // 1132
  // "K", "I", "V", 4 read as one little-endian word.
  static constexpr std::uint32_t MAGIC = 'K' | 'I' << 8 | 'V' << 16 | std::uint32_t(VERSION) << 24;
  static constexpr std::uint32_t STAMP = 1u << 17;  // the row mask bit that announces a stamp
  static constexpr std::uint8_t INPUT = 73;         // "I": the uplink's input frame
  static constexpr std::uint8_t STATE = 83;         // "S": the uplink's own-state frame
  static constexpr std::size_t INPUT_SIZE = 16;
  static constexpr std::size_t STATE_HEADER = 22;
};

static_assert(Format::MAX_BYTES == 1132);

}  // namespace kiv
