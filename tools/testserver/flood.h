#pragma once
// Answers too large for any client to take, for tests of the client's size caps:
//   GET /test/flood?kind=K&bytes=N         answers kind K at once
//   GET /test/flood/status?kind=K&bytes=N  later "/status" answers are kind K (kind=none ends it)
// Kinds:
//   big     a JSON text of N bytes, its length announced
//   chunked the same without announcing its length (chunked)
//   bomb    gzip-encoded (whatever the request accepts) JSON text that unpacks to N bytes
//   endless a chunked body that never ends; it stops when the client goes away, when a write
//           has waited 30 s, or after 64 GiB
//   deep    a JSON object holding an array nested N levels deep
// N is at most 4 GiB (deep: 10,000,000 levels); the text of "big" and "chunked" at most 256 MiB.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::testserver {

enum class Flood { none, big, chunked, bomb, endless, deep };

struct FloodAsk {
  Flood kind = Flood::none;
  std::uint64_t bytes = 0;
};

std::optional<Flood> flood_kind(std::string_view name);
const char* flood_name(Flood kind);

// What "/status" answers while set (the test control above); none: the place's own status.
FloodAsk status_flood();
void set_status_flood(FloodAsk ask);

// The body of a flood that fits in memory ("big", "chunked", "bomb" already gzipped, "deep").
std::string flood_body(const FloodAsk& ask);

inline constexpr std::uint64_t kFloodMost = std::uint64_t{4} << 30;
inline constexpr std::uint64_t kFloodTextMost = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kFloodDeepMost = 10'000'000;
inline constexpr std::uint64_t kEndlessMost = std::uint64_t{64} << 30;

}  // namespace kiv::testserver
