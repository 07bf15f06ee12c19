/*
 * Turns outside text into JSON values through checks that run from cheap to costly: the byte
 * count, one linear scan for depth, then nlohmann's parser. Both parse functions share one
 * template and differ only in the value type, and the integer readers take whole numbers out of
 * the result without an out-of-range conversion.
 */
#include "platform/json_in.h"

#include <cmath>
#include <limits>

namespace kiv::json_in {

// Brackets are counted, not matched: "[[1],{}]" gives 2, and a stray closer at level 0 is ignored,
// because bad syntax is left for the parser to refuse.
int depth(std::string_view text, int limit) {
  int level = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is passed over, so an escaped quote does not end the
      // string and expose its brackets to the count.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++level > deepest) {
          deepest = level;
          if (deepest > limit) return limit + 1;
        }
        break;
      case ']':
      case '}':
        if (level > 0) --level;
        break;
      default:
        break;
    }
  }
  return deepest;
}

namespace {

template <class J>
std::optional<J> parse_as(std::string_view text, Limits limits, Refusal* why) {
  auto refuse = [&](Refusal r) -> std::optional<J> {
    if (why) *why = r;
    return std::nullopt;
  };
  if (text.size() > limits.bytes) return refuse(Refusal::too_large);
  if (depth(text, limits.depth) > limits.depth) return refuse(Refusal::too_deep);
  // The last argument turns exceptions off; bad syntax then yields a discarded value.
  auto value = J::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return refuse(Refusal::malformed);
  if (why) *why = Refusal::none;
  return value;
}

}  // namespace

std::optional<nlohmann::json> parse(std::string_view text, Limits limits, Refusal* why) {
  return parse_as<nlohmann::json>(text, limits, why);
}

std::optional<nlohmann::ordered_json> parse_ordered(std::string_view text, Limits limits, Refusal* why) {
  return parse_as<nlohmann::ordered_json>(text, limits, why);
}

const char* describe(Refusal why) {
  switch (why) {
    case Refusal::none:
      return "ok";
    case Refusal::too_large:
      return "too large";
    case Refusal::too_deep:
      return "nested too deeply";
    case Refusal::malformed:
      return "not JSON";
  }
  return "?";
}

std::optional<std::int64_t> integer(const nlohmann::json& v) {
  // Tested first because is_number_integer is also true for unsigned values, and reading one above
  // 2^63 − 1 as signed would change its value.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (!v.is_number_float()) return std::nullopt;
  const double d = std::trunc(v.get<double>());
  // 2^63 is exact as a double; every finite value below it and at or above -2^63 fits.
  constexpr double kTop = 9223372036854775808.0;
  if (!std::isfinite(d) || d >= kTop || d < -kTop) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

std::optional<std::int64_t> integer(const nlohmann::json& o, std::string_view key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(std::string(key));
  if (it == o.end()) return std::nullopt;
  return integer(*it);
}

}  // namespace kiv::json_in
