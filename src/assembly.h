#pragma once
// The assembly-state decoder: physics assemblies arrive as keyframes and deltas against the last
// keyframe, and decode to an "as" message for the native physics. One decoder per session keeps
// the bases, a fixed table of slots indexed by id modulo SLOTS (two ids may share a slot; the
// newer keyframe takes it over).
//   0  4  magic "ASM" and the version byte 1
//   4  8  ts, f64: server time in ms, finite and not negative
//   12 …  up to 12 rows: id u32 (not 0), key u32 (not 0), flags u32 (bit k < 18: field k
//         follows; DELTA; STAMP; nothing higher), [stamp f64], one i32 per field
// Fields 0..2 are in thousandths, 3..11 in hundred-thousandths, 12..17 in hundredths. A frame
// is 24 to 1116 bytes; a rejected frame changes no base.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

namespace kiv {

class Assembly {
 public:
  static constexpr int VERSION = 1;
  static constexpr std::uint32_t MAGIC = 'A' | 'S' << 8 | 'M' << 16 | std::uint32_t(VERSION) << 24;
  static constexpr std::uint32_t DELTA = 1u << 18;
  static constexpr std::uint32_t STAMP = 1u << 19;
  static constexpr std::size_t SLOTS = 4096;
  static constexpr std::size_t LIMIT = 12;
  static constexpr std::size_t FIELDS = 18;
  static constexpr std::size_t MAX_BYTES = 12 + LIMIT * (12 + 8 + FIELDS * 4);  // 1116

  struct Base {
    std::uint32_t id = 0;  // 0: empty
    std::uint32_t key = 0;
    double time = 0;
    std::array<double, FIELDS> values{};
  };

  Assembly();

  // {"t": "as", "ts", "e": [[id, values], or [id, values, stamp]]}, or an empty object when the
  // frame is rejected or no row survives. Frames from the datagram lane must hold deltas only.
  nlohmann::json decode(std::span<const std::uint8_t> bytes, bool datagram);
  // Drops the base of that id (when its slot holds it): its deltas wait for the next keyframe.
  void forget(std::uint32_t id);

  const Base& base(std::uint32_t id) const { return bases_[id % SLOTS]; }

 private:
  std::vector<Base> bases_;
};

static_assert(Assembly::MAX_BYTES == 1116);

}  // namespace kiv
