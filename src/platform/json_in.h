#pragma once
// Outside JSON: every text that comes from a game server, the hub, a script VM or a file on disk
// is parsed here and nowhere else. nlohmann's parser keeps its own stack, but copying, comparing
// and destroying a value recurse once per level, so a value nested a hundred thousand arrays deep
// overflows the main thread's stack long after it parsed. The text is therefore scanned for its
// depth and its size before it is parsed, and refused past either limit.
// Answers std::nullopt for a text that is too large, too deep or not JSON; never throws.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace kiv::json_in {

// Deep enough for every record the client reads (replication ops nest a handful of levels).
constexpr int MAX_DEPTH = 64;
// The largest single message or answer the client parses as a whole.
constexpr std::size_t MAX_BYTES = 64u << 20;

struct Limits {
  int depth = MAX_DEPTH;
  std::size_t bytes = MAX_BYTES;
};

// Why a text was refused, for the caller's log line.
enum class Refusal { none, too_large, too_deep, malformed };

std::optional<nlohmann::json> parse(std::string_view text, Limits limits = {}, Refusal* why = nullptr);
// The same, keeping the members of every object in the order the text gives them (for files
// whose meaning depends on that order).
std::optional<nlohmann::ordered_json> parse_ordered(std::string_view text, Limits limits = {},
                                                    Refusal* why = nullptr);

// The deepest nesting of arrays and objects in `text`, strings skipped; stops counting once
// `limit` is passed (answers limit + 1), so the scan never does more work than the text.
int depth(std::string_view text, int limit = MAX_DEPTH);

const char* describe(Refusal why);

// A whole number read off an outside value: an integer as it is, a real number cut toward zero.
// Nothing for anything else, a value that is not finite, or one outside the 64-bit range, so
// that no caller converts an out-of-range real (1e308 players) to an integer, which is
// undefined.
std::optional<std::int64_t> integer(const nlohmann::json& v);
// The same for `key` of an object; nothing when it is not an object or has no such key.
std::optional<std::int64_t> integer(const nlohmann::json& o, std::string_view key);

}  // namespace kiv::json_in
