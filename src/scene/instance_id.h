#pragma once
// An instance id from a replication op's value: a whole number (exact as a double up to 2^53),
// or a decimal string of one; nothing for anything else or out of range.
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kiv {

inline std::optional<std::int64_t> instance_id(const nlohmann::json& v) {
  using Id = std::int64_t;

  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > std::uint64_t(std::numeric_limits<Id>::max())) return std::nullopt;
    return Id(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    // A double is exact for integers up to 2^53 only.
    double d = v.get<double>();
    constexpr double exact = 9007199254740992.0;
    if (!(d >= -exact && d <= exact) || d != double(Id(d))) return std::nullopt;
    return Id(d);
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty() || s.size() > 20) return std::nullopt;
    std::size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    unsigned long long mag = 0;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      unsigned long long next = mag * 10 + unsigned(s[i] - '0');
      if (next / 10 != mag) return std::nullopt;
      mag = next;
    }
    if (s[0] == '-') {
      if (mag > 9223372036854775808ull) return std::nullopt;
      return mag == 9223372036854775808ull ? std::numeric_limits<Id>::min() : -Id(mag);
    }
    if (mag > std::uint64_t(std::numeric_limits<Id>::max())) return std::nullopt;
    return Id(mag);
  }
  return std::nullopt;
}

}  // namespace kiv
